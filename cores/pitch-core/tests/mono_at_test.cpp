/*
 * Checks the conversion of a buffer to one channel at a wanted rate: unchanged input, downmix,
 * resampling and a missing rate.
 */
#include "velmora/pitch/transcription.hpp"

#include <gtest/gtest.h>

namespace velmora::pitch::transcription {
namespace {

pcm::AudioBuffer ramp(std::size_t frames, std::uint32_t rate) {
    pcm::AudioBuffer audio;
    audio.sample_rate = rate;
    audio.samples.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) audio.samples[i] = static_cast<float>(i);
    return audio;
}

TEST(MonoAt, DownmixAndRate) {
    pcm::AudioBuffer mono = ramp(100, 22050);
    auto same = mono_at(mono, 22050);
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->samples, mono.samples);
    pcm::AudioBuffer stereo;
    stereo.layout = pcm::ChannelLayout::stereo();
    stereo.sample_rate = 16000;
    // Samples are interleaved, so the two frames are (1, 0) and (0.5, 0.5). Both average to 0.5,
    // whereas a sum would give 1.
    stereo.samples = {1.0f, 0.0f, 0.5f, 0.5f};
    auto down = mono_at(stereo, 16000);
    ASSERT_TRUE(down.has_value());
    EXPECT_EQ(down->samples, (std::vector<float>{0.5f, 0.5f}));
    // Doubling the rate doubles the length: 1000 * 22050 / 11025 = 2000 samples.
    auto up = mono_at(ramp(1000, 11025), 22050);
    ASSERT_TRUE(up.has_value());
    EXPECT_EQ(up->sample_rate, 22050u);
    EXPECT_EQ(up->samples.size(), 2000u);
    // A source rate of 0 leaves no ratio to resample by, so an error is expected.
    pcm::AudioBuffer no_rate = ramp(100, 0);
    auto bad = mono_at(no_rate, 22050);
    EXPECT_FALSE(bad.has_value());
}

}  // namespace
}  // namespace velmora::pitch::transcription
