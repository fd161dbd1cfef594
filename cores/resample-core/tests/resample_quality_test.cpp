/*
 * Measures what the sample-rate converter does to test signals and checks the results against
 * limits in dB, frames or level. Each test builds a mono signal, sends it through `convert`, then
 * reduces the output to one figure: a fitted sine for gain and distortion, an RMS level for
 * rejected tones, a peak position for timing. The sine measurements ignore 2000 frames at each
 * end, where the tone's abrupt start and stop would disturb the result.
 */
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/resample/finite.hpp"

namespace velmora::resample {
namespace {

std::vector<float> sine(double freq, std::uint32_t rate, std::size_t frames, double amplitude) {
    std::vector<float> v(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        v[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / rate));
    }
    return v;
}

// Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value. A failed
// conversion is recorded and yields an empty vector.
std::vector<float> convert(const std::vector<float>& x, std::uint32_t from, std::uint32_t to) {
    auto r = finite::resample(SampleView{x, 1, false, from}, to);
    EXPECT_TRUE(r);
    return r ? r->samples : std::vector<float>{};
}

struct SineFit {
    double amplitude;
    double residual_rms;
};

// Least-squares fit of a sine at `freq` (plus an offset) to y[skip .. size − skip).
SineFit fit_sine(const std::vector<float>& y, double freq, std::uint32_t rate, std::size_t skip) {
    double ss = 0, sc = 0, cc = 0, s1 = 0, c1 = 0, n = 0, ys = 0, yc = 0, y1 = 0;
    // Written as `i + skip < size` because `size - skip` is unsigned and would wrap for an output
    // shorter than `skip`. If no frame qualifies, `n` stays 0 and the results become NaN, which
    // fails the comparisons in the tests.
    for (std::size_t i = skip; i + skip < y.size(); ++i) {
        const double w = 2.0 * std::numbers::pi * freq * static_cast<double>(i) / rate;
        const double s = std::sin(w), c = std::cos(w);
        ss += s * s; sc += s * c; cc += c * c; s1 += s; c1 += c; n += 1;
        ys += y[i] * s; yc += y[i] * c; y1 += y[i];
    }
    // Solve the 3 × 3 normal equations by Cramer's rule.
    const double m[3][3] = {{ss, sc, s1}, {sc, cc, c1}, {s1, c1, n}};
    const double b[3] = {ys, yc, y1};
    auto det = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double d = det(m);
    double coef[3];
    for (int k = 0; k < 3; ++k) {
        double a[3][3];
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                a[i][j] = j == k ? b[i] : m[i][j];
            }
        }
        // Replacing column k with the right-hand side gives the k-th unknown: sine part, cosine
        // part, offset. Solving for all three together means the window need not hold whole
        // periods, as with 20 Hz, where 44000 frames at 48 kHz are about 18.3 periods.
        coef[k] = det(a) / d;
    }
    double err = 0;
    for (std::size_t i = skip; i + skip < y.size(); ++i) {
        const double w = 2.0 * std::numbers::pi * freq * static_cast<double>(i) / rate;
        const double e = y[i] - (coef[0] * std::sin(w) + coef[1] * std::cos(w) + coef[2]);
        err += e * e;
    }
    // The hypotenuse makes the amplitude independent of phase, so a constant delay does not alter
    // it. The residual holds whatever is neither the tone nor the offset.
    return {std::hypot(coef[0], coef[1]), std::sqrt(err / n)};
}

double rms(const std::vector<float>& y, std::size_t skip) {
    double sum = 0, n = 0;
    for (std::size_t i = skip; i + skip < y.size(); ++i) {
        sum += static_cast<double>(y[i]) * y[i];
        n += 1;
    }
    return std::sqrt(sum / n);
}

double db(double ratio) { return 20.0 * std::log10(ratio); }

TEST(ResampleQuality, OneKilohertzThroughUpsamplingHasLowThdPlusNoise) {
    const std::vector<float> y = convert(sine(1000.0, 44100, 44100, 0.5), 44100, 48000);
    const SineFit fit = fit_sine(y, 1000.0, 48000, 2000);
    // Dividing the amplitude by the square root of 2 gives the tone's RMS, so both sides of the
    // ratio are RMS values. The limit of -100 dB is a ratio of 1e-5.
    const double thdn_db = db(fit.residual_rms / (fit.amplitude / std::sqrt(2.0)));
    std::printf("THD+N of 1 kHz, 44.1 -> 48 kHz: %.1f dB\n", thdn_db);
    EXPECT_LE(thdn_db, -100.0);
    EXPECT_NEAR(fit.amplitude, 0.5, 0.5 * 0.0116);   // within 0.1 dB
}

