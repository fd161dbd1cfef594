#include "velmora/base/sha256.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::base {
namespace {

std::string hex_of(std::expected<Sha256Digest, Sha256Error> digest) {
    if (!digest) return std::string(message(digest.error()));
    return hex_digits(*digest);
}

const std::string million_a(1'000'000, 'a');

// The FIPS 180-4 examples and NIST's long message, with the empty input.
struct Vector {
    std::string_view input;
    std::string_view digest;
};
const Vector vectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {million_a, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, KnownVectors) {
    for (const Vector& v : vectors) {
        EXPECT_EQ(hex_of(sha256(v.input)), v.digest) << v.input.substr(0, 60);
        const std::vector<std::uint8_t> bytes(v.input.begin(), v.input.end());
        EXPECT_EQ(hex_of(sha256(std::span<const std::uint8_t>(bytes))), v.digest) << v.input.substr(0, 60);
    }
}

// A stream in pieces that straddle the 64-byte blocks, with empty pieces between them, gives
// the digest of the whole; so does every split of the two-block message.
TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
    Sha256 sha;
    const std::size_t pieces[] = {1, 0, 63, 64, 65, 0, 127, 4096, 65536, 3};
    std::size_t at = 0;
    for (const std::size_t n : pieces) {
        sha.update(std::string_view(million_a).substr(at, n));
        at += n;
    }
    sha.update(std::string_view(million_a).substr(at));
    EXPECT_EQ(hex_of(sha.finish()), vectors[4].digest);

    const std::string_view two_blocks = vectors[3].input;
    for (std::size_t split = 0; split <= two_blocks.size(); ++split) {
        Sha256 split_sha;
        split_sha.update(two_blocks.substr(0, split));
        split_sha.update(two_blocks.substr(split));
        EXPECT_EQ(hex_of(split_sha.finish()), vectors[3].digest) << "split at " << split;
    }
}

// After `finish` the hasher starts again: nothing of the first message stays in the second.
TEST(Sha256, FinishStartsAgain) {
    Sha256 sha;
    sha.update(std::string_view("abc"));
    EXPECT_EQ(hex_of(sha.finish()), vectors[1].digest);
    EXPECT_EQ(hex_of(sha.finish()), vectors[0].digest);
    sha.update(std::string_view("abc"));
    EXPECT_EQ(hex_of(sha.finish()), vectors[1].digest);
}

TEST(Sha256, HexDigitsAreLowerCaseInByteOrder) {
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xf0, 0xff};
    EXPECT_EQ(hex_digits(bytes), "000fa5f0ff");
    EXPECT_EQ(hex_digits({}), "");
}

}  // namespace
}  // namespace velmora::base
