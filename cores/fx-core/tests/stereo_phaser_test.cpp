/*
 * Tests the phaser on two levels: a single StereoPhaserChannel fed with hand-made frame values and
 * tap weights, and the whole StereoPhaser built from sixteen values. In the latter a design step
 * sets the all-pass coefficients every 12 frames and k glides between designs, while tap weights
 * fade after a stage change. The tests read sections, weights and lfo_phase after process calls,
 * and compare the notches of a measured impulse response with the phase computed from those same
 * coefficients.
 */
#include "velmora/fx/modulation/stereo_phaser.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "fx_probe.hpp"

namespace velmora::fx {
namespace {

constexpr float fs = 48000.0f;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Returned as a fresh copy that each test changes by index: 1 is the sweep, 2 the feedback, 3 the
// mix, 4 the stage choice, 5 the centre in Hz and 7 the cycle in beats, where 0 selects the free
// rate of index 0.
StereoPhaser::Values defaults() {
    return {0.45, 0.65, 0.35, 0.5, 1, 870, 0.18, 0, 0.45, 78, 0, 6400, 0, 0, 0, 165};
}

TEST(StereoPhaserChannel, ZeroCoefficientsAreATwelveSampleDelay) {
    // With k = 0 the all-pass (k + z⁻¹)/(1 + k·z⁻¹) shrinks to z⁻¹, a delay of one sample. Twelve
    // sections in a row therefore return x[0] at frame 12, exactly, and the last weight picks the
    // tap behind the twelfth.
    StereoPhaserChannel c;
    const PhaserFrameValues frame{0.0, 1.0, 1.0, 0.0f, 1.0f};
    const PhaserTapWeights last{0.0, 0.0, 0.0, 1.0};
    const auto x = probe::noise(200, 2, 0.9);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float y = c.process(static_cast<float>(x[i]), frame, last);
        ASSERT_EQ(y, i >= 12 ? static_cast<float>(x[i - 12]) : 0.0f) << i;
    }
    // Tap 4 is a four-sample delay, trimmed.
    StereoPhaserChannel d;
    const PhaserFrameValues half{0.0, 1.0, 0.5, 0.0f, 1.0f};
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float y = d.process(static_cast<float>(x[i]), half, {1.0, 0.0, 0.0, 0.0});
        ASSERT_EQ(y, i >= 4 ? static_cast<float>(0.5 * static_cast<float>(x[i - 4])) : 0.0f) << i;
    }
}

TEST(StereoPhaserChannel, BassProtectionKeepsTheLowsDryAndMixZeroIsTheInput) {
    StereoPhaserChannel c;
    // 1 − exp(−2π · 200/48000) ≈ 0.0258 is a one-pole coefficient for 200 Hz. Its time constant is
    // about 38 samples, so the 48000 constant frames below are ample for settling.
    PhaserFrameValues frame{0.5, 0.3, 2.0, static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * 200.0 / fs)), 1.0f};
    for (auto& s : c.sections) s.k = -0.4;
    // A constant input: the wet difference is high-passed away and the output settles on it.
    float y = 0.0f;
    for (int i = 0; i < 48000; ++i) y = c.process(0.5f, frame, {0.0, 1.0, 0.0, 0.0});
    EXPECT_NEAR(y, 0.5f, 1e-4f);
    // Mix 0 returns the input bit for bit while the states still move.
    frame.mix = 0.0f;
    // The input moves from 0.5 to −0.25 after this, so a running state has to leave its settled
    // value even though the output ignores it.
    const float before = c.protection_1;
    for (int i = 0; i < 100; ++i) ASSERT_EQ(c.process(-0.25f, frame, {0.0, 1.0, 0.0, 0.0}), -0.25f);
    EXPECT_NE(c.protection_1, before);
}

