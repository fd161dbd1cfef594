// Finding and proving the stem model file, and opening a session on it.

#include <zstd.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "support/stem_test_support.hpp"
#include "velmora/demix/stem_model.hpp"
#include "velmora/onnx/model_pins.hpp"
#include "velmora/onnx/packed_model.hpp"

namespace velmora::demix {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders and truncates an existing file, so tests can call it again to
// replace a model's content.
void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Binary mode keeps the bytes unchanged, which matters because the result is hashed and
// compressed.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A packed container of `model` with byte stride 1.
std::string packed_container(const std::string& model) {
    // The layout is a 4-byte tag, two single bytes, an 8-byte length, a 32-byte SHA-256 and then
    // the zstd data, so the compressed part starts at offset 46.
    std::string out = "XPAK";
    out += '\x01';
    out += '\x01';
    // Stores the length with the lowest byte first: 700 is 0x02BC and becomes BC 02 followed by
    // six zero bytes. The cast to 64 bits keeps shifts of up to 56 defined where size_t is
    // narrower.
    for (int i = 0; i < 8; ++i) out += static_cast<char>(static_cast<std::uint64_t>(model.size()) >> (8 * i));
    // The digest covers the unpacked model and not the compressed bytes, so the same identity
    // serves the plain and the packed form.
    const auto digest = packed::sha256(std::span(reinterpret_cast<const std::uint8_t*>(model.data()), model.size()));
    out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    // The buffer starts at zstd's worst-case size, so compression cannot run out of room, and is
    // then cut to the size actually written.
    std::string z(ZSTD_compressBound(model.size()), '\0');
    z.resize(ZSTD_compress(z.data(), z.size(), model.data(), model.size(), 3));
    return out + z;
}

std::string sha256_of(const std::string& bytes) {
    const auto digest = packed::sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return packed::hex(digest);
}

class StemModel : public testing::TempDirTest {};

TEST_F(StemModel, TheSpecNamesTheModelAndItsSegments) {
    const StemModelSpec& spec = StemModelSpec::standard();
    EXPECT_EQ(spec.model_id, "htdemucs_6s_onnx");
    EXPECT_EQ(spec.variant, "htdemucs-6s-fp16weights");
    EXPECT_EQ(spec.file_name, "htdemucs_6s_fp16weights.onnx");
    EXPECT_EQ(spec.expected_digest, ModelPins::built_in().stem_model.sha256);
    EXPECT_EQ(spec.segment_frames, 343'980u);
    // The hop is three quarters of the segment, so neighbouring segments share 343,980 - 257,985 =
    // 85,995 frames.
    EXPECT_EQ(spec.hop_frames, 257'985u);
    // Names, kinds and canonical indices must agree at each position, since code that walks the
    // spec by index relies on one shared order.
    for (std::size_t s = 0; s < 6; ++s) {
        EXPECT_EQ(StemKind::from_name(spec.stem_names[s]), StemKind(spec.stem_kinds[s]));
        EXPECT_EQ(StemKind(spec.stem_kinds[s]).canonical_index(), s);
    }
}

TEST_F(StemModel, LookupFailuresAreModelNotFound) {
    universal::ModelLookup lookup{{temp.file("root")}, std::nullopt};
    auto missing = universal::locate_model(lookup);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, SeparationErrorCode::ModelNotFound);
    // rfind with position 0 can only match at the start, so this is a prefix test; whatever
    // follows the searched root is left open.
    EXPECT_EQ(message(missing.error()).rfind("model not found: universal six-stem model `htdemucs_6s_fp16weights.onnx` "
                                             "was not found; searched " + temp.file("root").string(), 0), 0u);
    write(temp.file("root/htdemucs-6s/htdemucs_6s_fp16weights.onnx"), "m");
    // The same lookup object succeeds once the file exists, so the earlier miss was not
    // remembered. The file is found in the htdemucs-6s folder below the root.
    EXPECT_EQ(universal::locate_model(lookup), temp.file("root/htdemucs-6s/htdemucs_6s_fp16weights.onnx"));
}

TEST_F(StemModel, VerifiesByDigestAloneThroughThePlainFileOrItsPackedSibling) {
    const std::string bytes(700'000, 'q');  // several hash blocks
    const std::string digest = sha256_of(bytes);
    const fs::path plain = temp.file("m/model.onnx");
    write(plain, bytes);
    std::vector<SeparationProgress> seen;
    SeparationOptions options;
    options.progress = [&](const SeparationProgress& p) { seen.push_back(p); };

    // On success the result is the path that was verified, and this is the one a caller should
    // open.
    EXPECT_EQ(universal::verify_model(plain, options, digest), plain);
    // One report comes before the hashing and one after it, at 0.02 and 0.08, however many blocks
    // are read.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].stage, SeparationStage::VerifyingModel);
    EXPECT_FLOAT_EQ(seen[0].fraction, 0.02f);
    EXPECT_FLOAT_EQ(seen[1].fraction, 0.08f);

    // One byte off: the actual text is the file's own digest.
    std::string changed = bytes;
    // The length stays the same, so only the digest can tell the two files apart.
    changed[123'456] = 'r';
    write(plain, changed);
    auto refused = universal::verify_model(plain, options, digest);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, SeparationErrorCode::ModelIntegrity);
    EXPECT_EQ(refused.error().expected, digest);
    EXPECT_EQ(refused.error().actual, sha256_of(changed));

    // The built-in digest is lower-case text.
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    EXPECT_FALSE(universal::verify_model(plain, {}, upper));

    // Only the packed sibling: verified through its unpacked content.
    fs::remove(plain);
    // Neither the plain file nor a packed sibling exists now, and the error names the plain path
    // that was asked for.
    auto missing = universal::verify_model(plain, {}, digest);
    ASSERT_FALSE(missing);
    EXPECT_EQ(message(missing.error()), "model not found: " + plain.string());
    const fs::path model = temp.file("gen");
    // A generated model is needed here instead of filler bytes, because a session is opened on its
    // packed form below.
    ASSERT_TRUE(demix_test::make_models(model, {"stem_layout"}));
    const fs::path onnx_file = model / "stem_layout.onnx";
    auto model_digest = PackedModel::model_file_digest(onnx_file);
    ASSERT_TRUE(model_digest);
    // Only the sibling is written; p/model.onnx itself never exists, so verification has to fall
    // back.
    const fs::path sibling = PackedModel::sibling_path(temp.file("p/model.onnx"));
    write(sibling, packed_container(read(onnx_file)));
    // The caller asks for the plain path and gets the sibling back, with the digest of the
    // unpacked model accepted.
    EXPECT_EQ(universal::verify_model(temp.file("p/model.onnx"), {}, model_digest->sha256), sibling);
    // This digest belongs to the filler bytes. The reported actual value is that of the unpacked
    // content, so it can be compared with a plain file's digest.
    auto wrong = universal::verify_model(temp.file("p/model.onnx"), {}, digest);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().actual, model_digest->sha256);

    // A packed file that does not unpack.
    write(temp.file("q/model.onnx"), std::string("XPAK\x01\x01", 6) + std::string(60, '\0'));
    // The packed tag sits in a file at the plain path here, so the content decides how it is read.
    // A container that cannot be unpacked is reported apart from a digest mismatch, which would be
    // ModelIntegrity.
    EXPECT_EQ(universal::verify_model(temp.file("q/model.onnx"), {}, digest).error().code,
              SeparationErrorCode::InferenceFailed);

    // The session opens on the sibling as well.
    ASSERT_TRUE(demix_test::bind_runtime());
    // Opening needs the runtime bound first. The path is the packed file itself, so the session
    // unpacks it without a plain copy beside it.
    auto session = StemSession::open(sibling, {});
    ASSERT_TRUE(session) << message(session.error());
    EXPECT_EQ(session->input_name(), "mix");
    EXPECT_EQ(session->output_name(), "stems");
}

TEST_F(StemModel, CancellingWhileHashingStopsWithoutTheLastReport) {
    const fs::path plain = temp.file("model.onnx");
    write(plain, std::string(2'000'000, 'z'));
    SeparationOptions options;
    options.cancel = CancelFlag::create();
    std::vector<float> fractions;
    options.progress = [&](const SeparationProgress& p) {
        fractions.push_back(p.fraction);
        // The lambda captures `options` by reference, so it raises the same flag that verify_model
        // is polling.
        options.cancel->cancel();  // as the first block is about to be read
    };
    // The digest is the right one for this file, so without the cancel the call would succeed and
    // a mismatch cannot explain the failure.
    auto result = universal::verify_model(plain, options, sha256_of(std::string(2'000'000, 'z')));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, SeparationErrorCode::Cancelled);
    EXPECT_EQ(fractions, (std::vector<float>{0.02f}));

    // Already set: nothing is read or reported.
    fractions.clear();
    // The flag from the first call is still set. The digest is never compared, but it must not be
    // empty text, which is refused for a different reason.
    EXPECT_EQ(universal::verify_model(plain, options, sha256_of("")).error().code, SeparationErrorCode::Cancelled);
    EXPECT_TRUE(fractions.empty());
}

TEST_F(StemModel, WithoutAnIdentityAPlacedFileIsNotLookedAt) {
    const fs::path plain = temp.file("m/htdemucs_6s_fp16weights.onnx");
    write(plain, "a placed model");
    std::vector<SeparationProgress> seen;
    SeparationOptions options;
    options.progress = [&](const SeparationProgress& p) { seen.push_back(p); };
    // The file exists under the right name, but an empty expected digest leaves nothing to prove
    // it against. The call is refused before the first progress report, so no hashing has begun.
    auto refused = universal::verify_model(plain, options, "");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, SeparationErrorCode::BackendUnavailable);
    EXPECT_EQ(message(refused.error()),
              "backend unavailable: model runtime unavailable: the six-stem separation model "
              "(htdemucs_6s_fp16weights.onnx) is not available in this build, which carries no identity for it");
    EXPECT_TRUE(seen.empty());
}

