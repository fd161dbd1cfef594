#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "velmora/pcm/audio_buffer.hpp"

namespace velmora::pcm {
namespace {

// Builds the input buffers, interleaved at 44100 Hz unless told otherwise. Planar samples are
// listed channel after channel, so stereo {1, 0.5, 0, 0.5} means the frames (1, 0) and (0.5, 0.5).
AudioBuffer make(ChannelLayout layout, std::vector<float> samples, bool planar = false, std::uint32_t rate = 44100) {
    return AudioBuffer{layout, std::move(samples), rate, planar};
}

// One row of the fold table; to_stereo picks the fold to call and the layout expected from it.
struct FoldCase {
    const char* name;
    AudioBuffer input;
    bool to_stereo;
    std::vector<float> expected;
};

TEST(AudioBufferFolds, Table) {
    // Mono is the mean of a frame's channels: planar {3, 6, 0, 0, 3, 3} has the frames (3, 0, 3)
    // and (6, 0, 3), giving 2 and 3. For stereo, the expected left is the mean of channels 0, 2
    // and so on, and the right that of channels 1, 3 and so on: (1, 2, 3, 4) gives 2 and 3, while
    // (1, 2, 3) gives 2 and 2. Samples that do not fill a frame are dropped, and zero channels
    // give an empty result.
    const std::vector<FoldCase> cases = {
        {"interleaved stereo to mono", make(ChannelLayout::stereo(), {1, 0, 0.5f, 0.5f}), false, {0.5f, 0.5f}},
        {"planar stereo to mono", make(ChannelLayout::stereo(), {1, 0.5f, 0, 0.5f}, true), false, {0.5f, 0.5f}},
        {"odd stereo count drops the last sample", make(ChannelLayout::stereo(), {1, 1, 0, 1, 7}), false, {1, 0.5f}},
        {"four channels to mono", make(ChannelLayout::multi(4), {1, 2, 3, 4}), false, {2.5f}},
        {"planar three channels to mono", make(ChannelLayout::multi(3), {3, 6, 0, 0, 3, 3}, true), false, {2, 3}},
        {"multi with no channels to mono", make(ChannelLayout::multi(0), {1, 2}), false, {}},
        {"fewer samples than channels", make(ChannelLayout::multi(4), {1, 2, 3}), false, {}},
        {"four channels to stereo", make(ChannelLayout::multi(4), {1, 2, 3, 4}), true, {2, 3}},
        {"three channels to stereo", make(ChannelLayout::multi(3), {1, 2, 3}), true, {2, 2}},
        {"mono to stereo", make(ChannelLayout::mono(), {0.25f}), true, {0.25f, 0.25f}},
        {"planar four channels to stereo", make(ChannelLayout::multi(4), {1, 5, 2, 6, 3, 7, 4, 8}, true), true, {2, 3, 6, 7}},
        {"multi with no channels to stereo", make(ChannelLayout::multi(0), {1}), true, {}},
    };
    for (const FoldCase& c : cases) {
        SCOPED_TRACE(c.name);
        const AudioBuffer out = c.to_stereo ? c.input.to_stereo() : c.input.to_mono();
        EXPECT_EQ(out.layout, c.to_stereo ? ChannelLayout::stereo() : ChannelLayout::mono());
        // A real fold writes interleaved samples even from planar input.
        EXPECT_FALSE(out.planar);
        EXPECT_EQ(out.sample_rate, 44100u);
        EXPECT_EQ(out.samples, c.expected);
    }
}

// When the buffer already has the wanted layout there is no fold, so unlike in the table above the
// samples keep their planar order and the flag must stay true to describe them.
TEST(AudioBufferFolds, SameLayoutIsCopiedWithItsPlanarFlag) {
    const AudioBuffer planar_stereo = make(ChannelLayout::stereo(), {1, 2, 3, 4}, true);
    const AudioBuffer s = planar_stereo.to_stereo();
    EXPECT_TRUE(s.planar);
    EXPECT_EQ(s.samples, planar_stereo.samples);
    const AudioBuffer mono = make(ChannelLayout::mono(), {1, 2}, true);
    EXPECT_TRUE(mono.to_mono().planar);
}

TEST(AudioBufferFolds, MonoSumsInChannelOrderInFloat) {
    // 1e8 + 1 - 1e8 in float order gives 0, not 1/3 of 1.
    const AudioBuffer b = make(ChannelLayout::multi(3), {1e8f, 1.0f, -1e8f});
    EXPECT_EQ(b.to_mono().samples, std::vector<float>{0.0f});
}

TEST(AudioBufferInterleave, Table) {
    struct Case {
        const char* name;
        AudioBuffer input;
        std::vector<float> expected;
    };
    // The sample count must not change. Five planar stereo samples form two frames, (1, 10) and
    // (2, 20); the leftover 99 is not copied and its place holds 0. With zero channels no frame
    // exists, so every place is 0. Interleaved input passes through, even with an odd count.
    const std::vector<Case> cases = {
        {"planar stereo", make(ChannelLayout::stereo(), {1, 2, 3, 10, 20, 30}, true), {1, 10, 2, 20, 3, 30}},
        {"planar stereo in fours and a rest", make(ChannelLayout::stereo(), {1, 2, 3, 4, 5, 6, 10, 20, 30, 40, 50, 60}, true),
         {1, 10, 2, 20, 3, 30, 4, 40, 5, 50, 6, 60}},
        {"planar with an incomplete frame keeps zeros", make(ChannelLayout::stereo(), {1, 2, 10, 20, 99}, true),
         {1, 10, 2, 20, 0}},
        {"planar three channels", make(ChannelLayout::multi(3), {1, 2, 3, 4, 5, 6}, true), {1, 3, 5, 2, 4, 6}},
        {"multi with no channels gives zeros", make(ChannelLayout::multi(0), {1, 2}, true), {0, 0}},
        {"interleaved stays", make(ChannelLayout::stereo(), {1, 2, 3}), {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // into_interleaved is called on an rvalue, so it gets a copy and c.input stays intact for
        // the layout check below.
        AudioBuffer copy = c.input;
        const AudioBuffer out = std::move(copy).into_interleaved();
        EXPECT_FALSE(out.planar);
        EXPECT_EQ(out.layout, c.input.layout);
        EXPECT_EQ(out.samples, c.expected);
    }
}

TEST(AudioBufferConform, LayoutTable) {
    struct Case {
        const char* name;
        AudioBuffer input;
        AudioTarget target;
        ChannelLayout layout;
        std::vector<float> expected;
    };
    // An empty target field means that property is kept. Multi-channel layouts are accepted as a
    // target only when the buffer already has them, as the second row shows.
    const std::vector<Case> cases = {
        {"no layout keeps the buffer", make(ChannelLayout::stereo(), {1, 2}, true), {}, ChannelLayout::stereo(), {1, 2}},
        {"own layout keeps the buffer", make(ChannelLayout::multi(3), {1, 2, 3}), {ChannelLayout::multi(3), 44100},
         ChannelLayout::multi(3), {1, 2, 3}},
        {"to mono", make(ChannelLayout::stereo(), {1, 0}), {ChannelLayout::mono(), std::nullopt}, ChannelLayout::mono(),
         {0.5f}},
        {"to stereo", make(ChannelLayout::mono(), {0.5f}), {ChannelLayout::stereo(), std::nullopt},
         ChannelLayout::stereo(), {0.5f, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = c.input.conformed(c.target);
        ASSERT_TRUE(out.has_value()) << message(out.error());
        EXPECT_EQ(out->layout, c.layout);
        EXPECT_EQ(out->samples, c.expected);
        EXPECT_EQ(out->sample_rate, 44100u);
    }
}

// The source is stereo, so both targets would need a real conversion to a multi-channel layout,
// which is refused. The three-channel target succeeds in the table above only because that buffer
// has three channels already.
TEST(AudioBufferConform, MultiTargetsFailWithTheLayoutError) {
    for (const ChannelLayout target : {ChannelLayout::multi(6), ChannelLayout::multi(3)}) {
        auto out = make(ChannelLayout::stereo(), {1, 2}).conform({target, std::nullopt});
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error().code, PcmErrorCode::UnsupportedChannelLayout);
        EXPECT_EQ(message(out.error()),
                  "unsupported channel layout: Only Mono and Stereo target channels are supported");
    }
}

TEST(AudioBufferConform, RateChangeGoesThroughTheConverterAfterTheLayout) {
    // Records the channel count the converter receives; 1 for a stereo source proves that the fold
    // to mono came first.
    std::uint64_t seen_channels = 0;
    RateConverter convert = [&](AudioBuffer&& b, std::uint32_t rate) -> std::expected<AudioBuffer, PcmError> {
        seen_channels = b.channels();
        b.sample_rate = rate;
        return std::move(b);
    };
    auto out = make(ChannelLayout::stereo(), {1, 0}).conform({ChannelLayout::mono(), 22050}, convert);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(seen_channels, 1u);
    EXPECT_EQ(out->sample_rate, 22050u);

    // A converter's own error must reach the caller with its text unchanged.
    RateConverter failing = [](AudioBuffer&&, std::uint32_t) -> std::expected<AudioBuffer, PcmError> {
        return std::unexpected(PcmError::resample_failed("ratio out of range"));
    };
    auto failed = make(ChannelLayout::mono(), {1}).conform({std::nullopt, 8000}, failing);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(message(failed.error()), "resample failed: ratio out of range");

    // The same rate needs no converter at all.
    EXPECT_TRUE(make(ChannelLayout::mono(), {1}).conform({std::nullopt, 44100}).has_value());
    // A rate change without a converter is an error, so a caller never gets a buffer at the wrong
    // rate without notice.
    auto missing = make(ChannelLayout::mono(), {1}).conform({std::nullopt, 48000});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, PcmErrorCode::ResampleFailed);
}

TEST(PcmErrorMessages, Table) {
    EXPECT_EQ(message(PcmError::unsupported_sample_rate(7)), "unsupported sample rate: 7");
    EXPECT_EQ(message(PcmError::backend_unavailable("x")), "backend unavailable: x");
    // The cast comes before the multiplication, which would otherwise wrap in 64 bits. The product
    // is 2^66 - 4, too large for a 64-bit byte count.
    const uint128 big = static_cast<uint128>(std::numeric_limits<std::uint64_t>::max()) * 4;
    EXPECT_EQ(message(PcmError::allocation_failed("mix", big)),
              "audio allocation failed for mix (73786976294838206460 bytes requested)");
    EXPECT_EQ(to_decimal(0), "0");
}

// Covers zero, which must still print one digit, the first value beyond 64 bits, and the largest
// 128-bit value with its 39 digits.
TEST(ToDecimal, WritesEveryDigit) {
    EXPECT_EQ(to_decimal(0), "0");
    EXPECT_EQ(to_decimal(9), "9");
    EXPECT_EQ(to_decimal(static_cast<uint128>(1) << 64), "18446744073709551616");
    EXPECT_EQ(to_decimal(~static_cast<uint128>(0)), "340282366920938463463374607431768211455");
}

}  // namespace
}  // namespace velmora::pcm
