/*
 * Exercises the conversion of audio buffers to a mono signal at a requested rate, and the
 * converter that lets a buffer conform to a model's format. The inputs are constant per channel,
 * so the expected mean and length follow from simple arithmetic instead of a reference recording.
 * Each test also checks a property callers rely on: an untouched source, equal results for both
 * storage orders, or an error carried through.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/onnx/transcription_audio.hpp"
#include "velmora/resample/finite.hpp"

namespace velmora {
namespace {

using pcm::AudioBuffer;
using pcm::ChannelLayout;

// Interleaved stereo: a constant left and right channel.
AudioBuffer constant_stereo(std::size_t frames, std::uint32_t rate, float left, float right) {
    AudioBuffer buffer{ChannelLayout::stereo(), {}, rate, false};
    for (std::size_t i = 0; i < frames; ++i) {
        buffer.samples.push_back(left);
        buffer.samples.push_back(right);
    }
    return buffer;
}

TEST(MonoAt, KeepsAMonoBufferAtTheRateAsItIs) {
    // Layout and rate already match the request, so the samples must come back exactly, with no
    // filter applied.
    const AudioBuffer mono{ChannelLayout::mono(), {0.1f, -0.2f, 0.3f}, 22050, false};
    auto out = transcription::mono_at(mono, 22050);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->samples, mono.samples);
    EXPECT_EQ(out->sample_rate, 22050u);
    EXPECT_EQ(out->layout, ChannelLayout::mono());
}

TEST(MonoAt, DownmixesAndResamplesLeavingTheSourceUntouched) {
    const auto stereo = constant_stereo(44100, 44100, 0.5f, -0.1f);
    const auto before = stereo.samples;
    auto out = transcription::mono_at(stereo, 22050);
    ASSERT_TRUE(out) << message(out.error());
    EXPECT_EQ(stereo.samples, before);
    EXPECT_EQ(out->layout, ChannelLayout::mono());
    EXPECT_EQ(out->sample_rate, 22050u);
    // The length is taken from the resampler's own formula, so the test holds to its rounding
    // instead of repeating it.
    EXPECT_EQ(out->frames(), resample::finite::output_frames(44100, 44100, 22050));
    // Away from the edges the constant mean of the channels survives the rate change.
    for (std::size_t i = 1000; i < 21000; i += 997) EXPECT_NEAR(out->samples[i], 0.2f, 1e-3f) << i;

    // The same signal in planar order: 44100 left samples, then 44100 right ones. Exact equality
    // is expected because both orders yield the same per-frame means before the resampler runs.
    AudioBuffer planar{ChannelLayout::stereo(), {}, 44100, true};
    planar.samples.assign(44100, 0.5f);
    planar.samples.insert(planar.samples.end(), 44100, -0.1f);
    auto from_planar = transcription::mono_at(planar, 22050);
    ASSERT_TRUE(from_planar);
    EXPECT_EQ(from_planar->samples, out->samples);
}

TEST(MonoAt, PassesConversionFailuresOnAsBufferErrors) {
    const AudioBuffer no_rate{ChannelLayout::mono(), {0.1f, 0.2f}, 0, false};
    auto out = transcription::mono_at(no_rate, 16000);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().code, pcm::PcmErrorCode::UnsupportedSampleRate);
    EXPECT_EQ(message(out.error()), "unsupported sample rate: 0");

    // Six channels fold to mono first, so they convert.
    AudioBuffer six{ChannelLayout::multi(6), std::vector<float>(6 * 1600, 0.25f), 16000, false};
    // 9600 samples in six channels are 1600 frames, and halving the rate leaves 800.
    auto folded = transcription::mono_at(six, 8000);
    ASSERT_TRUE(folded);
    EXPECT_EQ(folded->frames(), 800u);
}

TEST(RateConverter, LetsABufferBeConformedToAModelFormat) {
    const auto stereo = constant_stereo(4800, 48000, 0.3f, 0.1f);
    auto conformed = stereo.conformed({ChannelLayout::mono(), 22050}, transcription::rate_converter());
    ASSERT_TRUE(conformed) << message(conformed.error());
    EXPECT_EQ(conformed->layout, ChannelLayout::mono());
    EXPECT_EQ(conformed->sample_rate, 22050u);
    EXPECT_EQ(conformed->frames(), resample::finite::output_frames(4800, 48000, 22050));
    EXPECT_EQ(stereo.frames(), 4800u);

    // An empty layout keeps both channels, so here the converter has to handle stereo input
    // itself.
    auto stereo_out = stereo.conformed({std::nullopt, 44100}, transcription::rate_converter());
    ASSERT_TRUE(stereo_out);
    EXPECT_EQ(stereo_out->layout, ChannelLayout::stereo());
    EXPECT_FALSE(stereo_out->planar);
}

}  // namespace
}  // namespace velmora
