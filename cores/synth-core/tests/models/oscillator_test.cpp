/*
 * Pulls samples one at a time from a single- and a double-precision oscillator and compares them
 * with closed-form values, a naive wave, a 64-bit reference and each other. A sample call returns
 * the wave and also advances the phase, so tests that need the phase of a sample read it
 * beforehand. The folding test sends whole signals through a windowed FFT and sums the energy
 * lying off the harmonics. One further test covers the clamping of wavefolder settings and renders
 * nothing.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/fft/prepared_fft.hpp"
#include "velmora/synth/instruments/oscillator.hpp"

namespace velmora::synth {
namespace {

constexpr double pi = std::numbers::pi;

TEST(Oscillator, FrequencyClampAndShapeBytes) {
    OscillatorFrequency o;
    o.rate = 48000.0f;
    // The ceiling is 0.45 of the rate, so 30000 Hz becomes 0.45 * 48000 = 21600 Hz.
    o.set_hz_clamped(30000.0f);
    EXPECT_FLOAT_EQ(o.increment * o.rate, 21600.0f);
    // A frequency that is not a number becomes 440 Hz; the earlier 21600 Hz is not kept.
    o.set_hz_clamped(std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(o.increment * o.rate, 440.0f);

    // At a quarter cycle, far from every edge: each byte's wave.
    const struct {
        std::uint8_t shape;
        float expected;
    } cases[] = {{0, 1.0f}, {4, 1.0f}, {200, 1.0f}, {1, -0.5f}, {2, 1.0f}};
    // At phase 0.25 the saw is 2 * 0.25 - 1 = -0.5, while the sine and the high half of the pulse
    // are both 1. At 100 Hz a cycle lasts 480 samples, so the nearest edge is about 120 samples
    // away and no step correction reaches this value.
    for (const auto& c : cases) {
        OscillatorFrequency w;
        w.rate = 48000.0f;
        w.set_hz_clamped(100.0f);
        w.shape = c.shape;
        w.phase = 0.25f;
        EXPECT_NEAR(BandlimitedWave::sample(w), c.expected, 1e-5f) << int(c.shape);
    }
}

TEST(Oscillator, SwitchingToTriangleContinuesWithoutAStep) {
    OscillatorFrequency o;
    o.rate = 48000.0f;
    o.set_hz_clamped(220.0f);
    // 1000 samples at 220 Hz are 4.58 cycles, so the switch happens mid-cycle, near phase 0.58,
    // where a triangle restarted from zero would miss its ideal value of about 0.67.
    for (int i = 0; i < 1000; ++i) BandlimitedWave::sample(o);
    const float phase = o.phase;
    o.set_shape(OscillatorFrequency::Triangle);
    const float first = BandlimitedWave::sample(o);
    const float ideal = 1.0f - 4.0f * std::abs(phase - 0.5f);
    // A unit triangle moves 4 per cycle, so this allows two samples of travel, about 0.037 here.
    EXPECT_NEAR(first, ideal, 8.0f * o.increment);
}

// Energy of a 2^16-frame Hann spectrum below `band_limit` and away from the harmonics of f:
// what folded back.
double folded_energy(const std::vector<double>& signal, double f, double rate, double band_limit = 1e9) {
    const std::size_t n = signal.size();
    std::vector<float> re(n), im(n, 0.0f);
    // Without the window, leakage from strong harmonics would spread over many bins and be counted
    // as folding.
    for (std::size_t i = 0; i < n; ++i) re[i] = static_cast<float>(signal[i] * (0.5 - 0.5 * std::cos(2.0 * pi * double(i) / double(n))));
    fft::PreparedFft fft(n);
    fft::FftProgress progress;
    fft.process(re, im, progress, std::numeric_limits<std::uint64_t>::max());
    const double bin_hz = rate / double(n);
    double folded = 0.0;
    // Bin 0 is the mean, and the upper half of a real signal's spectrum only mirrors the lower.
    for (std::size_t k = 1; k < n / 2; ++k) {
        const double hz = double(k) * bin_hz;
        // At f = 1000 Hz and 44100 Hz the 45th harmonic folds to 45000 - 44100 = 900 Hz. That is
        // 100 Hz from the nearest multiple, far beyond the guard of 4 bins (2.7 Hz), so it counts.
        const double nearest = std::round(hz / f) * f;
        if (hz < band_limit && std::abs(hz - nearest) > 4.0 * bin_hz) folded += double(re[k]) * re[k] + double(im[k]) * im[k];
    }
    return folded;
}

// The textbook two-sample polynomial step correction in 64 bits.
double reference_blep(double t, double dt) {
    if (t < dt) {
        t /= dt;
        return t + t - t * t - 1.0;
    }
    if (t > 1.0 - dt) {
        t = (t - 1.0) / dt;
        return t * t + t + t + 1.0;
    }
    return 0.0;
}

TEST(Oscillator, FoldsFarLessThanANaiveWaveAndNoMoreThanTheReference) {
    const double rate = 44100.0;
    const std::size_t n = 1u << 16;
    for (std::uint8_t shape : {std::uint8_t{1}, std::uint8_t{2}}) {
        for (double f : {1000.0, 2500.0, 5000.0, 10000.0}) {
            SCOPED_TRACE(::testing::Message() << (shape == 1 ? "saw " : "pulse ") << f);
            OscillatorFrequency o;
            o.rate = static_cast<float>(rate);
            o.shape = shape;
            o.set_hz_clamped(static_cast<float>(f));
            std::vector<double> ours(n), naive(n), reference(n);
            double t = 0.0;
            const double dt = f / rate;
            for (std::size_t i = 0; i < n; ++i) {
                ours[i] = BandlimitedWave::sample(o);
                const double square = (t < 0.5 ? 1.0 : -1.0);
                // The phase half a cycle on wraps where t passes 0.5, which places the correction
                // for the pulse's falling edge there.
                const double u = t < 0.5 ? t + 0.5 : t - 0.5;
                naive[i] = shape == 1 ? 2.0 * t - 1.0 : square;
                // The saw drops by 2 at the wrap, so its correction is subtracted; the pulse rises
                // at 0 and falls at 0.5, hence one of each sign.
                reference[i] = shape == 1 ? 2.0 * t - 1.0 - reference_blep(t, dt)
                                          : square + reference_blep(t, dt) - reference_blep(u, dt);
                t += dt;
                if (t >= 1.0) t -= 1.0;
            }
            // Below 10 kHz, where folding is heard; over the whole band a two-sample correction
            // removes only 14 to 21 dB, the reference no more than this one.
            const double audible = 10000.0;
            const double mine = folded_energy(ours, f, rate, audible);
            // The ratio is of energies, so -20 dB means less than a hundredth of the naive wave's
            // folding.
            EXPECT_LT(10.0 * std::log10(mine / folded_energy(naive, f, rate, audible)), -20.0);
            EXPECT_LT(10.0 * std::log10(mine / folded_energy(reference, f, rate, audible)), 0.1);
            EXPECT_LT(10.0 * std::log10(folded_energy(ours, f, rate) / folded_energy(reference, f, rate)), 0.1);
        }
    }
}

TEST(Wavefolder, SettingsClamps) {
    WavefolderSettings s{40.0f, -12.0f, 0.0f, 0.5f, 1.0f, 0.0f};
    const WavefolderSettings clean = WavefolderSettings::sanitize(s);
    EXPECT_EQ(clean.fold_drive, 32.0f);
    EXPECT_EQ(clean.input_bias, -8.0f);
    EXPECT_EQ(clean.fold_threshold, 0.01f);
    // Not a number gives the fallback 2, not either end of the range.
    s.fold_drive = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(WavefolderSettings::sanitize(s).fold_drive, 2.0f);
}

}  // namespace
}  // namespace velmora::synth

namespace velmora::synth {
namespace {

TEST(PreciseOscillator, ShapesFollowTheSinglePrecisionKernelAndTheSine) {
    for (std::uint8_t shape : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{3}}) {
        SCOPED_TRACE(int(shape));
        PreciseOscillator precise;
        precise.shape = shape;
        precise.pulse_width = 0.3;
        precise.set_frequency(1234.5, 48000.0);
        OscillatorFrequency single;
        single.rate = 48000.0f;
        single.shape = shape;
        single.pulse_width = 0.3f;
        single.set_hz_clamped(1234.5f);
        for (int i = 0; i < 20000; ++i) {
            // Read before render() moves the phase on, so the sine is checked at the phase this
            // sample used.
            const double phi = precise.phase.fraction();
            const double a = precise.render();
            const float b = BandlimitedWave::sample(single);
            if (shape == 0) {
                ASSERT_NEAR(a, std::sin(2.0 * pi * phi), 1e-12) << i;
            }
            // The single-precision phase drifts slowly from the exact one; the shapes agree.
            if (i < 2000) {
                // Beside a jump the corrected wave covers most of its height within two samples,
                // so a tiny phase difference shows as a much larger difference in value.
                ASSERT_NEAR(a, b, shape == 3 ? 2e-3 : 2e-2) << i;
            }
            ASSERT_LE(std::abs(a), 2.0);
        }
    }
}

}  // namespace
}  // namespace velmora::synth
