/*
 * Checks how prepare_signal reduces a buffer to one mono signal at 22,050 Hz. Sources already at
 * that rate are compared with the mean of their channels, or with the louder channel where the two
 * cancel; a source at another rate is judged by its length and peak. The stereo helper feeds the
 * cancelling, planar and NaN cases, its gain setting how far the channels cancel.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "analysis_fakes.hpp"
#include "velmora/engine/analysis_services.hpp"

namespace velmora::analysis {
namespace {

// Interleaved stereo at 22,050 Hz: left a tone, right the tone scaled by `right_gain`.
pcm::AudioBuffer stereo(float right_gain, std::uint64_t frames = 4410) {
    pcm::AudioBuffer mono = fakes::tone(22'050, 1, frames, 330.0, 0.5f);
    pcm::AudioBuffer out;
    out.layout = pcm::ChannelLayout::stereo();
    out.sample_rate = 22'050;
    for (const float v : mono.samples) {
        out.samples.push_back(v);
        out.samples.push_back(v * right_gain);
    }
    return out;
}

TEST(PrepareSignal, ChannelsThatCancelAreReplacedByTheLouderOne) {
    struct Case {
        const char* name;
        float right_gain;
        // Index of the source channel the output must equal. At a gain of -0.9 the mean would keep
        // only 0.05 of the left, so channel 0 is expected; at -1.1 the right is larger, so channel
        // 1.
        int channel;  // -1: the mean is kept
    };
    const Case cases[] = {
        {"in phase", 1.0f, -1},
        {"one channel inverted", -1.0f, 0},
        {"inverted and quieter", -0.9f, 0},
        {"inverted and louder", -1.1f, 1},
        {"partly cancelling", -0.4f, -1},  // the mean keeps 0.3 of the left
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pcm::AudioBuffer source = stereo(c.right_gain);
        auto prepared = prepare_signal(source);
        ASSERT_TRUE(prepared) << prepared.error().detail;
        EXPECT_EQ(prepared->layout, pcm::ChannelLayout::mono());
        EXPECT_EQ(prepared->sample_rate, 22'050u);
        ASSERT_EQ(prepared->samples.size(), source.frames());
        for (std::size_t i = 0; i < prepared->samples.size(); i += 37) {
            const float expected = c.channel < 0 ? (source.samples[2 * i] + source.samples[2 * i + 1]) / 2.0f
                                                 : source.samples[2 * i + static_cast<std::size_t>(c.channel)];
            ASSERT_EQ(prepared->samples[i], expected) << i;
        }
    }
}

TEST(PrepareSignal, PlanarStereoIsGuardedToo) {
    const pcm::AudioBuffer interleaved = stereo(-1.0f);
    pcm::AudioBuffer planar = interleaved;
    planar.planar = true;
    const std::size_t frames = interleaved.frames();
    // Planar order holds the whole left channel first and the right from index 4410 on, so the
    // right sample of frame 0 moves from index 1 to 4410.
    for (std::size_t i = 0; i < frames; ++i) {
        planar.samples[i] = interleaved.samples[2 * i];
        planar.samples[frames + i] = interleaved.samples[2 * i + 1];
    }
    auto prepared = prepare_signal(planar);
    ASSERT_TRUE(prepared) << prepared.error().detail;
    for (std::size_t i = 0; i < frames; i += 41) EXPECT_EQ(prepared->samples[i], interleaved.samples[2 * i]);
}

TEST(PrepareSignal, ANaNNeverWinsThePeak) {
    pcm::AudioBuffer source = stereo(1.0f);
    // Index 0 is the left sample of frame 0. Frame 8 must still be the plain mean, so one NaN may
    // not make the guard drop a channel.
    source.samples[0] = std::nanf("");
    auto prepared = prepare_signal(source);
    ASSERT_TRUE(prepared) << prepared.error().detail;
    EXPECT_EQ(prepared->samples[8], (source.samples[16] + source.samples[17]) / 2.0f);
}

TEST(PrepareSignal, OtherRatesAreConformedTo22050) {
    const pcm::AudioBuffer source = fakes::tone(44'100, 2, 44'100, 440.0, 0.5f);
    auto prepared = prepare_signal(source);
    ASSERT_TRUE(prepared) << prepared.error().detail;
    EXPECT_EQ(prepared->sample_rate, 22'050u);
    EXPECT_EQ(prepared->layout, pcm::ChannelLayout::mono());
    EXPECT_NEAR(static_cast<double>(prepared->samples.size()), 22'050.0, 2.0);
    // The tone survives the conversion.
    float peak = 0.0f;
    // Both ends are left out, since a resampling filter can ring or fade where the signal starts
    // and stops.
    for (std::size_t i = 1000; i < 20'000; ++i) peak = std::max(peak, std::fabs(prepared->samples[i]));
    EXPECT_NEAR(peak, 0.5f, 0.01f);
}

TEST(PrepareSignal, MultiChannelSourceIsAveraged) {
    pcm::AudioBuffer source;
    source.layout = pcm::ChannelLayout::multi(3);
    source.sample_rate = 22'050;
    // Two frames of three channels: (0.3 - 0.3 + 0.6) / 3 is 0.2 and (0.9 - 0.9 + 0.0) / 3 is 0.
    // The first two channels cancel, yet the third is not picked alone.
    source.samples = {0.3f, -0.3f, 0.6f, 0.9f, -0.9f, 0.0f};
    auto prepared = prepare_signal(source);
    ASSERT_TRUE(prepared) << prepared.error().detail;
    ASSERT_EQ(prepared->samples.size(), 2u);
    EXPECT_FLOAT_EQ(prepared->samples[0], 0.2f);
    EXPECT_FLOAT_EQ(prepared->samples[1], 0.0f);
}

TEST(PrepareSignal, AZeroRateIsAConversionError) {
    pcm::AudioBuffer source = fakes::tone(22'050, 1, 100, 440.0, 0.5f);
    // Cleared only after the tone is built, so the samples are ordinary and the rate alone causes
    // the error.
    source.sample_rate = 0;
    auto prepared = prepare_signal(source);
    ASSERT_FALSE(prepared);
    EXPECT_FALSE(prepared.error().detail.empty());
}

}  // namespace
}  // namespace velmora::analysis
