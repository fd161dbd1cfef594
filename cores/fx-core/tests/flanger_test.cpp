/*
 * Tests the flanger through its audio output and its idle state, and the sine approximation on its
 * own. Each case copies the default values, changes a few through the Flanger indices and builds a
 * fresh instance, so no delay line content passes between cases. The checks move from a static
 * comb, through delay limits and stereo phase, to feedback decay, dry pass-through and allocation.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "fx_probe.hpp"
#include "velmora/fx/modulation/cycle_sine.hpp"
#include "velmora/fx/modulation/flanger.hpp"

namespace velmora::fx {
namespace {

using Values = std::array<double, 8>;
// The order must match the Flanger index constants, through which the tests overwrite entries. The
// 3.8 ms base delay is 182.4 samples at 48 kHz.
constexpr Values defaults{0.24, 3.8, 2.9, 0.5, 7000, 90, 0, 0.5};

Flanger make(const Values& v, double fs = 48000.0) { return Flanger::create(FlangerLayout::at(fs), v); }

// The comb of a static delay: notches at odd multiples of fs / (2 · delay), or at multiples of
// fs / delay when the wet signal is inverted, each within one bin of a 2^16-point response.
TEST(Flanger, StaticCombNotchesSitAtTheDelay) {
    constexpr double fs = 48000.0;
    for (const double invert : {0.0, 1.0}) {
        Values v = defaults;
        // Zero depth keeps the delay still and zero feedback leaves a single echo, so the notch
        // positions follow from the delay alone.
        v[Flanger::DepthMs] = 0.0, v[Flanger::Feedback] = 0.0, v[Flanger::Invert] = invert;
        Flanger f = make(v);
        const probe::Response r = probe::measure(
            [&](double x) { return static_cast<double>(f.process(static_cast<float>(x), 0.0f).first); }, 4096,
            1 << 16, fs);
        const double delay = 3.8 * 48.0;
        // The inverted comb also has a notch at 0 Hz, for k = 0. It is skipped because expected −
        // 4 would wrap below zero in the search.
        for (int k = invert == 0.0 ? 0 : 1; k < 12; ++k) {
            // With 182.4 samples the first notch lies at 48000 / 364.8 = 131.6 Hz, or at 263.2 Hz
            // when inverted.
            const double hz = invert == 0.0 ? (2 * k + 1) * fs / (2 * delay) : k * fs / delay;
            const std::size_t expected = r.bin_of(hz);
            std::size_t lowest = expected;
            for (std::size_t b = expected - 4; b <= expected + 4; ++b)
                if (r.magnitude_db(b) < r.magnitude_db(lowest)) lowest = b;
            // Converts to signed before subtracting, since an unsigned difference would wrap when
            // the lowest bin is below the expected one.
            EXPECT_LE(std::abs(static_cast<long>(lowest) - static_cast<long>(expected)), 1)
                << "notch " << k << " at " << hz << " Hz, invert " << invert;
            EXPECT_LT(r.magnitude_db(lowest), -30.0);
        }
    }
}

TEST(Flanger, DelayBoundsAndChannelPhase) {
    // 0.4 ms at 8 kHz: B = 3.2, the swing stops at 1.2, the delay stays in [2, 4.4].
    const auto [b, s] = flanger_delays(0.4, 2.9, 8000.0);
    EXPECT_DOUBLE_EQ(b, 3.2);
    EXPECT_DOUBLE_EQ(s, 1.2);
    // A NaN depth ends up at the same limit as a depth that is too large.
    EXPECT_DOUBLE_EQ(flanger_delays(0.4, NAN, 8000.0).second, 1.2);
    // Here the base of 182.4 samples leaves room for the whole swing of 139.2, so no limit
    // applies.
    EXPECT_DOUBLE_EQ(flanger_delays(3.8, 2.9, 48000.0).second, 2.9 * 48.0);
    Values low = defaults;
    low[Flanger::BaseMs] = 0.4, low[Flanger::Rate] = 8.0;
    Flanger tight = make(low, 8000.0);
    // No output is compared; the loop exercises two seconds of processing at the shortest delay.
    for (const double x : probe::noise(16000, 3)) tight.process(static_cast<float>(x), static_cast<float>(x));

    const std::vector<double> mono = probe::noise(9600, 5, 0.5);
    Values v = defaults;
    v[Flanger::RightPhase] = 0.0;
    Flanger same = make(v);
    for (const double x : mono) {
        const auto [l, r] = same.process(static_cast<float>(x), static_cast<float>(x));
        ASSERT_EQ(l, r);
    }
    // 180°: the right channel follows the left LFO half a cycle later.
    v[Flanger::RightPhase] = 180.0;
    Flanger opposite = make(v);
    v[Flanger::RightPhase] = 0.0;
    Flanger shifted = make(v);
    // Phase is counted in cycles, so 0.5 stands for the 180° given to the other instance.
    shifted.phase = 0.5;
    for (const double x : mono) {
        const float right = opposite.process(static_cast<float>(x), static_cast<float>(x)).second;
        const float left = shifted.process(static_cast<float>(x), static_cast<float>(x)).first;
        ASSERT_NEAR(right, left, 1e-5);
    }
}

TEST(Flanger, StrongFeedbackDecaysToIdle) {
    // Both signs are tried because negative feedback flips the echo on each pass round the loop.
    for (const double feedback : {0.95, -0.95}) {
        Values v = defaults;
        v[Flanger::Feedback] = feedback, v[Flanger::LowpassHz] = 400.0, v[Flanger::DryWet] = 1.0;
        Flanger f = make(v);
        EXPECT_TRUE(f.is_idle());
        for (const double x : probe::noise(4800, 7)) f.process(static_cast<float>(x), static_cast<float>(-x));
        EXPECT_FALSE(f.is_idle());
        double early = 0, late = 0;
        // The first 4800 samples give the early peak and the remaining 43200 the late one; the
        // late peak must be lower.
        for (int i = 0; i < 48000; ++i) {
            const float y = f.process(0.0f, 0.0f).first;
            (i < 4800 ? early : late) = std::max(i < 4800 ? early : late, static_cast<double>(std::fabs(y)));
        }
        EXPECT_LT(late, early) << feedback;
        // Allows up to 60 s of silent input, because feedback of 0.95 fades slowly before the
        // state counts as idle.
        const auto frames = probe::runs_until_idle([&] { f.process(0.0f, 0.0f); }, [&] { return f.is_idle(); },
                                                   48000 * 60);
        EXPECT_TRUE(frames.has_value()) << feedback;
    }
}

TEST(Flanger, DryWetZeroPassesTheInputAndNothingAllocates) {
    Values v = defaults;
    v[Flanger::DryWet] = 0.0;
    Flanger f = make(v);
    const std::vector<double> x = probe::noise(4800, 2, 0.5);
    const auto count = probe::allocations_during([&] {
        for (const double s : x) {
            const auto [l, r] = f.process(static_cast<float>(s), static_cast<float>(-s));
            // Equality is exact: at zero mix the wet path must not leave even a rounding error in
            // the output.
            ASSERT_EQ(l, static_cast<float>(s));
            ASSERT_EQ(r, static_cast<float>(-s));
        }
        Values w = defaults;
        w[Flanger::LowpassHz] = 2000.0, w[Flanger::RightPhase] = 30.0;
        f.set_parameters(w);
        f.process(0.5f, 0.5f);
        // Reset returns the phase to 0 and empties the signal state but keeps the parameters,
        // which is why sin 30° = 0.5 is still found afterwards.
        f.reset();
    });
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(f.is_idle());
    EXPECT_EQ(f.phase, 0.0);
    EXPECT_NEAR(f.right_sin, 0.5, 1e-12);
}

TEST(FlangerDeathTest, DescriptorShape) {
    // One value short of the eight the flanger takes, so create must abort instead of reading past
    // the end.
    const std::array<double, 7> seven{};
    EXPECT_DEATH(Flanger::create(FlangerLayout::at(48000.0), seven), "flanger descriptor shape");
}

}  // namespace
}  // namespace velmora::fx

namespace velmora::fx {
namespace {

TEST(CycleSine, MatchesTheLibrarySine) {
    double worst = 0;
    // The small step sweeps about ±2.74 cycles. The remainder keeps the sign of i in C++, so the
    // quarter-cycle offsets reach ±1.5 and widen the range on both sides.
    for (int i = -200000; i <= 200000; ++i) {
        const double x = i * 1.37e-5 + (i % 7) * 0.25;
        worst = std::max(worst, std::fabs(cycle_sine(x) - std::sin(2.0 * 3.141592653589793 * x)));
    }
    EXPECT_LT(worst, 2e-9);
    EXPECT_EQ(cycle_sine(0.0), 0.0);
    EXPECT_NEAR(cycle_sine(0.25), 1.0, 1e-11);
    EXPECT_NEAR(cycle_sine(-0.25), -1.0, 1e-11);
}

}  // namespace
}  // namespace velmora::fx
