/*
 * Checks a stereo downward expander with lookahead by comparing its output and its gate channels
 * with curves, delays and counts computed in the tests. Each test alters a default parameter
 * vector, creates an expander for a lookahead class and drives it through process. Where exact
 * gate timing or settled gain matters, a variant with an instant detector removes smoothing from
 * the result. Gate state carries over between samples, so the static curve uses a new expander for
 * each level, whereas the hysteresis test relies on feeding two levels in sequence.
 */
#include "velmora/fx/dynamics/expander.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fx_probe.hpp"

namespace velmora::fx {
namespace {

constexpr float fs = 48000.0f;

// Positions in the parameter vector, in the same order as the list in defaults(); both must change
// together.
enum Value : std::size_t {
    threshold, ratio, knee, max_attenuation, hysteresis, attack, hold, release, peak_decay, blend, rms, low_cut,
    high_cut, link, listen, dry_wet
};

Expander::Values defaults() { return {-40, 3, 6, 30, 4, 0.8, 25, 90, 12, 0.25, 10, 80, 0, 1, 0, 1}; }

// A detector that follows the level at once: no sidechain filters, instant peak, no RMS.
Expander::Values direct() {
    // The hold time and the hysteresis stay at their defaults, so a test that needs a memoryless
    // gate must still deal with them.
    Expander::Values v = defaults();
    v[peak_decay] = 0.0;
    v[blend] = 0.0;
    v[low_cut] = 0.0;
    v[attack] = 0.0;
    v[release] = 0.0;
    return v;
}

TEST(Expander, LookaheadClassesDelayAndRatioOneIsTheDelayedInput) {
    const auto l = probe::noise(4000, 5, 0.5), r = probe::noise(4000, 6, 0.01);
    // At 48 kHz these are 0, 2, 5 and 10 ms, indexed by lookahead class.
    const std::uint64_t expected_delays[] = {0, 96, 240, 480};
    for (const std::uint8_t lookahead_class : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{3}}) {
        Expander::Values v = defaults();
        // A ratio of 1 makes the slope (ratio − 1) zero, so no level is attenuated and the output
        // can be compared bit for bit with the delayed input.
        v[ratio] = 1.0;
        Expander x = Expander::create(fs, lookahead_class, v);
        const std::uint64_t delay = Expander::lookahead_frames(lookahead_class);
        EXPECT_EQ(delay, expected_delays[lookahead_class]);
        // The delay line stores four values per frame of delay, and class 0 stores none.
        EXPECT_EQ(x.lookahead.samples.size(), 4 * delay);
        for (std::size_t n = 0; n < l.size(); ++n) {
            const auto [a, b] = x.process(static_cast<float>(l[n]), static_cast<float>(r[n]));
            // Until the delay line has filled, the output must be exact silence rather than stale
            // data.
            const float el = n >= delay ? static_cast<float>(l[n - delay]) : 0.0f;
            const float er = n >= delay ? static_cast<float>(r[n - delay]) : 0.0f;
            ASSERT_EQ(a, el) << int{lookahead_class} << " at " << n;
            ASSERT_EQ(b, er) << int{lookahead_class} << " at " << n;
        }
    }
}

// The settled gain for constant levels against the downward expander's curve: slope
// (ratio − 1) below the threshold, a quadratic knee of the given width, the maximum as floor.
TEST(Expander, StaticCurveMatchesTheAnalyticExpander) {
    struct Case {
        double ratio, knee, max_attenuation;
    };
    for (const Case c : {Case{3, 6, 30}, Case{2, 0, 96}, Case{20, 24, 40}}) {
        Expander::Values v = direct();
        v[ratio] = c.ratio;
        v[knee] = c.knee;
        v[max_attenuation] = c.max_attenuation;
        // Without hysteresis the gate opens and closes at the same level, as the memoryless
        // reference curve assumes.
        v[hysteresis] = 0.0;
        for (double level_db = -100.0; level_db <= -20.0; level_db += 2.5) {
            // A new expander for each level keeps an earlier state from being held: the 200 frames
            // below are shorter than the 25 ms hold, which is 1200 frames.
            Expander x = Expander::create(fs, 0, v);
            const auto a = static_cast<float>(std::pow(10.0, level_db / 20.0));
            float y = 0.0f;
            for (int n = 0; n < 200; ++n) y = x.process(a, a).first;
            const double below = -40.0 - level_db;  // distance below the threshold
            double expected;
            // With a knee of 0 the first two branches cover every distance, so the division by
            // c.knee in the last one is not reached.
            if (below <= -c.knee / 2.0) {
                expected = 0.0;
            } else if (below >= c.knee / 2.0) {
                // At ratio 3, a level of -50 dB is 10 dB below the threshold and gives 20 dB of
                // attenuation; at -60 dB the 40 dB result is capped at 30.
                expected = (c.ratio - 1.0) * below;
            } else {
                // At ratio 3 and knee 6, -42.5 dB lies 2.5 dB below the threshold: 2 × 5.5² / 12
                // is about 5.04 dB. At the lower knee edge this meets the straight line, both
                // giving 6 dB.
                expected = (c.ratio - 1.0) * (below + c.knee / 2.0) * (below + c.knee / 2.0) / (2.0 * c.knee);
            }
            expected = std::min(expected, c.max_attenuation);
            EXPECT_NEAR(probe::db(y / a), -expected, 0.1) << "ratio " << c.ratio << " knee " << c.knee << " at " << level_db;
        }
    }
}

// Hysteresis: a level between threshold − hysteresis and threshold opens nothing but keeps an
// open gate open; below, the gate holds for hold + lookahead samples and then closes.
TEST(Expander, HysteresisAndHold) {
    struct Case {
        const char* what;
        double first_db, then_db;
        bool open_after;
    };
    // The gate opens at -40 dB and, with 4 dB of hysteresis, closes below -44 dB. -42 dB therefore
    // lies between the two, and the result there depends on the earlier level.
    const Case cases[] = {
        {"closed, between the thresholds", -60.0, -42.0, false},
        {"open, between the thresholds", -30.0, -42.0, true},
        {"open, above the threshold", -30.0, -35.0, true},
        {"closed, above the threshold", -60.0, -35.0, true},
        {"open, below both, past the hold", -30.0, -50.0, false},
    };
    for (const Case& c : cases) {
        Expander x = Expander::create(fs, 1, direct());
        auto level = [](double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); };
        for (int n = 0; n < 100; ++n) x.process(level(c.first_db), level(c.first_db));
        // 3000 frames outlast the 1296-frame hold, so a gate that is still open is kept open by
        // its level, not by the hold.
        for (int n = 0; n < 3000; ++n) x.process(level(c.then_db), level(c.then_db));
        EXPECT_EQ(x.linked.open, c.open_after) << c.what;
    }
    // 25 ms at 48 kHz plus 96 lookahead frames: the gate closes on the 1297th sample below.
    Expander x = Expander::create(fs, 1, direct());
    for (int n = 0; n < 100; ++n) x.process(0.1f, 0.1f);
    EXPECT_EQ(x.hold_length, 1296u);
    const double held_target = x.linked.target_db;
    int below = 0;
    // The cap of 5000 ends the loop even if the gate fails to close, leaving the count check to
    // report it.
    while (x.linked.open && below < 5000) {
        x.process(0.001f, 0.001f);
        ++below;
        if (x.linked.open) {
            ASSERT_EQ(x.linked.target_db, held_target) << "the target holds";
        }
    }
    EXPECT_EQ(below, 1297);
    // 0.001 is -60 dB, 20 dB below the threshold, so the curve asks for 40 dB and the maximum
    // limits it to 30. With a release of 0 the new target applies as soon as the gate closes.
    EXPECT_GT(x.linked.target_db, 20.0);
}

