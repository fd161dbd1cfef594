/*
 * Checks the spectrum measures on hand-built magnitude arrays, so that each expected value can be
 * worked out on paper. Several tests pass a frame length equal to the sample rate, which puts bin
 * k at exactly k Hz. They fill one array step by step, so later expectations depend on the bins
 * set before.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "velmora/spectrum/spectral_measures.hpp"

namespace velmora::spectrum {
namespace {

TEST(PitchClassVector, Normalisation) {
    // An all-zero vector has no sum to divide by and must come back as zeros, not NaN.
    EXPECT_EQ(PitchClassVector{}.normalized(), PitchClassVector{});
    PitchClassVector cb;
    cb[0] = 1.0f;
    cb[11] = 1.0f;
    const auto n = cb.normalized();
    EXPECT_EQ(n[0], 0.5f);
    EXPECT_EQ(n[11], 0.5f);
    EXPECT_EQ(n[5], 0.0f);
    PitchClassVector tiny;
    tiny[3] = 1e-7f;  // below 2^-23: left as it is
    EXPECT_EQ(tiny.normalized(), tiny);
}

// Spectrum with 1 Hz bins: frame length = sample rate.
std::vector<float> one_hz_bins(std::size_t bins) { return std::vector<float>(bins, 0.0f); }

TEST(Chroma, BandEdgesAndBinZero) {
    auto m = one_hz_bins(8001);
    m[0] = 100.0f;
    EXPECT_EQ(chroma::from_spectrum(m, 16000, 16000), PitchClassVector{});
    m[5001] = 1.0f;
    EXPECT_EQ(chroma::from_spectrum(m, 16000, 16000), PitchClassVector{});
    m[5000] = 1.0f;  // 5000 Hz is nearest to D#8 (MIDI 111)
    const auto c = chroma::from_spectrum(m, 16000, 16000);
    // Bins 0 and 5001 are still set here, so exactly 1 for one class shows that neither entered
    // the sum.
    EXPECT_EQ(c[3], 1.0f);
    m[19] = 5.0f;  // below 20 Hz
    EXPECT_EQ(chroma::from_spectrum(m, 16000, 16000), c);
}

TEST(Chroma, SineAt440PutsItsWeightOnA) {
    const std::uint32_t rate = 44100;
    const std::size_t n = 8192;
    // Magnitude spectrum of a Hann-windowed 440 Hz sine, built directly: the peak and its two
    // neighbours (the Hann main lobe).
    auto m = one_hz_bins(n / 2 + 1);
    const float bin = 440.0f * static_cast<float>(n) / static_cast<float>(rate);  // 81.7
    for (int k = 78; k <= 86; ++k) {
        const float d = static_cast<float>(k) - bin;
        // Only bins 80 to 83, about 431 to 447 Hz, lie within two bins of 81.7, and max cuts the
        // rest to zero; all four round to A4, class 9.
        m[static_cast<std::size_t>(k)] = std::max(0.0f, 1.0f - d * d / 4.0f);
    }
    const auto c = chroma::from_spectrum(m, rate, n);
    EXPECT_GT(c[9], 0.9f);
    const auto tuning = tuning_offset_cents(m, rate, n);
    ASSERT_TRUE(tuning.has_value());
    EXPECT_NEAR(*tuning, 0.0f, 5.0f);
}

TEST(TuningOffset, DetunedSpectrumAndEmptyCases) {
    auto m = one_hz_bins(4001);
    EXPECT_FALSE(tuning_offset_cents(m, 8000, 8000).has_value());
    m[49] = 1.0f;  // outside 50..5000
    EXPECT_FALSE(tuning_offset_cents(m, 8000, 8000).has_value());
    m[453] = 1.0f;  // 453 Hz is about +50.5 cents above A4, clamped... or -49.5 from A#4
    const auto t = tuning_offset_cents(m, 8000, 8000);
    ASSERT_TRUE(t.has_value());
    // p is about 69.504 and rounds to 70, so the expected offset is about -49.6 cents, measured
    // from A#4.
    const float p = 12.0f * std::log2(453.0f / 440.0f) + 69.0f;
    EXPECT_FLOAT_EQ(*t, (p - std::round(p)) * 100.0f);
    EXPECT_FALSE(tuning_offset_cents(m, 0, 8000).has_value());
    EXPECT_FALSE(tuning_offset_cents({}, 8000, 8000).has_value());
}

TEST(SpectralMeasures, RolloffCentroidLowBand) {
    auto m = one_hz_bins(1001);
    EXPECT_EQ(rolloff_hz(m, 2000, 2000), 0.0f);
    EXPECT_EQ(centroid_hz(m, 2000, 2000), 0.0f);
    EXPECT_EQ(low_band_ratio(m, 2000, 2000), 0.0f);
    m[300] = 2.0f;
    EXPECT_EQ(rolloff_hz(m, 2000, 2000), 300.0f);
    EXPECT_EQ(centroid_hz(m, 2000, 2000), 300.0f);
    EXPECT_EQ(low_band_ratio(m, 2000, 2000), 0.0f);
    m[100] = 2.0f;  // half of the power in the low band
    EXPECT_EQ(low_band_ratio(m, 2000, 2000), 0.5f);
    EXPECT_EQ(centroid_hz(m, 2000, 2000), 200.0f);
    EXPECT_EQ(rolloff_hz(m, 2000, 2000), 300.0f);
    // At 100 Hz the running power is exactly half of the total, and reaching the fraction is
    // enough to stop there.
    EXPECT_EQ(rolloff_hz(m, 2000, 2000, 0.5f), 100.0f);
    EXPECT_EQ(rolloff_hz(m, 0, 2000), 0.0f);
}

TEST(SpectralMeasures, FluxAndRms) {
    const std::vector<float> a{1, 2, 3}, b{2, 1, 3, 9};
    // Index 0 rises by 1, index 1 falls and counts as nothing, index 2 stays; the 9 has no partner
    // in a and is left out.
    EXPECT_FLOAT_EQ(positive_flux(a, b), 1.0f / 3.0f);
    EXPECT_EQ(positive_flux({}, b), 0.0f);
    EXPECT_EQ(rms({}), 0.0f);
    EXPECT_FLOAT_EQ(rms(std::vector<float>{3, -3, 3, -3}), 3.0f);
}

}  // namespace
}  // namespace velmora::spectrum