TEST(StereoPhaser, MixZeroIsTheInput) {
    auto v = defaults();
    v[3] = 0.0;
    StereoPhaser p = StereoPhaser::create(fs, v);
    const auto x = probe::noise(4800, 6, 0.9);
    for (const double d : x) {
        const auto [l, r] = p.process(static_cast<float>(d), static_cast<float>(-d), 120.0);
        ASSERT_EQ(l, static_cast<float>(d));
        ASSERT_EQ(r, static_cast<float>(-d));
    }
    EXPECT_FALSE(p.is_idle());  // the sections ran
}

// Cycles in beats: tempo / (60·max(b, 0.125)) up to 40 Hz; a tempo that is not finite or not
// above 0 counts as 120, so the sweep stays finite.
TEST(StereoPhaser, RateFollowsTheTempoWithItsClamps) {
    struct Case {
        double beats, tempo, hz;
    };
    const Case cases[] = {
        {1.0, 120.0, 2.0},   {1.0, 3000.0, 40.0}, {0.05, 120.0, 16.0}, {0.125, 120.0, 16.0}, {4.0, 90.0, 0.375},
        {0.0, 120.0, 0.45},  // free rate
        {1.0, 0.0, 2.0},     {1.0, -1.0, 2.0},    {1.0, nan, 2.0},      {1.0, inf, 2.0},
    };
    for (const Case& c : cases) {
        auto v = defaults();
        v[7] = c.beats;
        StereoPhaser p = StereoPhaser::create(fs, v);
        EXPECT_DOUBLE_EQ(p.rate_hz(c.tempo), c.hz) << c.beats << " beats at " << c.tempo;
        // 4800 frames are 0.1 s, so the phase advances by a tenth of the rate: 16 Hz gives 1.6
        // cycles, which wraps to 0.6.
        for (int i = 0; i < 4800; ++i) p.process(0.3f, -0.3f, c.tempo);
        EXPECT_NEAR(p.lfo_phase, std::fmod(4800.0 * c.hz / fs, 1.0), 1e-9) << c.beats << " beats at " << c.tempo;
        for (const auto& ch : p.channels)
            for (const auto& s : ch.sections) ASSERT_TRUE(std::isfinite(s.k) && std::isfinite(s.state));
    }
}

TEST(StereoPhaser, FirstDesignAfterResetHasNoGlide) {
    auto v = defaults();
    StereoPhaser p = StereoPhaser::create(fs, v);
    StereoPhaser fresh = StereoPhaser::create(fs, v);
    // 4801 = 400 · 12 + 1, so the reset falls one frame into a design interval. A frame counter
    // that survived it would delay the next design, and k would differ from the fresh instance.
    const auto x = probe::noise(4801, 7, 0.9);
    for (const double d : x) p.process(static_cast<float>(d), static_cast<float>(d), 120.0);
    p.reset();
    EXPECT_TRUE(p.is_idle());
    p.process(0.1f, 0.2f, 120.0);
    fresh.process(0.1f, 0.2f, 120.0);
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t j = 0; j < 12; ++j) {
            EXPECT_EQ(p.channels[c].sections[j].increment, 0.0);
            EXPECT_EQ(p.channels[c].sections[j].k, fresh.channels[c].sections[j].k);
        }
    // The next design glides: k reaches the new target over the 12-frame interval.
    for (int i = 1; i < 12; ++i) p.process(0.0f, 0.0f, 120.0);
    // The loop above finished the first interval, frames 2 to 12; this 13th frame starts the
    // second design, for which the sweep has moved on.
    p.process(0.0f, 0.0f, 120.0);
    EXPECT_NE(p.channels[0].sections[0].increment, 0.0);
}