TEST(Expander, AttenuationNeverExceedsTheMaximum) {
    for (const double maximum : {0.0, 12.0, 96.0}) {
        Expander::Values v = defaults();
        v[ratio] = 20.0;
        v[max_attenuation] = maximum;
        // A partial link together with a right channel at 0.3 of the left gives the detectors
        // different levels, so the limit is tested on channels that disagree.
        v[link] = 0.5;
        Expander x = Expander::create(fs, 2, v);
        const auto noise = probe::noise(96000, 9, 1.0);
        for (std::size_t n = 0; n < noise.size(); ++n) {
            // Bursts of loud noise between near-silence.
            const double g = (n / 4800) % 2 == 0 ? 0.5 : 1e-6;
            x.process(static_cast<float>(g * noise[n]), static_cast<float>(0.3 * g * noise[n]));
            for (const GateChannel* ch : {&x.left, &x.right, &x.linked}) ASSERT_LE(ch->smoothed_db, maximum);
        }
    }
}

TEST(Expander, ListenDryWetAndSidechain) {
    // Listen settled: the output is the delayed, filtered sidechain.
    Expander::Values v = defaults();
    v[listen] = 1.0;
    v[low_cut] = 1000.0;
    Expander heard = Expander::create(fs, 1, v);
    std::vector<float> out;
    const auto x = probe::sine(100.0, fs, 9600, 0.5);
    for (const double s : x) out.push_back(heard.process(static_cast<float>(s), static_cast<float>(s)).first);
    double peak = 0.0;
    // Measuring from frame 4800 leaves out both the 96-frame delay and the filter's start-up
    // transient.
    for (std::size_t n = 4800; n < out.size(); ++n) peak = std::max(peak, std::fabs(static_cast<double>(out[n])));
    // A one-pole low cut at 1000 Hz passes 100 Hz with a gain of 0.1 / √1.01, about 0.0995, which
    // the two bounds enclose.
    EXPECT_LT(peak, 0.5 * 0.12) << "a 100 Hz tone is far below a 1 kHz one-pole low cut";
    EXPECT_GT(peak, 0.5 * 0.08);

    // Dry/wet 0 with listen off: the delayed input, whatever the attenuation.
    v = defaults();
    v[dry_wet] = 0.0;
    Expander dry = Expander::create(fs, 2, v);
    const auto quiet = probe::noise(2000, 3, 0.001);
    for (std::size_t n = 0; n < quiet.size(); ++n) {
        const float y = dry.process(static_cast<float>(quiet[n]), 0.0f).first;
        // Even the dry signal goes through the 240-frame lookahead, so dry and wet stay aligned
        // when mixed.
        ASSERT_EQ(y, n >= 240 ? static_cast<float>(quiet[n - 240]) : 0.0f);
    }
    // Shows that attenuation really was active, as otherwise the exact match above would prove
    // nothing about dry/wet.
    EXPECT_GT(dry.linked.smoothed_db, 10.0) << "the gate is closing";
}

