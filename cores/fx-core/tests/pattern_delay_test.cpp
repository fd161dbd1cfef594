/*
 * Runs the eight-tap pattern delay through impulses, constants and noise and checks when, where
 * and how loud the echoes come out. The helpers build a silent wet-only setting and a delay long
 * enough for its longest tap, and each test then raises just the values it needs. Control changes
 * go in through set_values and take effect inside later process calls, so tests of changes keep
 * processing until the effect shows. Some tests also read the tap fade state directly.
 */
#include "velmora/fx/delay/pattern_delay.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "fx_probe.hpp"

namespace velmora::fx {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Wet only; no feedback, filters, ducking or trim; every tap level 0.
PatternDelay::Values plain() {
    // By index, 0 is dry/wet, 1 the free time in ms, 2 the division, 3 the feedback, 4 the
    // feedback tap counted from A = 0, and 13 the output trim in dB. The taps follow from 14,
    // three values each.
    PatternDelay::Values v{1.0, 360.0, 0.0, 0.0, 2.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 190.0, 1.0, 0.0};
    const double factors[8] = {0.5, 0.75, 1, 1.5, 2, 2.5, 3, 4};
    for (std::size_t i = 0; i < 8; ++i) {
        v[14 + 3 * i] = factors[i];
        v[15 + 3 * i] = 0.0;
        v[16 + 3 * i] = 0.0;
    }
    return v;
}

PatternDelay make(const PatternDelay::Values& v, double rate = 48000.0) {
    // The base time is capped at 1500 ms and the largest factor is 4, so the longest tap needs 6
    // s. At 48 kHz that is 288000 frames, plus 3 spare.
    const auto n = static_cast<std::uint64_t>(std::ceil(6.0 * rate)) + 3;
    return PatternDelay::create({n, n, rate}, v);
}

TEST(PatternDelay, TapTimesFollowTheDivisionAndTempo) {
    struct Case {
        double division, tempo;
        std::size_t tap;
        std::int64_t frame;
    };
    // Frames are base time times tap factor times 48 per ms: 375 * 0.5 * 48 = 9000 for the first
    // case. Tap index 2 has factor 1 and so shows the base time itself.
    const Case cases[] = {
        {2, 120, 0, 9000},   // 1/8D: 375 ms base, tap A at 187.5 ms
        {2, 120, 7, 72000},  // tap H at 1500 ms
        {1, 30, 2, 72000},   // 2000 ms clamps to 1500
        {1, 0, 2, 24000},    // tempo 0 counts as 120
        {1, nan, 2, 24000},  {1, -5, 2, 24000},
        {0, nan, 2, 17280},  // free time: 360 ms
        {7, 120, 2, 6000},   // 1/16
        {3, 120, 2, 16000},  // 1/4T
    };
    for (const Case& c : cases) {
        auto v = plain();
        v[2] = c.division;
        v[15 + 3 * c.tap] = 1.0;
        PatternDelay d = make(v);
        // The search window of 80000 frames passes the latest expected echo at 72000. If nothing
        // sounds, seen stays -1 and the comparison fails.
        std::int64_t seen = -1;
        for (std::int64_t i = 0; i < 80000 && seen < 0; ++i)
            if (d.process(i == 0 ? 1.0f : 0.0f, 0.0f, c.tempo).first != 0.0f) seen = i;
        EXPECT_EQ(seen, c.frame) << "division " << c.division << " tempo " << c.tempo << " tap " << c.tap;
    }
    EXPECT_EQ(PatternDelay::base_ms(nan, 0, 120), 360.0);
}

TEST(PatternDelay, PanLawSendsTheEqualPowerSumToOneSide) {
    struct Case {
        double pan;
        float left, right;
    };
    // Only the left input gets the impulse. In the centre it stays on the left at full level; at
    // either end the sum of both inputs, scaled by 0.7071, goes to that side alone.
    for (const Case c : {Case{-1.0, 0.70710677f, 0.0f}, Case{0.0, 1.0f, 0.0f}, Case{1.0, 0.0f, 0.70710677f}}) {
        auto v = plain();
        v[15] = 1.0;
        v[16] = c.pan;
        PatternDelay d = make(v);
        std::pair<float, float> y{};
        // Tap A lies at 0.5 * 360 ms = 180 ms, or 8640 frames, so the last call of this loop
        // returns the echo itself.
        for (int i = 0; i <= 8640; ++i) y = d.process(i == 0 ? 1.0f : 0.0f, 0.0f, 120.0);
        EXPECT_EQ(y.first, c.left) << c.pan;
        EXPECT_EQ(y.second, c.right) << c.pan;
    }
}

// The expected values follow 2 - 1/|x| beyond one, with the sign kept. At 1 this gives 1, so the
// curve joins the straight part without a step, and it approaches 2 without reaching it.
TEST(PatternDelay, SoftLimitBendsBeyondOne) {
    EXPECT_NEAR(soft_limit(3.0), 2.0 - 1.0 / 3.0, 1e-15);
    EXPECT_NEAR(soft_limit(-3.0), -(2.0 - 1.0 / 3.0), 1e-15);
    EXPECT_EQ(soft_limit(1.0), 1.0);
    EXPECT_EQ(soft_limit(-0.5), -0.5);
    EXPECT_LT(soft_limit(1e6), 2.0);
}

TEST(PatternDelay, ControlValuesApplyEveryHalfMillisecond) {
    for (const double rate : {48000.0, 44100.0, 8000.0}) {
        // This is 24 frames at 48 kHz, 22 at 44.1 kHz and 4 at 8 kHz.
        const auto period = static_cast<std::int64_t>(std::floor(rate / 2000.0));
        auto v = plain();
        v[15] = 1.0;
        v[14] = 0.125;  // 45 ms
        PatternDelay d = make(v, rate);
        // 50 ms outlasts the 45 ms tap, so the constant input has arrived and the output is steady
        // before the trim changes.
        const std::int64_t settle = static_cast<std::int64_t>(rate * 0.05);
        std::int64_t frame = 0;
        for (; frame < settle; ++frame) d.process(1.0f, 0.0f, 120.0);
        const float before = d.process(1.0f, 0.0f, 120.0).first;
        ++frame;
        v[13] = -6.0;
        d.set_values(v);
        std::int64_t changed_at = -1;
        for (; changed_at < 0; ++frame)
            if (d.process(1.0f, 0.0f, 120.0).first != before) changed_at = frame;
        // At 48 kHz the new trim is set before frame 2401 and must show at 2424, the next multiple
        // of 24.
        EXPECT_EQ(changed_at % period, 0) << rate;
        EXPECT_LT(changed_at - (settle + 1), period) << rate;
        EXPECT_NEAR(d.process(1.0f, 0.0f, 120.0).first, std::pow(10.0, -0.3), 1e-6) << rate;
    }
}

TEST(PatternDelay, FeedbackTapChangeCrossfadesAndLeavesTheWetTaps) {
    auto v = plain();
    v[3] = 0.5;
    v[21] = 1.0;  // tap C sounds
    PatternDelay d = make(v);
    for (int i = 0; i < 4800; ++i) d.process(i == 0 ? 1.0f : 0.0f, 0.0f, 120.0);
    v[4] = 3.0;  // feedback from D
    d.set_values(v);
    std::uint64_t fading = 0;
    // 2400 frames leave ample room for the 1152-frame fade. The position is read after each call,
    // so the last fade frame already reads as finished and is not counted.
    for (int i = 0; i < 2400; ++i) {
        d.process(0.0f, 0.0f, 120.0);
        if (d.feedback_tap.position < d.feedback_tap.length) ++fading;
        for (const auto& tap : d.taps) ASSERT_EQ(tap.position, tap.length) << "wet taps stay settled";
    }
    EXPECT_EQ(fading, 1151u) << "fade frames p = 0..1151 leave positions 1..1152";
    EXPECT_EQ(d.feedback_tap.from, 2u);
    EXPECT_EQ(d.feedback_tap.to, 3u);
}

TEST(PatternDelay, DryWetZeroIsBitExactAndFeedbackKeepsItBusy) {
    auto v = plain();
    v[0] = 0.0;
    v[3] = 0.5;
    PatternDelay d = make(v);
    for (const double x : probe::noise(4800, 9)) {
        const auto f = static_cast<float>(x);
        // The right input is half the left, so swapped channels would show.
        const auto [l, r] = d.process(f, 0.5f * f, 120.0);
        ASSERT_EQ(l, f);
        ASSERT_EQ(r, 0.5f * f);
    }
    EXPECT_FALSE(d.is_idle()) << "all tap levels 0, the feedback still runs";
    d.reset();
    EXPECT_TRUE(d.is_idle());
}

TEST(PatternDelay, ProcessAndResetDoNotAllocate) {
    PatternDelay::Values v{0.3, 360, 2, 0.28, 2, 0.25, 90, 6600, 70, 0, 3, 190, 1, -1.5};
    for (std::size_t i = 0; i < 8; ++i) {
        v[14 + 3 * i] = 0.5 * static_cast<double>(i + 1);
        v[15 + 3 * i] = 0.5;
        v[16 + 3 * i] = -0.6 + 0.15 * static_cast<double>(i);
    }
    PatternDelay d = make(v);
    const auto count = probe::allocations_during([&] {
        for (int i = 0; i < 4800; ++i) d.process(0.5f, -0.25f, 120.0);
        // Feedback tap, division and tempo all change within the counted section, so the
        // crossfades and the retiming are covered as well as steady running.
        v[4] = 3;
        v[2] = 4;
        d.set_values(v);
        for (int i = 0; i < 4800; ++i) d.process(0.5f, -0.25f, 90.0);
        d.reset();
    });
    EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace velmora::fx
