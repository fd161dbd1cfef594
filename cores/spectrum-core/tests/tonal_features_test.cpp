/*
 * Runs synthetic signals through the whole feature analysis and compares each frame with values
 * computed separately or known from the signal. The analysis slices the samples, takes magnitudes,
 * fills each frame from its own data and the magnitudes before it, then scales onsets over the
 * whole recording. That last pass needs all frames, so a frame computed alone has no onset yet.
 * Silence, empty input, a zero sample rate and a zero frame length cover the edges.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "velmora/spectrum/spectral_measures.hpp"
#include "velmora/spectrum/tonal_features.hpp"
#include "velmora/fft/mel_bands.hpp"

namespace velmora::spectrum {
namespace {

std::vector<float> tone(float hz, std::uint32_t rate, std::size_t n, float amp = 0.5f, std::size_t begin = 0) {
    std::vector<float> x(n, 0.0f);
    for (std::size_t i = begin; i < n; ++i) {
        // The phase counts from begin, so the sine starts at zero and enters without a jump.
        x[i] = amp * std::sin(6.2831855f * hz * static_cast<float>(i - begin) / static_cast<float>(rate));
    }
    return x;
}

TEST(TonalFeatures, FrameFieldsAgreeWithTheSingleMeasures) {
    const fft::FrameParams params{2048, 1024, 22050};
    const FrameExtractor extractor(params);
    auto x = tone(330.0f, 22050, 8000);
    // A repeatable, noise-like ripple puts energy outside the 330 Hz peak, so the compared
    // measures do not rest on one tone alone.
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += 0.1f * std::sin(0.37f * static_cast<float>(i * i % 977));
    const auto frames = tonal::spectral_features(extractor, x);
    ASSERT_TRUE(frames.has_value());
    const auto slices = fft::slice_frames(x, params);
    ASSERT_EQ(frames->size(), slices.size());
    std::vector<float> previous;
    for (std::size_t i = 0; i < slices.size(); ++i) {
        SCOPED_TRACE(i);
        const auto mags = extractor.magnitudes(slices[i].samples);
        ASSERT_TRUE(mags.has_value());
        const TonalFrame& f = (*frames)[i];
        EXPECT_EQ(f.time, slices[i].time);
        EXPECT_EQ(f.rms, rms(slices[i].samples));
        EXPECT_EQ(f.centroid, centroid_hz(*mags, 22050, 2048));
        EXPECT_EQ(f.rolloff, rolloff_hz(*mags, 22050, 2048));
        EXPECT_EQ(f.low_band, low_band_ratio(*mags, 22050, 2048));
        EXPECT_EQ(f.tuning, tuning_offset_cents(*mags, 22050, 2048).value_or(0.0f));
        EXPECT_EQ(f.chroma, chroma::from_spectrum(*mags, 22050, 2048));
        EXPECT_EQ(f.mel, mel::bands(*mags, 22050, 2048));
        // The first frame has no predecessor, so its flux is 0 and not its full magnitude.
        EXPECT_EQ(f.flux, i == 0 ? 0.0f : positive_flux(previous, *mags));
        EXPECT_EQ(f.descriptor[1], std::min(f.rms, 1.0f));
        EXPECT_EQ(f.descriptor[4], f.descriptor[1]);
        // The centroid is scaled by 8000 Hz and capped: 2000 Hz gives 0.25, and anything from 8000
        // Hz up gives 1.
        EXPECT_EQ(f.descriptor[5], std::min(f.centroid / 8000.0f, 1.0f));
        EXPECT_EQ(f.descriptor[8], f.peakiness);
        // The same frame computed on its own, before the onset pass.
        const auto alone = tonal::frame_features(slices[i].time, slices[i].samples, *mags,
                                                 i == 0 ? std::nullopt : std::optional<std::span<const float>>(previous),
                                                 params);
        EXPECT_EQ(alone.chroma, f.chroma);
        EXPECT_EQ(alone.descriptor[9], f.descriptor[9]);
        // Onset stays 0 here because its scale, the largest flux, is known only after all frames
        // are done.
        EXPECT_EQ(alone.onset, 0.0f);
        previous = *mags;
    }
    EXPECT_EQ((*frames)[0].flux, 0.0f);
}

TEST(TonalFeatures, OnsetIsScaledByTheLargestFlux) {
    // Silence, then a tone: the frame where the tone enters has the largest flux.
    const fft::FrameParams params{1024, 512, 22050};
    const auto x = tone(440.0f, 22050, 22050, 0.5f, 11025);
    const auto frames = tonal::spectral_features(FrameExtractor(params), x);
    ASSERT_TRUE(frames.has_value());
    float top = 0.0f;
    for (const auto& f : *frames) {
        EXPECT_GE(f.onset, 0.0f);
        EXPECT_LE(f.onset, 1.0f);
        EXPECT_EQ(f.descriptor[0], f.onset);
        EXPECT_EQ(f.descriptor[3], f.percussive_onset);
        // Tonal frames are damped: peakiness 0.8 with onset 0.5 gives (1 - 0.36) * 0.5 = 0.32.
        EXPECT_FLOAT_EQ(f.percussive_onset, std::clamp((1.0f - 0.45f * f.peakiness) * f.onset, 0.0f, 1.0f));
        top = std::max(top, f.onset);
    }
    // The largest flux divided by itself is exactly 1, so some frame must reach the top of the
    // range.
    EXPECT_EQ(top, 1.0f);
    EXPECT_EQ((*frames)[0].onset, 0.0f);
    // A steady tone late in the recording rises no more.
    EXPECT_LT(frames->back().onset, 0.2f);
}

TEST(TonalFeatures, SilenceGivesZeros) {
    const auto frames = tonal::spectral_features(FrameExtractor({1024, 512, 44100}), std::vector<float>(4000, 0.0f));
    ASSERT_TRUE(frames.has_value());
    // Eight hop starts, 0 to 3584, lie below 4000; counting only whole frames of 1024 would give
    // six.
    ASSERT_EQ(frames->size(), 8u);
    for (const auto& f : *frames) {
        EXPECT_EQ(f.rms, 0.0f);
        EXPECT_EQ(f.peakiness, 0.0f);
        EXPECT_EQ(f.chroma, PitchClassVector{});
        EXPECT_EQ(f.onset, 0.0f);
        EXPECT_EQ(f.rolloff, 0.0f);
    }
    EXPECT_TRUE(tonal::spectral_features(FrameExtractor({1024, 512, 44100}), {})->empty());
}

TEST(TonalFeatures, PureToneIsPeakyOnItsPitchClass) {
    const auto x = tone(440.0f, 44100, 44100);
    const auto frames = tonal::spectral_features(FrameExtractor({8192, 2048, 44100}), x);
    ASSERT_TRUE(frames.has_value());
    // Four hops are 8192 samples, so this frame lies well inside the 44100-sample tone and its
    // edges do not disturb the values.
    const auto& f = (*frames)[4];
    EXPECT_GT(f.chroma[9], 0.9f);
    EXPECT_GT(f.peakiness, 0.85f);
    EXPECT_NEAR(f.tuning, 0.0f, 5.0f);
    // A sine's RMS is its amplitude over the root of 2, about 0.354 here; windowing the samples
    // first would lower it.
    EXPECT_NEAR(f.rms, 0.5f / std::sqrt(2.0f), 0.01f);
}

TEST(TonalFeatures, ZeroSampleRateLeavesSpectralFieldsZero) {
    const auto frames = tonal::spectral_features(FrameExtractor({256, 256, 0}), tone(440.0f, 8000, 600));
    ASSERT_TRUE(frames.has_value());
    for (const auto& f : *frames) {
        EXPECT_EQ(f.time, 0.0f);
        EXPECT_EQ(f.centroid, 0.0f);
        EXPECT_EQ(f.chroma, PitchClassVector{});
        // RMS comes from the samples alone, so it survives a zero rate, while time and frequencies
        // cannot be derived without one.
        EXPECT_GT(f.rms, 0.0f);
    }
}

TEST(TonalFeatures, ErrorText) {
    EXPECT_EQ(message(TonalFeatureError{"FFT failed: x"}), "analysis failed: FFT failed: x");
}

// The constructor ends the process instead of returning an error. GoogleTest runs suites whose
// names end in DeathTest before the others.
TEST(TonalFeaturesDeathTest, ZeroFrameLengthStops) {
    EXPECT_DEATH(FrameExtractor({0, 512, 44100}),
                 "feature extraction requires a nonzero FFT frame size: ZeroFrameSize");
}

}  // namespace
}  // namespace velmora::spectrum