TEST(Expander, UpdateResetIdleAndAllocations) {
    Expander x = Expander::create(fs, 3, defaults());
    Expander::Values next = defaults();
    next[hold] = 100.0;
    next[low_cut] = 200.0;
    next[listen] = 1.0;
    const auto noise = probe::noise(5000, 2, 0.5);
    const auto count = probe::allocations_during([&] {
        for (const double s : noise) x.process(static_cast<float>(s), static_cast<float>(-s));
        x.update_parameters(next);
        for (const double s : noise) x.process(static_cast<float>(s), static_cast<float>(-s));
        x.reset();
    });
    EXPECT_EQ(count, 0u);
    // The update recomputes the hold as 100 ms, 4800 frames, plus the 480 lookahead frames of
    // class 3, and reset leaves it in place.
    EXPECT_EQ(x.hold_length, 4800u + 480u);
    EXPECT_EQ(x.listen, 1.0) << "reset lets listen jump to its target";
    EXPECT_TRUE(x.is_idle());
    x.process(0.5f, 0.0f);
    // One non-zero sample on one channel is enough to end idleness, since it still has to leave
    // the delay line and the sidechain filter.
    EXPECT_FALSE(x.is_idle());
    // The limit, about 4.2 s, keeps the loop finite if the filter state does not reach zero.
    for (int n = 0; n < 200000 && !x.is_idle(); ++n) x.process(0.0f, 0.0f);
    EXPECT_TRUE(x.is_idle()) << "the sidechain filter reaches exact zeros";
    // 15 values are one short of the 16 in the enum, so create must abort with this message.
    EXPECT_DEATH(Expander::create(fs, 0, std::vector<double>(15, 0.0)), "expander descriptor shape");
}

}  // namespace
}  // namespace velmora::fx
