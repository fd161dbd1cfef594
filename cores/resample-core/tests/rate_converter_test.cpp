/*
 * Runs audio buffers through layout and rate conversion with the sinc converter, checking the
 * resulting format and frame count, and that a source rate of 0 is refused.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "velmora/resample/finite.hpp"
#include "velmora/resample/rate_converter.hpp"

namespace velmora::resample {
namespace {

// Planar layout: the left channel fills the first half of the samples and a constant right channel
// the second.
pcm::AudioBuffer planar_stereo_sine(std::uint32_t rate, std::size_t frames) {
    pcm::AudioBuffer b;
    b.layout = pcm::ChannelLayout::stereo();
    b.sample_rate = rate;
    b.planar = true;
    b.samples.resize(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        b.samples[i] = std::sin(static_cast<float>(i) * 0.05f);
        b.samples[frames + i] = 0.5f;
    }
    return b;
}

TEST(RateConverter, ConformChangesLayoutThenRate) {
    pcm::AudioBuffer source = planar_stereo_sine(44'100, 4410);
    pcm::AudioTarget target;
    target.layout = pcm::ChannelLayout::mono();
    target.sample_rate = 22'050;
    // conformed leaves the source usable, which the moved conversion below relies on. Halving the
    // rate turns 4410 frames into 2205.
    auto mono = source.conformed(target, sinc_rate_converter());
    ASSERT_TRUE(mono) << message(mono.error());
    EXPECT_EQ(mono->sample_rate, 22'050u);
    EXPECT_EQ(mono->channels(), 1u);
    EXPECT_EQ(mono->frames(), *finite::output_frames(4410, 44'100, 22'050));

    // Without a target layout both channels are kept; 4410 frames become 4800, interleaved
    // although the source was planar.
    target.layout = std::nullopt;
    target.sample_rate = 48'000;
    auto stereo = std::move(source).conform(target, sinc_rate_converter());
    ASSERT_TRUE(stereo) << message(stereo.error());
    EXPECT_EQ(stereo->channels(), 2u);
    EXPECT_FALSE(stereo->planar);
    EXPECT_EQ(stereo->frames(), *finite::output_frames(4410, 44'100, 48'000));

    pcm::AudioBuffer empty_rate = planar_stereo_sine(0, 10);
    auto refused = std::move(empty_rate).conform(target, sinc_rate_converter());
    EXPECT_FALSE(refused);
}

}  // namespace
}  // namespace velmora::resample