TEST_F(StemModel, ASessionOnACancelledFlagIsCancelledAndAModelWithoutStemsNamesItsFirstOutput) {
    ASSERT_TRUE(demix_test::bind_runtime());
    ASSERT_TRUE(demix_test::make_models(temp.path(), {"stem_layout_named"}));
    auto named = StemSession::open(temp.file("stem_layout_named.onnx"), {});
    ASSERT_TRUE(named) << message(named.error());
    // The other generated model calls its input \"mix\", so the name is read from the model and
    // not assumed.
    EXPECT_EQ(named->input_name(), "waveform");
    EXPECT_EQ(named->output_name(), "stems");

    SeparationOptions options;
    options.cancel = CancelFlag::create();
    options.cancel->cancel();
    // The same file opened without trouble a few lines up, so the raised flag is the only cause of
    // this failure.
    EXPECT_EQ(StemSession::open(temp.file("stem_layout_named.onnx"), options).error().code,
              SeparationErrorCode::Cancelled);

    auto broken = StemSession::open(temp.file("missing.onnx"), {});
    ASSERT_FALSE(broken);
    // A missing file at this level is an inference failure; ModelNotFound comes from the lookup
    // and verification steps that normally run first.
    EXPECT_EQ(broken.error().code, SeparationErrorCode::InferenceFailed);
}

}  // namespace
}  // namespace velmora::demix
