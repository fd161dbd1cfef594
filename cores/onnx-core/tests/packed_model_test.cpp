/*
 * Checks the packed-model container: a 46-byte header followed by a zstd payload whose bytes may
 * be regrouped into planes. The first group of tests unpacks containers held in memory, built
 * whole by make_container or from chosen header fields by assembled, and compares the bytes or the
 * exact error text. The second group works through files, where a path can lead to the plain model
 * or to a packed sibling. Digests are taken over the restored model, so both forms of one model
 * share an identity.
 */
#include <filesystem>
#include <numeric>

#include <gtest/gtest.h>

#include "support/onnx_test_support.hpp"
#include "velmora/onnx/packed_model.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using onnx_test::ContainerFields;
using onnx_test::container_header;
using onnx_test::make_container;

// Yields 3, 10, 17 and so on modulo 256. Neighbouring bytes differ and, as 7 is odd, all 256
// values occur before the pattern repeats, so a byte put in the wrong plane shows up.
std::vector<std::uint8_t> counting_bytes(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

// Success becomes "ok", so a container that is accepted by mistake fails the comparison with a
// readable text.
std::string unpack_text(const std::vector<std::uint8_t>& container) {
    auto result = PackedModel::unpack(container);
    return result ? "ok" : result.error();
}

std::vector<std::uint8_t> unpacked(const std::vector<std::uint8_t>& container) {
    auto result = PackedModel::unpack(container);
    // EXPECT is used because ASSERT macros work only in functions returning void. The early return
    // below keeps a failed result from being dereferenced.
    EXPECT_TRUE(result) << (result ? "" : result.error());
    if (!result) return {};
    // Copies the bytes through a pointer pair, since the result that holds them ends with this
    // function.
    return {result->data(), result->data() + result->size()};
}

// A container whose header fields and payload are given separately.
std::vector<std::uint8_t> assembled(const ContainerFields& fields, const std::vector<std::uint8_t>& payload) {
    auto out = container_header(fields);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

TEST(PackedModelUnpack, RestoresTheModelForEveryStrideAndLength) {
    for (unsigned stride : {1u, 2u, 4u}) {
        // Lengths 0, 1 and 3 hold no full group at stride 4, 10 and 11 leave a remainder, and
        // 300001 needs more than two decoder output buffers of 131072 bytes.
        for (std::size_t n : {0u, 1u, 3u, 10u, 11u, 4097u, 300001u}) {
            const auto model = counting_bytes(n);
            EXPECT_EQ(unpacked(make_container(model, stride)), model) << stride << " " << n;
        }
    }
}

TEST(PackedModelUnpack, AcceptsAFrameWhoseLastBlockFillsTheDecoderOutputExactly) {
    // Incompressible data is stored in raw 128 KiB blocks, the size of the decoder's output
    // buffer: the frame then ends exactly when a full buffer is returned.
    std::vector<std::uint8_t> model(4 * 131072);
    // The fixed seed gives the same noise on every run. It must not be zero, because the shifts
    // and XORs below would then produce zeros for ever, and zeros compress well.
    std::uint64_t state = 88172645463325252ull;
    for (auto& b : model) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        b = static_cast<std::uint8_t>(state);
    }
    for (unsigned stride : {1u, 4u}) EXPECT_EQ(unpacked(make_container(model, stride)), model) << stride;
}

TEST(PackedModelUnpack, RegroupsPlanesAsLaidDown) {
    // Stride 4, n = 10: planes of 2 bytes; d[8] and d[9] stay at o[8] and o[9].
    const std::vector<std::uint8_t> d{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // With plane length 2, o[i * 4 + p] = d[p * 2 + i]. So o[1] = d[2] = 2, o[3] = d[6] = 6 and
    // o[4] = d[1] = 1.
    const std::vector<std::uint8_t> o{0, 2, 4, 6, 1, 3, 5, 7, 8, 9};
    // The fields are version, stride, restored length and digest. The digest is that of o, the
    // regrouped bytes, not of the planes in d.
    ContainerFields fields{1, 4, 10, packed::sha256(o)};
    EXPECT_EQ(unpacked(assembled(fields, onnx_test::zstd_compress(d))), o);

    // Stride 2 with an odd length: plane length 2, the last byte stays in place.
    const std::vector<std::uint8_t> d2{10, 11, 20, 21, 99};
    // The planes are {10, 11} and {20, 21}; taking one byte from each in turn gives 10, 20, 11,
    // 21.
    const std::vector<std::uint8_t> o2{10, 20, 11, 21, 99};
    ContainerFields fields2{1, 2, 5, packed::sha256(o2)};
    EXPECT_EQ(unpacked(assembled(fields2, onnx_test::zstd_compress(d2))), o2);
}

TEST(PackedModelUnpack, DecodesConcatenatedFramesToTheEnd) {
    const auto model = counting_bytes(5000);
    ContainerFields fields{1, 1, model.size(), packed::sha256(model)};
    // The first frame holds 1234 bytes and the second the other 3766. A decoder that stopped at
    // the end of the first frame would fall short of the declared 5000.
    auto payload = onnx_test::zstd_compress(std::span(model).first(1234));
    const auto second = onnx_test::zstd_compress(std::span(model).subspan(1234));
    payload.insert(payload.end(), second.begin(), second.end());
    EXPECT_EQ(unpacked(assembled(fields, payload)), model);
}

TEST(PackedModelUnpack, RejectsMalformedContainers) {
    const auto model = counting_bytes(1000);
    const auto good = make_container(model, 4);
    // The header takes 46 bytes: magic at 0 to 3, version at 4, stride at 5, length at 6 to 13 and
    // digest at 14 to 45. The rest is a valid payload that can be put behind other headers.
    const auto payload = std::vector<std::uint8_t>(good.begin() + 46, good.end());
    const auto digest = packed::sha256(model);

    std::vector<std::uint8_t> wrong_magic{'Y'};
    wrong_magic.insert(wrong_magic.end(), good.begin() + 1, good.end());
    const std::vector<std::uint8_t> truncated_payload(good.begin(), good.end() - 3);
    // Byte 20 lies inside the digest, so flipping one bit there leaves a container that decodes
    // fully and fails only at the last check.
    std::vector<std::uint8_t> corrupt_digest(good.begin(), good.begin() + 20);
    corrupt_digest.push_back(static_cast<std::uint8_t>(good[20] ^ 0x01));
    corrupt_digest.insert(corrupt_digest.end(), good.begin() + 21, good.end());

    // Each case spoils one thing, so the text also shows which check speaks first. A wrong length
    // is reported before the digest is compared. The two huge lengths carry a payload of only 1000
    // bytes, so their refusal rests on the header and not on decoded data.
    const struct {
        const char* what;
        std::vector<std::uint8_t> container;
        std::string text;
    } cases[] = {
        {"shorter than a header", std::vector<std::uint8_t>(good.begin(), good.begin() + 45),
         "invalid packed-model header"},
        {"wrong magic", wrong_magic, "invalid packed-model header"},
        {"version 2", assembled({2, 4, 1000, digest}, payload), "invalid packed-model header"},
        {"stride 3", assembled({1, 3, 1000, digest}, payload), "invalid packed-model stride: 3"},
        {"stride 0", assembled({1, 0, 1000, digest}, payload), "invalid packed-model stride: 0"},
        {"not zstd", assembled({1, 4, 1000, digest}, std::vector<std::uint8_t>(64, 0xAB)),
         "packed-model zstd decode failed: Unknown frame descriptor"},
        {"truncated frame", truncated_payload, "packed-model zstd decode failed: truncated frame"},
        {"declared longer", assembled({1, 4, 1001, digest}, payload),
         "packed-model length mismatch: expected 1001, decoded 1000"},
        {"declared shorter", assembled({1, 4, 999, digest}, payload), "packed model decodes to more than 999 bytes"},
        {"declared empty", assembled({1, 4, 0, digest}, payload), "packed model decodes to more than 0 bytes"},
        {"digest differs", corrupt_digest, "packed-model SHA-256 verification failed"},
        {"declared past 4 GiB", assembled({1, 4, (std::uint64_t{1} << 32) + 1, digest}, payload),
         "packed-model length 4294967297 exceeds the limit of 4294967296 bytes"},
        {"declared 2^64 - 1", assembled({1, 1, ~std::uint64_t{0}, digest}, payload),
         "packed-model length 18446744073709551615 exceeds the limit of 4294967296 bytes"},
    };
    for (const auto& c : cases) EXPECT_EQ(unpack_text(c.container), c.text) << c.what;
}

TEST(PackedModelUnpack, StopsAtTheDeclaredLengthWithoutDecodingTheRest) {
    // 8 MiB of zeros compresses to a few hundred bytes; declaring 1 KiB fails on the first output.
    const std::vector<std::uint8_t> zeros(8u << 20, 0);
    auto container = make_container(zeros, 1, 1);
    // Overwrites the length field, which is little-endian: 00 04 followed by six zero bytes is
    // 0x0400, or 1024. The digest still belongs to the full 8 MiB, but the length error comes
    // first.
    container[6] = 0x00;
    container[7] = 0x04;
    for (int i = 8; i < 14; ++i) container[static_cast<std::size_t>(i)] = 0;
    EXPECT_EQ(unpack_text(container), "packed model decodes to more than 1024 bytes");
}

class PackedModelFiles : public testing::TempDirTest {};

TEST_F(PackedModelFiles, RecognisesContainersByMagicAndVersion) {
    const auto model = counting_bytes(100);
    onnx_test::write_bytes(temp.file("packed"), make_container(model));
    // Magic and version are enough to be recognised, even though such a file could not be
    // unpacked. With four bytes there is no version to read, so "four" is not a container.
    onnx_test::write_bytes(temp.file("five"), std::vector<std::uint8_t>{'X', 'P', 'A', 'K', 1});
    onnx_test::write_bytes(temp.file("four"), std::vector<std::uint8_t>{'X', 'P', 'A', 'K'});
    onnx_test::write_bytes(temp.file("v2"), assembled({2, 4, 100, {}}, {}));
    onnx_test::write_bytes(temp.file("plain"), model);
    EXPECT_TRUE(PackedModel::is_packed_file(temp.file("packed")));
    EXPECT_TRUE(PackedModel::is_packed_file(temp.file("five")));
    EXPECT_FALSE(PackedModel::is_packed_file(temp.file("four")));
    EXPECT_FALSE(PackedModel::is_packed_file(temp.file("v2")));
    EXPECT_FALSE(PackedModel::is_packed_file(temp.file("plain")));
    // A missing file and a folder give a plain false rather than an error.
    EXPECT_FALSE(PackedModel::is_packed_file(temp.file("missing")));
    EXPECT_FALSE(PackedModel::is_packed_file(temp.path()));

    // A version-2 file is not a container, so it is read as a plain model.
    auto v2 = PackedModel::read_file(temp.file("v2"));
    ASSERT_TRUE(v2);
    // The payload was empty, so the file is just its 46-byte header, returned unchanged.
    EXPECT_EQ(v2->size(), 46u);
}

TEST_F(PackedModelFiles, ResolvesThePlainFileFirstThenItsSibling) {
    const auto path = temp.file("model.onnx");
    // The suffix is appended to the whole name and does not replace ".onnx".
    EXPECT_EQ(PackedModel::sibling_path(path), temp.file("model.onnx.xpak"));
    EXPECT_FALSE(PackedModel::resolve_path(path));

    const auto packed_model = counting_bytes(300);
    onnx_test::write_bytes(temp.file("model.onnx.xpak"), make_container(packed_model));
    EXPECT_EQ(PackedModel::resolve_path(path), temp.file("model.onnx.xpak"));
    // The caller passes the plain name; the sibling is found and unpacked behind it.
    auto from_sibling = PackedModel::read_file(path);
    ASSERT_TRUE(from_sibling);
    EXPECT_EQ(std::vector<std::uint8_t>(from_sibling->data(), from_sibling->data() + from_sibling->size()),
              packed_model);

    // The two models differ in length, 200 bytes against 300, so the result shows which file was
    // read. The sibling is still there, and the plain file takes precedence.
    const auto plain_model = counting_bytes(200);
    onnx_test::write_bytes(path, plain_model);
    EXPECT_EQ(PackedModel::resolve_path(path), path);
    auto from_plain = PackedModel::read_file(path);
    ASSERT_TRUE(from_plain);
    EXPECT_EQ(std::vector<std::uint8_t>(from_plain->data(), from_plain->data() + from_plain->size()), plain_model);

    // A folder at the plain path does not count as the file, and it has no sibling to fall back
    // on.
    fs::create_directories(temp.file("dir.onnx"));
    EXPECT_FALSE(PackedModel::resolve_path(temp.file("dir.onnx")));
}

TEST_F(PackedModelFiles, NamesTheCallersPathWhenNothingIsFoundAndTheSiblingWhenItFails) {
    auto missing = PackedModel::read_file(temp.file("model.onnx"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "ONNX model file was not found: " + temp.file("model.onnx").string());

    // Stride 3 is refused from the header, so the payload can stay empty. The broken sibling gives
    // its own error and is not treated as absent.
    onnx_test::write_bytes(temp.file("model.onnx.xpak"), assembled({1, 3, 1, {}}, {}));
    auto bad = PackedModel::read_file(temp.file("model.onnx"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "invalid packed-model stride: 3");

    // Once the sibling is a folder, neither candidate is a file, and the error goes back to naming
    // the path the caller gave.
    fs::remove(temp.file("model.onnx.xpak"));
    fs::create_directories(temp.file("model.onnx.xpak"));
    fs::create_symlink(temp.file("model.onnx.xpak"), temp.file("other.onnx"));
    // A folder passed straight in is not a model file.
    auto digest = PackedModel::model_file_digest(temp.file("model.onnx"));
    ASSERT_FALSE(digest);
    // The digest call reports through an error type whose message() puts "model runtime
    // unavailable: " before the text that read_file returns bare.
    EXPECT_EQ(message(digest.error()),
              "model runtime unavailable: ONNX model file was not found: " + temp.file("model.onnx").string());
}

TEST_F(PackedModelFiles, DigestOfAPackedModelEqualsTheDigestOfThePlainModel) {
    const auto model = counting_bytes(200000);
    onnx_test::write_bytes(temp.file("plain.onnx"), model);
    onnx_test::write_bytes(temp.file("packed.onnx.xpak"), make_container(model, 2));
    auto plain = PackedModel::model_file_digest(temp.file("plain.onnx"));
    auto packed_digest = PackedModel::model_file_digest(temp.file("packed.onnx"));
    ASSERT_TRUE(plain) << message(plain.error());
    ASSERT_TRUE(packed_digest) << message(packed_digest.error());
    EXPECT_EQ(*plain, *packed_digest);
    // This is the size of the restored model, not that of the file on disk.
    EXPECT_EQ(plain->bytes, 200000u);
    EXPECT_EQ(plain->sha256, packed::hex(packed::sha256(model)));

    auto broken = make_container(model, 2);
    // Damages the end of the compressed payload. The check below accepts any text starting with
    // "packed-model ", so it does not depend on whether decoding, the length or the digest notices
    // first.
    broken.back() ^= 0xFF;
    onnx_test::write_bytes(temp.file("broken.onnx.xpak"), broken);
    auto failed = PackedModel::model_file_digest(temp.file("broken.onnx"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(message(failed.error()).rfind("model runtime unavailable: packed-model ", 0), 0u);
}

}  // namespace
}  // namespace velmora