TEST(StereoPhaser, StageSwitchCrossfadesThenSnapsExactly) {
    auto v = defaults();
    StereoPhaser p = StereoPhaser::create(fs, v);
    EXPECT_EQ(p.weights, (PhaserTapWeights{0.0, 1.0, 0.0, 0.0}));
    v[4] = 3;
    p.update_parameters(v);
    p.process(0.0f, 0.0f, 120.0);
    // 3.5 ms are 168 frames, so one frame moves the weights by about 1 − exp(−1/168) ≈ 0.006.
    EXPECT_GT(p.weights[1], 0.99);
    EXPECT_GT(p.weights[3], 0.0);
    int frames = 1;
    // An exponential fade just approaches its target, so waiting for exactly 1.0 relies on the
    // final snap, expected after about 11.5129 · 168 ≈ 1934 frames. The limit of 48000 ends the
    // loop if it fails to come.
    while (p.weights[3] != 1.0 && frames < 48000) {
        p.process(0.0f, 0.0f, 120.0);
        ++frames;
        if (p.weights[3] != 1.0) {
            ASSERT_NEAR(p.weights[1] + p.weights[3], 1.0, 1e-12);
        }
    }
    EXPECT_EQ(p.weights, (PhaserTapWeights{0.0, 0.0, 0.0, 1.0}));
    // ln(10^5) time constants of 3.5 ms.
    EXPECT_NEAR(frames, 11.5129 * 0.0035 * fs, 3.0);
}

// A first-order all-pass (k + z⁻¹)/(1 + k·z⁻¹) has the phase −ω + 2·atan2(k·sin ω, 1 + k·cos ω);
// with the tapped chain mixed half and half with the input, notches sit where the chain's phase
// is an odd multiple of −π.
double chain_phase(const StereoPhaserChannel& c, std::size_t sections, double w) {
    // The sum is left unwrapped: each section falls from 0 at w = 0 to −π at w = π, so the chain
    // covers 0 to −sections·π and the target of the bisection lies inside that range.
    double sum = 0.0;
    for (std::size_t j = 0; j < sections; ++j) {
        const double k = c.sections[j].k;
        sum += -w + 2.0 * std::atan2(k * std::sin(w), 1.0 + k * std::cos(w));
    }
    return sum;
}

TEST(StereoPhaser, NotchesAtAFixedKMatchTheAnalyticPhase) {
    double worst = 0.0;
    for (const double stages : {0.0, 1.0, 3.0}) {
        auto v = defaults();
        v[1] = 0.0;   // no sweep
        v[2] = 0.0;   // no feedback
        v[3] = 0.5;
        v[4] = stages;
        v[9] = 0.0;
        StereoPhaser p = StereoPhaser::create(fs, v);
        constexpr std::size_t n = 8192;
        std::vector<double> ir(n);
        for (std::size_t i = 0; i < n; ++i) ir[i] = p.process(i == 0 ? 1.0f : 0.0f, 0.0f, 120.0).first;
        const StereoPhaserChannel& c = p.channels[0];
        // Zero increments mean that k stood still, so the channel was time-invariant and its
        // impulse response describes it fully.
        for (const auto& s : c.sections) ASSERT_EQ(s.increment, 0.0);
        const std::size_t count = std::array<std::size_t, 4>{4, 6, 8, 12}[static_cast<std::size_t>(stages)];
        // Odd multiples of π below count·π: 4 sections give notches at −π and −3π, 12 sections
        // give six.
        for (std::size_t m = 0; 2 * m + 1 < count; ++m) {
            // Bisection on the monotonic phase for −(2m + 1)π.
            const double target = -(2.0 * static_cast<double>(m) + 1.0) * std::numbers::pi;
            double lo = 0.0, hi = std::numbers::pi;
            for (int it = 0; it < 80; ++it) {
                // The phase falls with frequency, so a value still above the target means that the
                // notch lies higher.
                const double mid = 0.5 * (lo + hi);
                (chain_phase(c, count, mid) > target ? lo : hi) = mid;
            }
            const double analytic = 0.5 * (lo + hi) * fs / (2.0 * std::numbers::pi);
            // The measured notch: the magnitude minimum of the response, by golden-section search.
            double a = analytic * 0.9, b = std::min(analytic * 1.1, 0.499 * fs);
            auto mag = [&](double hz) { return std::abs(probe::response_at(ir, hz, fs)); };
            for (int it = 0; it < 60; ++it) {
                // Each pass keeps 0.618 of the bracket; after 60 passes about 3·10⁻¹³ of its width
                // is left.
                const double x1 = b - 0.618 * (b - a), x2 = a + 0.618 * (b - a);
                (mag(x1) < mag(x2) ? b : a) = mag(x1) < mag(x2) ? x2 : x1;
            }
            const double measured = 0.5 * (a + b);
            EXPECT_NEAR(measured / analytic, 1.0, 0.01) << count << " sections, notch " << m;
            worst = std::max(worst, std::fabs(measured / analytic - 1.0));
            // At a notch the chain is in antiphase: 0.5 − 0.5 = 0, so the response has to drop
            // below −60 dB.
            EXPECT_LT(mag(measured), 1e-3);
        }
    }
    RecordProperty("worst_notch_error", std::to_string(worst));
}

