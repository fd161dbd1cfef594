/*
 * Runs the saturation effect frame by frame at 48 kHz and checks its silence, dry delay, level
 * compensation, harmonic content, reset and allocations. Each test that builds an effect starts
 * from the same default values, overwrites some by index and creates a fresh instance. Level and
 * harmonic measurements drop the start of the run so that the filters have settled, while silence,
 * dry signal and reset are compared exactly.
 */
#include "velmora/fx/distortion/saturation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "fx_probe.hpp"

namespace velmora::fx {
namespace {

constexpr float fs = 48000.0f;

// The tests overwrite these by index: 0 drive in dB, 1 bias, 2 curve blend (1 is the cubic curve),
// 3 low cut, 4 high cut, 5 drive compensation, 7 dry/wet.
Saturation::Values defaults() { return {7, 0, 0.25, 15, 18000, 0.45, 0, 1}; }

// A bias moves the working point of the curve, so silence stays at exactly 0 only if the resulting
// constant is taken out completely, with no residue for the filters to decay.
TEST(Saturation, SilenceStaysExactlySilentForAnyBiasAndCurve) {
    for (const double bias : {-0.65, -0.3, 0.0, 0.1, 0.65})
        for (const double blend : {0.0, 0.25, 1.0})
            for (const double drive : {-12.0, 7.0, 36.0}) {
                auto v = defaults();
                v[0] = drive;
                v[1] = bias;
                v[2] = blend;
                Saturation s = Saturation::create(fs, v);
                for (int i = 0; i < 2000; ++i) {
                    const auto [l, r] = s.process(0.0f, 0.0f);
                    ASSERT_EQ(l, 0.0f);
                    ASSERT_EQ(r, 0.0f);
                }
                EXPECT_TRUE(s.is_idle()) << bias << " " << blend;
            }
}

TEST(Saturation, DryWetZeroIsTheInputDelayed42Frames) {
    auto v = defaults();
    // Strong drive and bias with no wet share: a leak from the wet path would break the exact
    // match. The first input sample must come out at frame 42.
    v[7] = 0.0;
    v[1] = 0.4;
    v[0] = 30.0;
    Saturation s = Saturation::create(fs, v);
    const auto x = probe::noise(2000, 4, 0.9);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const auto [l, r] = s.process(static_cast<float>(x[i]), static_cast<float>(-x[i]));
        ASSERT_EQ(l, i >= 42 ? static_cast<float>(x[i - 42]) : 0.0f) << i;
        ASSERT_EQ(r, i >= 42 ? static_cast<float>(-x[i - 42]) : 0.0f) << i;
    }
}

// Drops the first 300 ms and takes the peak of the left output over the remaining 200 ms. A 1 kHz
// sine has 48 samples per cycle, so its crest falls on a sample and an amplitude of 0.1 reads as
// −20 dB.
double settled_level_db(Saturation& s, double hz, double amplitude) {
    double peak = 0.0;
    for (int i = 0; i < 24000; ++i) {
        const auto x = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * i / fs));
        const float y = s.process(x, x).first;
        if (i > 14400) peak = std::max(peak, static_cast<double>(std::fabs(y)));
    }
    return probe::db(peak);
}

// Full compensation takes the drive back off the output: a −20 dBFS sine keeps its level while
// the curve is still nearly linear for it (up to 9 dB of drive); a negative drive is never
// compensated.
TEST(Saturation, DriveCompensationHoldsTheLevelOfAQuietSine) {
    for (const double drive : {0.0, 3.0, 6.0, 9.0}) {
        auto v = defaults();
        v[0] = drive;
        v[5] = 1.0;
        Saturation s = Saturation::create(fs, v);
        EXPECT_NEAR(settled_level_db(s, 1000.0, 0.1), -20.0, 0.5) << drive << " dB";
    }
    auto v = defaults();
    v[0] = 12.0;
    v[5] = 0.5;
    // Half of 12 dB is taken back, so the gain is −6 dB, about 0.501.
    EXPECT_FLOAT_EQ(Saturation::create(fs, v).output_gain, static_cast<float>(std::pow(10.0, -6.0 / 20.0)));
    v[0] = -12.0;
    v[5] = 1.0;
    EXPECT_FLOAT_EQ(Saturation::create(fs, v).output_gain, 1.0f);
}

