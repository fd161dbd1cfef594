/*
 * Checks how create and set_parameters turn compressor settings into smoothing coefficients and a
 * makeup gain, without running audio through the stage. The settings come in by reference, are
 * corrected field by field and written back to the caller. Coefficients are compared with 1 −
 * exp(−1/(t·fs)) and then fed to a simulated one-pole step response that must cross 1 − 1/e at the
 * set time. Retuning has to recompute these values at the stored rate while the running gain state
 * stays as it was.
 */
#include "velmora/fx/dynamics/compressor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <limits>

namespace velmora::fx {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

struct SanitiseCase {
    const char* name;
    CompressorSettings in;
    CompressorSettings out;
};

TEST(Compressor, SanitisesEverySettingOnItsOwn) {
    // An infinity takes the default instead of the nearest limit: a threshold of +inf becomes -20,
    // whereas a finite 3 is clamped to 0.
    const SanitiseCase cases[] = {
        {"all NaN take the defaults", {nan, nan, nan, nan, nan, nan}, {-20, 4, 10, 120, 6, 0}},
        {"infinities take the defaults too", {inf, -inf, inf, -inf, inf, -inf}, {-20, 4, 10, 120, 6, 0}},
        {"below the ranges", {-200, 0.5f, 0.0f, 0.5f, -1, -100}, {-120, 1, 0.01f, 1, 0, -24}},
        {"above the ranges", {3, 1000, 2000, 1e9f, 60, 60}, {0, 100, 1000, 5000, 48, 48}},
        {"inside the ranges stay", {-30, 2.5f, 0.01f, 5000, 0, -24}, {-30, 2.5f, 0.01f, 5000, 0, -24}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CompressorSettings caller = c.in;
        const Compressor comp = Compressor::create(48000.0f, caller);
        // NaN is unequal to itself, so this comparison also fails if any NaN survives the
        // correction.
        EXPECT_EQ(comp.settings, c.out);
        EXPECT_EQ(caller, c.out);  // written back
    }
}

TEST(Compressor, CoefficientsAndMakeup) {
    CompressorSettings s{-20, 4, 0.01f, 120, 6, 60};
    const Compressor c = Compressor::create(48000.0f, s);
    // Attack 0.01 ms at 48 kHz: t = 10 µs, t·fs = 0.48.
    EXPECT_NEAR(c.attack_coefficient, 1.0 - std::exp(-1.0 / 0.48), 4e-7);
    // 1 − exp in f32 is as exact as the f32 spacing just below 1 (2^-24), not relative to the
    // small coefficient.
    const double below_one = std::ldexp(1.0, -24);
    // 0.12 s is 5760 samples and gives a coefficient near 1.74e-4, so this absolute tolerance of
    // about 1.2e-7 is roughly 0.07 % of it.
    EXPECT_NEAR(c.release_coefficient, 1.0 - std::exp(-1.0 / (0.12 * 48000.0)), 2 * below_one);
    // The slow release takes four times the set release: 4 · 120 ms = 0.48 s.
    EXPECT_NEAR(c.slow_release_coefficient, 1.0 - std::exp(-1.0 / (0.48 * 48000.0)), 2 * below_one);
    EXPECT_NEAR(c.detector_coefficient, 1.0 - std::exp(-1.0 / (0.12 * 48000.0)), 2 * below_one);
    EXPECT_EQ(s.makeup, 48.0f);
    // The makeup of 60 dB was cut to 48 dB, and 10^(48/20) = 251.18864.
    EXPECT_NEAR(c.makeup_gain, 251.18864, 251.18864 * 4e-7);

    CompressorSettings unity{nan, nan, nan, nan, nan, nan};
    EXPECT_EQ(Compressor::create(48000.0f, unity).makeup_gain, 1.0f);
}

TEST(Compressor, RateHasAFloorOf1000Hz) {
    const struct {
        float rate;
        float used;
    } cases[] = {{500.0f, 1000.0f}, {nan, 1000.0f}, {-48000.0f, 1000.0f}, {1000.0f, 1000.0f}, {96000.0f, 96000.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        CompressorSettings s{};
        const Compressor comp = Compressor::create(c.rate, s);
        EXPECT_EQ(comp.sample_rate, c.used);
        CompressorSettings same{};
        // Equal coefficients show that the floored rate went into the calculation and was not just
        // stored.
        EXPECT_EQ(comp.release_coefficient, Compressor::create(c.used, same).release_coefficient);
    }
}

TEST(Compressor, StartsAtRestAndRetuningKeepsItsState) {
    CompressorSettings s{-20, 4, 10, 120, 6, 0};
    Compressor c = Compressor::create(44100.0f, s);
    EXPECT_EQ(c.hold_samples, 0u);
    EXPECT_EQ(c.hold_countdown, 0u);
    EXPECT_EQ(c.reduction_limit_db, 0.0f);
    EXPECT_EQ(c.program_release, 0.0f);
    EXPECT_EQ(c.program_level, 0.0f);
    EXPECT_EQ(c.gain_db, 0.0f);

    // A stage in the middle of a reduction.
    c.hold_samples = 441;
    c.hold_countdown = 17;
    c.reduction_limit_db = 12.0f;
    c.program_release = 0.5f;
    c.program_level = 0.25f;
    c.gain_db = -7.5f;
    // Ratio, release and makeup are out of range or NaN, so retuning must correct and write back
    // just as create does: 0.5 becomes 1, NaN becomes 120 and 60 becomes 48.
    CompressorSettings next{-10, 0.5f, 5, nan, 3, 60};
    c.set_parameters(next);
    EXPECT_EQ(next, (CompressorSettings{-10, 1, 5, 120, 3, 48}));
    EXPECT_EQ(c.settings, next);
    EXPECT_EQ(c.hold_samples, 441u);
    EXPECT_EQ(c.hold_countdown, 17u);
    EXPECT_EQ(c.reduction_limit_db, 12.0f);
    EXPECT_EQ(c.program_release, 0.5f);
    EXPECT_EQ(c.program_level, 0.25f);
    EXPECT_EQ(c.gain_db, -7.5f);
    // Retuned at the stored rate.
    EXPECT_EQ(c.sample_rate, 44100.0f);
    CompressorSettings fresh = next;
    EXPECT_EQ(c.attack_coefficient, Compressor::create(44100.0f, fresh).attack_coefficient);
}

// The first sample at which a one-pole step response from 0 toward 1 reaches 1 − 1/e.
std::uint64_t time_constant_samples(float coefficient) {
    const double target = 1.0 - std::exp(-1.0);
    double y = 0.0;
    std::uint64_t n = 0;
    // After n steps y is 1 − (1 − c)^n, which for c = 1 − exp(−1/N) crosses the target at n = N.
    // The coefficient must be above 0, or y never moves and the loop does not end.
    while (y < target) {
        y += static_cast<double>(coefficient) * (1.0 - y);
        ++n;
    }
    return n;
}

TEST(Compressor, StepResponseReachesOneMinusOneOverEAtTheSetTime) {
    for (const float rate : {8000.0f, 48000.0f, 384000.0f}) {
        for (const float ms : {0.01f, 0.5f, 1.0f, 5.0f, 10.0f, 120.0f, 1000.0f}) {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, " << ms << " ms");
            CompressorSettings s{-20, 4, ms, ms, 6, 0};
            const Compressor c = Compressor::create(rate, s);
            const std::pair<float, float> stages[] = {{c.attack_coefficient, s.attack}, {c.release_coefficient, s.release}};
            for (const auto& [coefficient, time] : stages) {
                const double expected = std::ceil(static_cast<double>(time) * rate / 1000.0);
                // The f32 coefficient is off by up to 2^-24 absolute, which moves the crossing
                // by about n²·2^-24 samples: within one sample up to some 4000 samples.
                const double slack = 1.0 + expected * expected * std::ldexp(1.0, -24);
                const auto n = static_cast<double>(time_constant_samples(coefficient));
                EXPECT_NEAR(n, expected, expected <= 4000.0 ? 1.0 : slack);
                // Attack and release have the same value here, so the address of the bound pair
                // member tells which of the two stages this is.
                if (expected > 4000.0 && &time == &stages[1].second)
                    std::printf("time constant %g ms at %g Hz: %g samples for %g\n", static_cast<double>(time),
                                static_cast<double>(rate), n, expected);
            }
        }
    }
}

}  // namespace
}  // namespace velmora::fx
