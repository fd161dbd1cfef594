// The checks made before any model runs: request, storage estimate, scratch space, input
// preparation, stem kinds, thread count and error texts.

#include <cmath>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "support/stem_test_support.hpp"
#include "velmora/codec/codec_error.hpp"
#include "velmora/demix/separator.hpp"

namespace velmora::demix {
namespace {

namespace fs = std::filesystem;

// Puts success and failure into one string, so a single comparison checks the outcome and the
// exact wording, and an unexpected success shows up as "ok".
std::string error_text(const std::expected<void, SeparationError>& r) { return r ? "ok" : message(r.error()); }

// One options object is changed step by step, so the order of the lines matters. The untouched
// defaults must pass, just as an explicit 44,100 does.
TEST(SeparationRequest, AcceptsOnlySixStemsAtTheModelRate) {
    SeparationOptions options;
    EXPECT_EQ(error_text(universal::check_request(options)), "ok");
    options.output_sample_rate = 44'100;
    EXPECT_EQ(error_text(universal::check_request(options)), "ok");
    options.output_sample_rate = 48'000;
    EXPECT_EQ(error_text(universal::check_request(options)),
              "invalid input: universal stem output sample rate must be 44100");
    // The bad rate is removed first, so that the mode is the only thing left to refuse.
    options.output_sample_rate.reset();
    options.mode = SeparationMode::FourStem;
    EXPECT_EQ(error_text(universal::check_request(options)),
              "invalid input: universal stem separation requires SixStemExperimental mode");
    // Pins the enumerator's number, so a reordering that moves this mode fails here.
    EXPECT_EQ(static_cast<int>(SeparationMode::SixStemExperimental), 2);
}

// Each file takes 44 header bytes plus 4 bytes a frame, so six take 264 plus 24 a frame. Frames
// are counted at 44,100 Hz and rounded up: 3 frames at 96,000 Hz make about 1.38, hence 2, and 2 *
// 24 + 264 = 312 bytes.
TEST(SeparationRequest, EstimatesTheSixFilesWithTheirMargin) {
    struct Case {
        std::uint64_t frames;
        std::uint32_t rate;
        std::uint64_t exact;
    };
    for (const Case c : {Case{0, 44'100, 264}, Case{1, 44'100, 288}, Case{44'100, 44'100, 44'100 * 24 + 264},
                         Case{48'000, 48'000, 44'100 * 24 + 264}, Case{1, 48'000, 288},  // ceil(44,100 / 48,000) = 1
                         Case{3, 96'000, 2 * 24 + 264}}) {
        SCOPED_TRACE(c.frames);
        auto estimate = universal::storage_estimate(c.frames, c.rate);
        ASSERT_TRUE(estimate) << message(estimate.error());
        EXPECT_EQ(estimate->exact_bytes, c.exact);
        // The margin is an eighth, rounded down, plus 16 MiB: 264 exact bytes require 264 + 33 +
        // 16,777,216 = 16,777,513.
        EXPECT_EQ(estimate->required_bytes, c.exact + c.exact / 8 + 16'777'216);
    }
    struct Refused {
        std::uint64_t frames;
        std::uint32_t rate;
        const char* text;
    };
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    // The two overflow rows differ in where 64 bits run out. The largest count already overflows
    // when multiplied by 44,100; most / 44,100 survives that, but not a further 24 bytes a frame.
    for (const Refused r : {Refused{1, 0, "invalid input: universal stem storage estimate requires a non-zero sample rate"},
                            Refused{most, 1, "invalid input: universal stem storage estimate overflowed"},
                            Refused{most / 44'100, 1, "invalid input: universal stem storage estimate overflowed"},
                            // 2^30 frames need 2^32 data bytes per stem: past the WAV sizes.
                            Refused{std::uint64_t{1} << 30, 44'100,
                                    "invalid input: universal stem files would exceed the WAV size limit"}}) {
        auto estimate = universal::storage_estimate(r.frames, r.rate);
        ASSERT_FALSE(estimate) << r.frames;
        EXPECT_EQ(message(estimate.error()), r.text);
    }
    // The longest input whose stems still fit: (2^32 − 129 − 1) / 4 frames of data each.
    EXPECT_TRUE(universal::storage_estimate((4'294'967'167 / 4), 44'100));
    // The limit falls between 1,073,741,791 frames, which take 4,294,967,164 data bytes, and one
    // more, which takes 4,294,967,168 and so passes 4,294,967,167.
    EXPECT_FALSE(universal::storage_estimate((4'294'967'167 / 4) + 1, 44'100));
}

class ScratchCheck : public testing::TempDirTest {};

// The free-space query is passed in, so the limit can be tested to the byte without depending on
// the real disk.
TEST_F(ScratchCheck, CreatesTheFolderAndComparesWithTheFreeSpace) {
    const fs::path scratch = temp.file("a/b/c");
    auto with = [](std::uint64_t bytes) {
        return [bytes](const fs::path&) -> std::expected<std::uint64_t, std::error_code> { return bytes; };
    };
    EXPECT_EQ(error_text(universal::check_scratch(scratch, 1000, with(1000))), "ok");
    // The test makes no directory here itself, so this shows that the check leaves the folder in
    // place.
    EXPECT_TRUE(fs::is_directory(scratch));
    EXPECT_EQ(error_text(universal::check_scratch(scratch, 1001, with(1000))),
              "insufficient scratch storage at " + scratch.string() + ": 1001 bytes required, 1000 available");
    auto failing = [](const fs::path&) -> std::expected<std::uint64_t, std::error_code> {
        return std::unexpected(std::make_error_code(std::errc::io_error));
    };
    // The folder exists by now, so the error is expected from the failing query.
    EXPECT_EQ(universal::check_scratch(scratch, 1, failing).error().code, SeparationErrorCode::Io);
    // The real volume has room for a small request.
    EXPECT_EQ(error_text(universal::check_scratch(scratch, 1)), "ok");
    EXPECT_GT(*universal::volume_free_space(scratch), 0u);

    // A file where the folder should be.
    std::ofstream(temp.file("file")) << "x";
    // The stub reports ample space, so the Io error has to come from creating a folder beneath a
    // regular file.
    EXPECT_EQ(universal::check_scratch(temp.file("file/below"), 1, with(1000)).error().code, SeparationErrorCode::Io);
}

// Covers the conversion, the progress reports, the refusals and the cancel. The mono input is one
// second of a constant, so the expected output is known without modelling the resampler.
TEST(PrepareInput, ConvertsToStereoAtTheModelRateAndRefusesBadInput) {
    std::vector<SeparationProgress> seen;
    SeparationOptions options;
    options.progress = [&](const SeparationProgress& p) { seen.push_back(p); };

    pcm::AudioBuffer mono{pcm::ChannelLayout::mono(), std::vector<float>(48'000, 0.25f), 48'000, false};
    auto prepared = universal::prepare_input(mono, options);
    ASSERT_TRUE(prepared) << message(prepared.error());
    EXPECT_EQ(prepared->layout, pcm::ChannelLayout::stereo());
    EXPECT_EQ(prepared->sample_rate, 44'100u);
    EXPECT_FALSE(prepared->planar);
    // One frame of slack allows for rounding of the resampled length.
    EXPECT_NEAR(static_cast<double>(prepared->frames()), 44'100.0, 1.0);
    // Frame 22,050 is half a second in, well away from the ends, where a resampling filter can
    // distort a constant signal.
    EXPECT_NEAR(prepared->samples[2 * 22'050], 0.25f, 1e-3);
    EXPECT_EQ(prepared->samples[2 * 22'050], prepared->samples[2 * 22'050 + 1]);
    // Exactly two reports are expected, one at 0.1 and one at 0.2, so an extra one fails the test
    // too.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].stage, SeparationStage::PreparingInput);
    EXPECT_FLOAT_EQ(seen[0].fraction, 0.1f);
    EXPECT_FLOAT_EQ(seen[1].fraction, 0.2f);
    EXPECT_EQ(mono.samples.size(), 48'000u);  // the caller's buffer is left alone

    // This buffer is already stereo at 44,100 Hz, so only the layout changes and the samples can
    // be compared exactly.
    pcm::AudioBuffer planar{pcm::ChannelLayout::stereo(), {1, 2, 3, -1, -2, -3}, 44'100, true};
    auto interleaved = universal::prepare_input(planar, {});
    ASSERT_TRUE(interleaved);
    EXPECT_EQ(interleaved->samples, (std::vector<float>{1, -1, 2, -2, 3, -3}));

    struct Refused {
        pcm::AudioBuffer input;
        const char* text;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One sample in a stereo buffer is less than a whole frame, and zero channels leave no frames
    // at all, so both count as empty. The last two rows hold whole frames and fail only on NaN and
    // infinity.
    const std::vector<Refused> refused{
        {{pcm::ChannelLayout::stereo(), {0.5f}, 44'100, false},
         "invalid input: universal stem separation requires non-empty audio"},
        {{pcm::ChannelLayout::multi(0), {0.5f}, 44'100, false},
         "invalid input: universal stem separation requires non-empty audio"},
        {{pcm::ChannelLayout::stereo(), {0.5f, nan}, 44'100, false},
         "invalid input: universal stem separation input contains a non-finite sample"},
        {{pcm::ChannelLayout::mono(), {std::numeric_limits<float>::infinity()}, 44'100, false},
         "invalid input: universal stem separation input contains a non-finite sample"},
    };
    for (const auto& r : refused) {
        auto result = universal::prepare_input(r.input, {});
        ASSERT_FALSE(result);
        EXPECT_EQ(message(result.error()), r.text);
    }

    // A set flag stops before anything is reported.
    seen.clear();
    // The options still carry the progress callback, so an empty list shows that nothing was
    // reported.
    options.cancel = CancelFlag::create();
    options.cancel->cancel();
    EXPECT_EQ(universal::prepare_input(mono, options).error().code, SeparationErrorCode::Cancelled);
    EXPECT_TRUE(seen.empty());
}

// Each refused buffer breaks a single rule, so its message cannot come from the other one.
TEST(PrepareInput, TheModelCheckWantsStereoAtTheModelRate) {
    EXPECT_EQ(error_text(htdemucs::check_input(demix_test::stereo_input(4))), "ok");
    EXPECT_EQ(error_text(htdemucs::check_input({pcm::ChannelLayout::stereo(), {0, 0}, 48'000, false})),
              "unsupported sample rate: 48000");
    EXPECT_EQ(error_text(htdemucs::check_input({pcm::ChannelLayout::mono(), {0, 0}, 44'100, false})),
              "unsupported channel layout: HTDemucs requires stereo input");
}

// Mixed-case names check the ASCII folding, and three names lead to piano. "Accompaniment" is not
// in the name table, so it gives a custom kind, although StemKind::Accompaniment prints the same
// word without the Custom wrapper.
TEST(StemKinds, NamesIndicesAndTexts) {
    struct Case {
        const char* name;
        StemKind kind;
        std::optional<std::size_t> index;
        const char* text;
    };
    const std::vector<Case> cases{
        {"drums", StemKind::Drums, 0, "Drums"},       {"BASS", StemKind::Bass, 1, "Bass"},
        {"Other", StemKind::Other, 2, "Other"},       {"vocals", StemKind::Vocals, 3, "Vocals"},
        {"guitar", StemKind::Guitar, 4, "Guitar"},    {"piano", StemKind::Piano, 5, "Piano"},
        {"Keyboard", StemKind::Piano, 5, "Piano"},    {"keys", StemKind::Piano, 5, "Piano"},
        {"Accompaniment", StemKind::custom("Accompaniment"), std::nullopt, "Custom(\"Accompaniment\")"},
        {"", StemKind::custom(""), std::nullopt, "Custom(\"\")"},
        {"Strings", StemKind::custom("Strings"), std::nullopt, "Custom(\"Strings\")"},
    };
    for (const Case& c : cases) {
        const StemKind kind = StemKind::from_name(c.name);
        EXPECT_EQ(kind, c.kind) << c.name;
        EXPECT_EQ(kind.canonical_index(), c.index) << c.name;
        EXPECT_EQ(to_string(kind), c.text);
    }
    // Custom texts are compared with their case, unlike the names in the table.
    EXPECT_NE(StemKind::custom("a"), StemKind::custom("A"));
    EXPECT_EQ(to_string(StemKind::Accompaniment), "Accompaniment");
    EXPECT_FALSE(StemKind(StemKind::Accompaniment).canonical_index());
}

// A setting that is zero, negative, malformed or too large for 64 bits is ignored rather than
// clamped: "0" with 16 available gives 8 through the cap, and the long digit string gives the 3
// that are available. A trailing space is enough to spoil a number.
TEST(IntraOpThreads, ParsesTheSettingAndCapsAtEight) {
    struct Case {
        std::optional<std::string_view> setting;
        std::optional<unsigned> available;
        unsigned threads;
    };
    for (const Case c : {Case{"3", 16, 3}, Case{"32", 16, 8}, Case{"+4", 16, 4}, Case{"0", 16, 8}, Case{"-2", 6, 6},
                         Case{"x", 6, 6}, Case{"", 5, 5}, Case{std::nullopt, 2, 2}, Case{std::nullopt, std::nullopt, 1},
                         Case{"99999999999999999999999", 3, 3}, Case{"+", 3, 3}, Case{"4 ", 3, 3}}) {
        EXPECT_EQ(universal::intra_op_threads(c.setting, c.available), c.threads)
            << (c.setting ? std::string(*c.setting) : "unset");
    }
}

// The messages are compared in full, so changing a prefix or the order of the numbers in one fails
// here.
TEST(SeparationErrors, TextsOfEveryVariant) {
    using C = SeparationErrorCode;
    struct Case {
        SeparationError error;
        const char* text;
    };
    const std::vector<Case> cases{
        {SeparationError::cancelled(), "operation cancelled"},
        {SeparationError::io("Permission denied"), "io error: Permission denied"},
        {SeparationError::with_text(C::Decode, "x"), "decode failed: x"},
        {SeparationError::with_text(C::Encode, "x"), "encode failed: x"},
        {SeparationError::with_text(C::UnsupportedFormat, "x"), "unsupported format: x"},
        {SeparationError::unsupported_sample_rate(7), "unsupported sample rate: 7"},
        {SeparationError::with_text(C::UnsupportedChannelLayout, "x"), "unsupported channel layout: x"},
        {SeparationError::invalid_input("x"), "invalid input: x"},
        {SeparationError::with_text(C::Resample, "x"), "resample failed: x"},
        {SeparationError::audio_allocation("stems", 12), "audio allocation failed for stems (12 bytes requested)"},
        {SeparationError::insufficient_scratch("/s", 3, 2), "insufficient scratch storage at /s: 3 bytes required, 2 available"},
        {SeparationError::with_text(C::ModelNotFound, "x"), "model not found: x"},
        {SeparationError::model_integrity("aa", "bb"), "model integrity check failed, expected aa, actual bb"},
        {SeparationError::with_text(C::BackendUnavailable, "x"), "backend unavailable: x"},
        {SeparationError::inference_failed("x"), "inference failed: x"},
        {SeparationError::with_text(C::StemNotFound, "x"), "stem not found: x"},
    };
    for (const Case& c : cases) EXPECT_EQ(message(c.error), c.text);

    struct Converted {
        codec::CodecError from;
        C code;
        const char* text;
    };
    // Codec errors do not always keep their kind: an exceeded limit becomes InvalidInput, with a
    // text built from the value 9 and the limit 8.
    const std::vector<Converted> converted{
        {codec::CodecError::io("No such file or directory"), C::Io, "io error: No such file or directory"},
        {codec::CodecError::decode_failed("bad"), C::Decode, "decode failed: bad"},
        {codec::CodecError::encode_failed("bad"), C::Encode, "encode failed: bad"},
        {codec::CodecError::unsupported_channel_layout("5.1"), C::UnsupportedChannelLayout,
         "unsupported channel layout: 5.1"},
        {codec::CodecError::invalid_input("bad"), C::InvalidInput, "invalid input: bad"},
        {codec::CodecError::limit_exceeded("frames", 9, 8), C::InvalidInput,
         "invalid input: audio frames exceeds its limit (9 > 8)"},
        {codec::CodecError::allocation_failed("samples", 64), C::AudioAllocation,
         "audio allocation failed for samples (64 bytes requested)"},
        {codec::CodecError::backend_unavailable("none"), C::BackendUnavailable, "backend unavailable: none"},
    };
    for (const Converted& c : converted) {
        const SeparationError e = from_codec_error(c.from);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(message(e), c.text);
    }
}

TEST(FailureText, ReadsTheTextOfWhatWasThrown) {
    // The argument is taken by value, so a string literal decays and is thrown as const char*, a
    // type apart from std::string.
    const auto of = [](auto thrown) {
        try {
            throw thrown;
        } catch (...) {
            // current_exception yields the exception only while it is being handled, so the call
            // sits inside the catch block.
            return universal::failure_text(std::current_exception());
        }
    };
    EXPECT_EQ(of(std::runtime_error("tensor exploded")), "tensor exploded");
    EXPECT_EQ(of(std::string("owned text")), "owned text");
    EXPECT_EQ(of("static text"), "static text");
    // An int carries no text, so the fixed fallback is expected.
    EXPECT_EQ(of(42), "non-string panic payload");
}

}  // namespace
}  // namespace velmora::demix