// k − k³/3 on A·sin: the third harmonic over the fundamental is (A³/12) / (A − A³/4).
TEST(Saturation, CubicCurveThirdHarmonicMatchesTheAnalyticValue) {
    for (const double amplitude : {0.3, 0.5, 0.8}) {
        auto v = defaults();
        // Drive, low cut and compensation are off, so the cubic curve is the only source of
        // harmonics.
        v[0] = 0.0;
        v[2] = 1.0;
        v[3] = 0.0;
        v[4] = 24000.0;
        v[5] = 0.0;
        Saturation s = Saturation::create(fs, v);
        std::vector<double> y;
        for (int i = 0; i < 4800 + 480; ++i) {
            const auto x = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * i / fs));
            const float out = s.process(x, x).first;
            // The 4800 frames kept are exactly 100 cycles of 1 kHz, which puts the fundamental at
            // bin 100 in the call below.
            if (i >= 480) y.push_back(out);
        }
        const auto h = probe::harmonics(y, 100, 5);
        const double a = amplitude;
        // The wet one-pole high cut at fs/2 tilts the two components slightly.
        const double c = s.high_cut;
        // Magnitude of y[n] = c·x[n] + (1 − c)·y[n−1] at the given frequency.
        auto one_pole = [&](double hz) {
            const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * hz / fs);
            return std::abs(c / (1.0 - (1.0 - c) * z));
        };
        const double analytic = probe::db((a * a * a / 12.0) / (a - a * a * a / 4.0) * one_pole(3000.0) / one_pole(1000.0));
        // harmonics[1] is the third harmonic, as the list begins at the second. For an amplitude
        // of 0.5 the curve alone gives 0.01042 / 0.46875 = 0.0222, about −33.1 dB.
        EXPECT_NEAR(probe::db(h.harmonics[1] / h.fundamental), analytic, 0.2) << amplitude;
    }
}

TEST(Saturation, CurvesLimitToTwoThirdsAndOne) {
    // The cubic peaks at k = 1 with 1 − 1/3, so larger inputs must be held there: unheld, 50 would
    // give about −41617.
    EXPECT_FLOAT_EQ(Saturation::curve(50.0f, 1.0f), 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(Saturation::curve(-50.0f, 1.0f), -2.0f / 3.0f);
    EXPECT_NEAR(Saturation::curve(1000.0f, 0.0f), 1.0f, 1e-6f);
    EXPECT_EQ(Saturation::curve(0.0f, 0.5f), 0.0f);
}

TEST(Saturation, LowCutOffHoldsItsStateAtZeroAndResetClearsEverything) {
    auto v = defaults();
    v[3] = 0.0;
    Saturation s = Saturation::create(fs, v);
    for (int i = 0; i < 480; ++i) s.process(0.5f, -0.5f);
    EXPECT_EQ(s.channels[0].low_cut_state, 0.0f);
    EXPECT_FALSE(s.is_idle());
    s.reset();
    EXPECT_TRUE(s.is_idle());
    EXPECT_EQ(s.dry_index, 0u);
    // After reset the node runs as a freshly built one.
    Saturation fresh = Saturation::create(fs, v);
    const auto x = probe::noise(960, 6, 0.8);
    // Compares both channels exactly, so state that survived the reset would show as soon as it
    // reached the output.
    for (const double d : x) ASSERT_EQ(s.process(static_cast<float>(d), 0.1f), fresh.process(static_cast<float>(d), 0.1f));
    v[3] = 200.0;
    s.update_parameters(v);
    EXPECT_GT(s.low_cut, 0.0f);
}

TEST(Saturation, NoAllocationInProcessUpdateAndReset) {
    auto v = defaults();
    Saturation s = Saturation::create(fs, v);
    const auto count = probe::allocations_during([&] {
        for (int n = 0; n < 4800; ++n) {
            s.process(std::sin(float(n) * 0.01f), 0.25f);
            // Retunes drive, bias and high cut every 64 frames, so the coefficient updates are
            // counted along with the processing.
            if (n % 64 == 0) {
                v[0] = double(n % 36);
                v[1] = 0.001 * (n % 600);
                v[4] = 2000.0 + n;
                s.update_parameters(v);
            }
        }
        s.reset();
    });
    EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace velmora::fx
