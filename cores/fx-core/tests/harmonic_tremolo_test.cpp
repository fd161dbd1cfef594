#include "velmora/fx/modulation/harmonic_tremolo.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "fx_probe.hpp"

namespace velmora::fx {
namespace {

constexpr float fs = 48000.0f;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// A plain cosine LFO straight onto the band gains: no optical smoothing, no pick protection.
HarmonicTremolo::Values plain(double beats = 0.0) {
    return {3.2, 1.0, 1.0, 1.0, beats, 0.0, 0.5, 0.0, 180.0, 52.0, 180.0, 0.0, 0.0, 0.0, 0.0, -40.0, 95.0};
}

// The LFO rate seen in the output of a constant input: its low band is the whole signal, so the
// output is 0.5 + 0.5·cos; rising crossings of 0.5, interpolated, give the period.
double measured_rate(HarmonicTremolo& t, double tempo, double seconds) {
    const auto frames = static_cast<std::size_t>(seconds * fs);
    std::vector<double> crossings;
    double previous = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double y = t.process(1.0f, 1.0f, tempo).first - 0.5;
        if (i > 4800 && previous < 0.0 && y >= 0.0)
            crossings.push_back(static_cast<double>(i) - 1.0 + previous / (previous - y));
        previous = y;
    }
    if (crossings.size() < 3) return 0.0;
    return static_cast<double>(crossings.size() - 1) * fs / (crossings.back() - crossings.front());
}

// Tempi 0 and −1 clamp to 20 BPM and +∞ to 480; NaN counts as 120, since a NaN phase would stay
// NaN until the next reset.
TEST(HarmonicTremolo, MeasuredRateFollowsTheTempoWithItsClampAndTheNanRule) {
    struct Case {
        double beats, tempo, hz;
    };
    const Case cases[] = {
        {1.0, 120.0, 2.0},          // 1/4
        {0.25, 600.0, 32.0},        // 1/16 at 480
        {0.25, 0.0, 20.0 / 15.0},   // at 20
        {0.25, -1.0, 20.0 / 15.0},  // at 20
        {0.25, nan, 8.0},           // at 120
        {0.25, inf, 32.0},          // at 480
        {0.75, 90.0, 2.0},          // 1/8D
        {0.0, 120.0, 3.2},          // free rate
    };
    for (const Case& c : cases) {
        HarmonicTremolo t = HarmonicTremolo::create(fs, plain(c.beats));
        EXPECT_EQ(t.rate_hz(c.tempo), c.hz);
        const double hz = measured_rate(t, c.tempo, 6.0);
        EXPECT_NEAR(hz / c.hz, 1.0, 1e-3) << c.beats << " beats at " << c.tempo;
        EXPECT_TRUE(std::isfinite(t.lfo_phase));
    }
}

TEST(HarmonicTremolo, BandGainsSwingBetweenTheirBounds) {
    // Low trim −3 dB, high trim +1.5, wet +2; shaped and skewed; default protection, so the first
    // frames' pick lifts the floor for a while.
    auto v = plain(1.0);
    v[1] = 0.64;
    v[2] = 0.76;
    v[11] = -3.0;
    v[12] = 1.5;
    v[13] = 2.0;
    v[14] = 0.35;
    v[5] = 0.18;
    v[6] = 0.3;
    struct Band {
        const char* name;
        double depth, trim_db;
        bool nyquist;  // a Nyquist-rate input is all high band, a constant all low band
    };
    for (const Band b : {Band{"low", 0.64, -1.0, false}, Band{"high", 0.76, 3.5, true}}) {
        HarmonicTremolo t = HarmonicTremolo::create(fs, v);
        const double trim = std::pow(10.0, b.trim_db / 20.0);
        double lo = 10.0, hi = 0.0;
        for (int i = 0; i < 96000; ++i) {
            const float x = b.nyquist && i % 2 ? -1.0f : 1.0f;
            const double y = std::fabs(t.process(x, x, 120.0).first);
            if (i < 2400) continue;
            lo = std::min(lo, y);
            hi = std::max(hi, y);
            ASSERT_GE(y, (1.0 - b.depth) * trim - 2e-3) << b.name << " " << i;
            ASSERT_LE(y, trim + 2e-3) << b.name << " " << i;
        }
        EXPECT_NEAR(lo, (1.0 - b.depth) * trim, 5e-3) << b.name;
        EXPECT_NEAR(hi, trim, 5e-3) << b.name;
    }
}

TEST(HarmonicTremolo, LfoShapes) {
    for (double x = 0.0; x < 1.0; x += 0.0625) {
        const auto plain_cos = HarmonicTremolo::lfo_values(x, 0.5, 0.0, {0.0, 0.5, 0.25, 0.75});
        const auto square = HarmonicTremolo::lfo_values(x, 0.5, 1.0, {0.0, 0.0, 0.0, 0.0});
        const double c = std::cos(2.0 * std::numbers::pi * x);
        EXPECT_NEAR(plain_cos[0], c, 1e-12);
        EXPECT_NEAR(plain_cos[1], -c, 1e-12) << "half a cycle apart";
        EXPECT_NEAR(square[0], 7.0 * c / (1.0 + 6.0 * std::fabs(c)), 1e-12);
    }
    // Symmetry 0.25 reaches the trough a quarter of the way through the cycle.
    EXPECT_NEAR(HarmonicTremolo::lfo_values(0.25, 0.25, 0.0, {0, 0, 0, 0})[0], -1.0, 1e-12);
}

TEST(HarmonicTremolo, MixZeroIsBitExact) {
    auto v = plain(0.5);
    v[3] = 0.0;
    HarmonicTremolo t = HarmonicTremolo::create(fs, v);
    const auto noise = probe::noise(9600, 21);
    for (std::size_t i = 0; i < noise.size(); ++i) {
        const auto x = static_cast<float>(noise[i]);
        const auto [l, r] = t.process(x, -0.5f * x, 120.0);
        ASSERT_EQ(l, x);
        ASSERT_EQ(r, -0.5f * x);
    }
    EXPECT_FALSE(t.is_idle()) << "the crossover still runs";
}

TEST(HarmonicTremolo, ProcessUpdateAndResetDoNotAllocate) {
    HarmonicTremolo t = HarmonicTremolo::create(fs, plain(0.5));
    auto v = plain(0.25);
    v[7] = 20.0;
    v[14] = 1.0;
    const auto count = probe::allocations_during([&] {
        for (int i = 0; i < 4800; ++i) t.process(0.5f, -0.25f, 120.0);
        t.update_parameters(v);
        for (int i = 0; i < 4800; ++i) t.process(0.5f, -0.25f, 140.0);
        t.reset();
    });
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(t.is_idle());
    EXPECT_EQ(t.lfo_phase, 0.0);
}

}  // namespace
}  // namespace velmora::fx