TEST(StereoPhaser, SpreadZeroAndNoSweepPutEverySectionOnTheCentre) {
    auto v = defaults();
    v[1] = 0.0;
    v[8] = 0.0;
    v[10] = 12.0;  // right sweep one octave above the left
    StereoPhaser p = StereoPhaser::create(fs, v);
    // Coefficients are designed within process, so one frame is needed before k can be read.
    p.process(0.0f, 0.0f, 120.0);
    auto k_of = [](double hz) {
        const double t = std::tan(std::numbers::pi * hz / fs);
        return (t - 1.0) / (t + 1.0);
    };
    for (std::size_t j = 0; j < 12; ++j) {
        // The 12 semitones are split evenly about the centre: 870/√2 ≈ 615 Hz on the left and
        // 870·√2 ≈ 1230 Hz on the right.
        EXPECT_DOUBLE_EQ(p.channels[0].sections[j].k, k_of(870.0 / std::sqrt(2.0)));
        EXPECT_DOUBLE_EQ(p.channels[1].sections[j].k, k_of(870.0 * std::sqrt(2.0)));
    }
}

TEST(StereoPhaser, SilenceKeepsItIdleAndTailsDecayToIdle) {
    StereoPhaser p = StereoPhaser::create(fs, defaults());
    for (int i = 0; i < 48000; ++i) {
        p.process(0.0f, 0.0f, 120.0);
        // The sweep keeps running during silence, so idle must not depend on the LFO phase.
        ASSERT_TRUE(p.is_idle()) << i;
    }
    const auto x = probe::noise(4800, 9, 0.8);
    for (const double d : x) p.process(static_cast<float>(d), 0.0f, 120.0);
    EXPECT_FALSE(p.is_idle());
    const auto frames =
        probe::runs_until_idle([&] { p.process(0.0f, 0.0f, 120.0); }, [&] { return p.is_idle(); }, 48000 * 60);
    EXPECT_TRUE(frames.has_value());
}

TEST(StereoPhaser, NoAllocationInProcessUpdateAndReset) {
    auto v = defaults();
    v[12] = 150;
    StereoPhaser p = StereoPhaser::create(fs, v);
    const auto count = probe::allocations_during([&] {
        for (int n = 0; n < 9600; ++n) {
            p.process(std::sin(float(n) * 0.01f), 0.25f, 120.0);
            // The stage choice changes every 64 frames, far sooner than a fade of some 1934 frames
            // ends, so updates arrive in the middle of fades. They also fall on different frames
            // of the 12-frame design interval.
            if (n % 64 == 0) {
                v[4] = double(n / 64 % 4);
                v[11] = 1000.0 + n;
                v[12] = double(n % 300);
                v[15] = 30.0 + n % 500;
                p.update_parameters(v);
            }
        }
        p.reset();
    });
    EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace velmora::fx