TEST(ResampleQuality, PassbandIsFlatFrom20HzTo18kHz) {
    const double freqs[] = {20, 50, 100, 440, 1000, 3000, 6000, 10000, 14000, 16000, 17000, 18000};
    const std::uint32_t pairs[][2] = {{44100, 48000}, {48000, 44100}};
    for (const auto& pair : pairs) {
        double worst = 0;
        for (double f : freqs) {
            // Passing the rate as the frame count makes each input one second long.
            const std::vector<float> y = convert(sine(f, pair[0], pair[0], 0.5), pair[0], pair[1]);
            const double gain_db = db(fit_sine(y, f, pair[1], 2000).amplitude / 0.5);
            worst = std::max(worst, std::abs(gain_db));
            EXPECT_NEAR(gain_db, 0.0, 0.1) << f << " Hz, " << pair[0] << " -> " << pair[1];
        }
        std::printf("passband 20 Hz - 18 kHz, %u -> %u: within +-%.4f dB\n", pair[0], pair[1], worst);
    }
}

TEST(ResampleQuality, ToneAboveTheOutputNyquistIsRemoved) {
    struct Case {
        double freq;
        std::uint32_t from;
        std::uint32_t to;
        double limit_db;
    };
    const Case cases[] = {
        {23000, 48000, 44100, -80.0},
        {22500, 48000, 44100, -80.0},
        {12000, 44100, 22050, -80.0},   // the analysis signal
        {30000, 96000, 44100, -80.0},
    };
    for (const Case& c : cases) {
        const std::vector<float> x = sine(c.freq, c.from, c.from, 0.5);
        const std::vector<float> y = convert(x, c.from, c.to);
        // RMS is used instead of a fit because a badly filtered tone returns at another frequency:
        // 23000 Hz sampled at 44100 Hz folds to 21100 Hz. The limit of -80 dB is a ratio of 1e-4.
        const double level_db = db(rms(y, 2000) / rms(x, 2000));
        std::printf("%.0f Hz, %u -> %u: %.1f dB\n", c.freq, c.from, c.to, level_db);
        EXPECT_LE(level_db, c.limit_db) << c.freq << " Hz";
    }
}

TEST(ResampleQuality, ImpulseComesOutAtItsOwnTime) {
    struct Case {
        std::uint32_t from;
        std::uint32_t to;
        std::size_t at;         // input frame of the impulse
        std::size_t expected;   // output frame at the same time
    };
    // Each pair names the same instant, so the peak falls exactly on an output frame: 441 / 44100
    // and 480 / 48000 are both 10 ms.
    const Case cases[] = {{44100, 48000, 441, 480}, {48000, 44100, 480, 441}, {44100, 22050, 300, 150},
                          {22050, 44100, 0, 0},     {8000, 48000, 1000, 6000}};
    for (const Case& c : cases) {
        std::vector<float> x(4000, 0.0f);
        x[c.at] = 1.0f;
        const std::vector<float> y = convert(x, c.from, c.to);
        std::size_t peak = 0;
        for (std::size_t i = 1; i < y.size(); ++i) {
            if (std::abs(y[i]) > std::abs(y[peak])) {
                peak = i;
            }
        }
        EXPECT_EQ(peak, c.expected) << c.from << " -> " << c.to;
        // Symmetric about the peak: the kernel is even.
        for (std::size_t k = 1; k < 20 && k <= c.expected; ++k) {
            EXPECT_NEAR(y[c.expected - k], y[c.expected + k], 1e-6) << k;
        }
    }
}

TEST(ResampleQuality, ConstantSignalKeepsItsLevel) {
    const std::vector<float> x(20000, 0.5f);
    for (std::uint32_t to : {48000u, 22050u, 8000u}) {
        const std::vector<float> y = convert(x, 44100, to);
        // Away from the edges (the signal starts and stops with a step).
        for (std::size_t i = y.size() / 4; i < 3 * y.size() / 4; ++i) {
            ASSERT_NEAR(y[i], 0.5, 0.5 * 1e-4) << to << " frame " << i;
        }
    }
}

}  // namespace
}  // namespace velmora::resample
