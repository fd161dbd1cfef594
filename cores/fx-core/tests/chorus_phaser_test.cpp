/*
 * Checks the chorus and the phaser against what theory predicts: echo positions and weights for
 * the chorus, flat magnitude and notch frequencies for the phaser. Both hold a left and a right
 * channel that can be run alone through process() or together through process_frame(), and the two
 * ways must give equal samples. Further tests cover how settings are limited, when a tail counts
 * as idle and that running, updating and resetting allocate nothing.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "fx_probe.hpp"
#include "velmora/fx/modulation/chorus.hpp"
#include "velmora/fx/modulation/phaser.hpp"

namespace velmora::fx {
namespace {

constexpr float rate = 48000.0f;
const ChorusLayout chorus_layout{2888, rate};  // ceil(0.06 · 48000) + 8

using Values7 = std::array<double, 7>;

TEST(Chorus, VoicesSitAtTheirFixedDelaysAtDepthZero) {
    // 4 voices, depth 0, fully wet, base 10 ms.
    Chorus c = Chorus::create(chorus_layout, Values7{4, 0.8, 0.0, 0.7, 1.0, 10.0, 6.0});
    std::vector<double> y(1000);
    for (std::size_t i = 0; i < y.size(); ++i) {
        float x = i == 0 ? 1.0f : 0.0f;
        c.left.process({&x, 1});
        y[i] = x;
    }
    // Each voice's Catmull-Rom taps hold a quarter of the impulse, centred on its delay.
    for (const double factor : {1.0, 1.27, 1.54, 1.81}) {
        const double delay = static_cast<double>(static_cast<float>(10.0 * factor) * 48.0f);
        // Factor 1.27 gives 12.7 ms · 48 = 609.6 samples, so j is 609 and the four taps are 608 to
        // 611.
        const auto j = static_cast<std::size_t>(delay);
        double area = 0.0, moment = 0.0;
        for (std::size_t m = j - 1; m <= j + 2; ++m) {
            area += y[m];
            moment += y[m] * static_cast<double>(m);
        }
        EXPECT_NEAR(area, 0.25, 1e-6) << factor;
        // Catmull-Rom weights sum to 1 and keep straight lines exact, so their centre of mass
        // falls on the fractional delay itself.
        EXPECT_NEAR(moment / area, delay, 1e-3) << factor;
    }
    double total = 0.0;
    for (const double v : y) total += v;
    EXPECT_NEAR(total, 1.0, 1e-6);  // nothing anywhere else
}

TEST(Chorus, EqualChannelsGiveEqualOutputs) {
    // The phase spread of 0.7 acts between voices; it must not set left apart from right.
    Chorus c = Chorus::create(chorus_layout, Values7{3, 2.5, 1.0, 0.7, 0.5, 14.0, 12.0});
    const auto noise = probe::noise(20000, 4, 0.8);
    for (const double v : noise) {
        float l = static_cast<float>(v), r = l;
        c.left.process({&l, 1});
        c.right.process({&r, 1});
        ASSERT_EQ(l, r);
    }
}

TEST(Chorus, SettingsCases) {
    struct Voices {
        double value;
        std::uint64_t voices;
    };
    // Fractions are cut, not rounded (2.9 gives 2), and the count is held to 1 to 4; NaN ends at
    // 1.
    for (const Voices v : {Voices{0, 1}, Voices{std::nan(""), 1}, Voices{-3, 1}, Voices{7.9, 4}, Voices{2.9, 2}}) {
        const Chorus c = Chorus::create(chorus_layout, Values7{v.value, 0.8, 0.5, 0.7, 0.35, 14, 6});
        EXPECT_EQ(c.left.settings.voices, v.voices) << v.value;
    }
    // NaN takes a fixed fallback, such as 0.8 Hz for the rate, while numbers out of range go to
    // the nearer limit: 7 becomes 1, and 99 becomes 30.
    const ChorusSettings s = ChorusSettings{2, NAN, 7.0f, NAN, -1.0f, 99.0f, NAN}.sanitised();
    EXPECT_EQ(s.rate_hz, 0.8f);
    EXPECT_EQ(s.depth, 1.0f);
    EXPECT_EQ(s.phase_spread, 0.7f);
    EXPECT_EQ(s.dry_wet, 0.0f);
    EXPECT_EQ(s.base_delay_ms, 30.0f);
    EXPECT_EQ(s.max_excursion_ms, 6.0f);

    // Dry/wet 0 is the exact input; an unchanged transfer leaves the glides alone.
    Chorus dry = Chorus::create(chorus_layout, Values7{3, 0.8, 0.5, 0.7, 0.0, 14, 6});
    const auto noise = probe::noise(3000, 8, 0.8);
    for (const double v : noise) {
        float x = static_cast<float>(v);
        dry.left.process({&x, 1});
        ASSERT_EQ(x, static_cast<float>(v));
    }
    dry.update(Values7{3, 0.8, 0.5, 0.7, 0.0, 14, 6});
    EXPECT_EQ(dry.left.dry_wet_target, 0.0f);
    // The target moves at once, but the mix in use moves with the samples: one sample takes it
    // less than 0.01 of the way to 1.
    dry.update(Values7{3, 0.8, 0.2, 0.7, 1.0, 14, 6});
    EXPECT_EQ(dry.right.dry_wet_target, 1.0f);
    EXPECT_EQ(dry.right.dry_wet, 0.0f);  // glides from here
    float x = 0.5f;
    dry.right.process({&x, 1});
    EXPECT_GT(dry.right.dry_wet, 0.0f);
    EXPECT_LT(dry.right.dry_wet, 0.01f);
}

TEST(Chorus, IdleUntilTheLastSampleIsOverwritten) {
    Chorus c = Chorus::create(chorus_layout, Values7{3, 0.8, 0.5, 0.7, 0.35, 14, 6});
    EXPECT_TRUE(c.is_idle());
    float x = 0.25f;
    c.left.process({&x, 1});
    EXPECT_FALSE(c.is_idle());
    // 2887 zeros leave the 0.25 in the 2888-sample history; one more overwrites it.
    std::vector<float> zeros(chorus_layout.history_length - 1, 0.0f);
    c.left.process(zeros);
    EXPECT_FALSE(c.is_idle());
    float z = 0.0f;
    c.left.process({&z, 1});
    EXPECT_TRUE(c.is_idle());
    x = 1.0f;
    // Sound in the right channel alone, so reset() is shown to clear that side too.
    c.right.process({&x, 1});
    c.reset();
    EXPECT_TRUE(c.is_idle());
    EXPECT_EQ(c.right.write_index, 0u);
    EXPECT_EQ(c.right.phase, 0.0f);
}

using Values4 = std::array<double, 4>;

// The phase of one all-pass stage of the chain, unwrapped from 0 Hz, in double.
struct StagePhase {
    double a, b;
    // The numerator has the denominator's coefficients in reverse, hence magnitude 1 at each
    // frequency. The result is a principal value between −π and π; the loop in the phaser test
    // does the unwrapping.
    double at(double w) const {
        const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
        return std::arg((a - b * z1 + z2) / (1.0 - b * z1 + a * z2));
    }
};

TEST(Phaser, WetPathIsAnAllPassAndTheMixNotchesWhereItsPhaseCrossesOddPi) {
    for (const std::uint32_t stages : {4u, 12u}) {
        // Depth 0 holds the sweep at 1100 Hz.
        Phaser wet = Phaser::create({stages, rate}, Values4{0.3, 0.0, 0.0, 1.0});
        // With feedback 0 and the mix fully wet, the all-pass chain is heard alone, so its
        // magnitude must be flat at 0 dB.
        const auto chain = probe::measure([&](double x) { return wet.left.process(static_cast<float>(x)); }, 16384,
                                          16384, rate);
        for (std::size_t k = 1; k + 1 < chain.bins.size(); ++k)
            ASSERT_NEAR(chain.magnitude_db(k), 0.0, 0.01) << stages << " stages, " << chain.frequency(k) << " Hz";

        Phaser mix = Phaser::create({stages, rate}, Values4{0.3, 0.0, 0.0, 0.5});
        constexpr std::size_t n = 1 << 17;
        const auto r = probe::measure([&](double x) { return mix.left.process(static_cast<float>(x)); }, n, n, rate);

        const double w0 = 2.0 * std::numbers::pi * 1100.0 / rate;
        // Second-order all-pass at 1100 Hz with a Q of 1; both coefficients are divided by 1 +
        // alpha.
        const double alpha = std::sin(w0) / 2.0;
        const StagePhase stage{(1.0 - alpha) / (1.0 + alpha), 2.0 * std::cos(w0) / (1.0 + alpha)};
        // Unwrap the chain's phase on a fine grid and find each crossing of −(2m + 1)π.
        std::vector<double> notches;
        double previous_w = 0.0, previous = 0.0, unwrapped = 0.0, last_principal = 0.0;
        int m = 0;
        for (int i = 1; i <= 400000; ++i) {
            const double w = std::numbers::pi * i / 400000.0;
            const double p = stage.at(w);
            // The phase moves little per grid step, so a jump beyond π is a wrap: from −3.1 to 3.1
            // reads as 6.2 and is taken back to −0.08.
            double step = p - last_principal;
            if (step > std::numbers::pi) step -= 2.0 * std::numbers::pi;
            if (step < -std::numbers::pi) step += 2.0 * std::numbers::pi;
            last_principal = p;
            unwrapped += step;
            // Equal stages add their phases. Four stages fall by 8π in all and pass −π, −3π, −5π
            // and −7π, hence four notches.
            const double total = stages * unwrapped;
            const double target = -(2.0 * m + 1.0) * std::numbers::pi;
            if (total <= target) {
                // A straight line between the two grid points places the crossing inside the step;
                // m then moves on to the next odd multiple of π.
                const double w_cross = previous_w + (w - previous_w) * (target - previous) / (total - previous);
                notches.push_back(w_cross * rate / (2.0 * std::numbers::pi));
                ++m;
            }
            previous_w = w;
            previous = total;
        }
        ASSERT_EQ(notches.size(), stages);  // the phase falls by 2π per stage
        for (const double f : notches) {
            if (f > 20000.0) continue;
            std::size_t best = r.bin_of(f);
            // Searches 5 % to each side, wider than the 1 % allowed below, so a misplaced notch is
            // found and reported by its distance.
            for (std::size_t k = r.bin_of(f * 0.95); k <= r.bin_of(f * 1.05); ++k)
                if (std::abs(r.bins[k]) < std::abs(r.bins[best])) best = k;
            EXPECT_NEAR(r.frequency(best), f, 0.01 * f) << stages << " stages";
            EXPECT_LT(r.magnitude_db(best), -30.0) << stages << " stages at " << f << " Hz";
        }
    }
}

TEST(Phaser, IdleWithinABoundAfterALoudBurst) {
    Phaser p = Phaser::create({12, rate}, Values4{0.3, 0.8, 0.5, 0.6});
    EXPECT_TRUE(p.is_idle());
    const auto burst = probe::noise(4800, 21, 1.0);
    for (const double v : burst) {
        p.left.process(static_cast<float>(v));
        p.right.process(static_cast<float>(-v));
    }
    EXPECT_FALSE(p.is_idle());
    // Feedback keeps the sound going round, so the state must die down to exact zeros; 96000
    // frames, 2 s, is the limit.
    const auto frames = probe::runs_until_idle(
        [&] {
            p.left.process(0.0f);
            p.right.process(0.0f);
        },
        [&] { return p.is_idle(); }, 96000);
    ASSERT_TRUE(frames.has_value()) << "a silent tail must end in exact zeros";
    EXPECT_GT(*frames, 100u);

    p.left.process(1.0f);
    p.reset();
    EXPECT_TRUE(p.is_idle());
    EXPECT_EQ(p.left.phase, 0.0f);
    // NaN compares false against any threshold, so an idle check by size alone could miss it.
    p.right.y1[3] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(p.is_idle());
}

TEST(Phaser, ParameterCases) {
    Phaser p = Phaser::create({2, rate}, Values4{40.0, 1.5, -2.0, -1.0});
    EXPECT_EQ(p.left.rate_hz, 40.0f);  // not clamped
    EXPECT_EQ(p.left.depth, 1.0f);
    EXPECT_EQ(p.right.feedback, -0.95f);
    EXPECT_EQ(p.right.dry_wet, 0.0f);
    // The phaser keeps the 1.5 as passed, while the channel works with the limited 1.
    EXPECT_EQ(p.values[1], 1.5f);
    // A marker written past update(): it survives if the unchanged values are ignored and would
    // turn back to 1 if they were applied.
    p.left.depth = 0.25f;
    p.update(Values4{40.0, 1.5, -2.0, -1.0});  // unchanged: nothing happens
    EXPECT_EQ(p.left.depth, 0.25f);
    p.update(Values4{1.0, 0.5, 0.0, 1.0});
    EXPECT_EQ(p.left.depth, 0.5f);
    EXPECT_EQ(p.right.rate_hz, 1.0f);
    EXPECT_EQ(p.stages, 2u);
    EXPECT_DEATH(Phaser::create({13, rate}, Values4{}), "phaser stages must be 2..=12");
    EXPECT_DEATH(Phaser::create({1, rate}, Values4{}), "phaser stages must be 2..=12");
}

TEST(ChorusPhaser, FrameStepGivesTheChannelsOwnBits) {
    const auto noise = probe::noise(6000, 6, 0.9);
    Chorus chorus = Chorus::create(chorus_layout, Values7{4, 5.0, 1.0, 0.7, 0.6, 20, 12});
    // Copied before the first frame, so both ways start from the same state.
    Chorus chorus_channels = chorus;
    Phaser phaser = Phaser::create({12, rate}, Values4{3.0, 0.8, 0.5, 0.6});
    Phaser phaser_channels = phaser;
    for (std::size_t i = 0; i < noise.size(); ++i) {
        if (i == 3000) {
            // The right channel out of step: the frame step falls back to the channels' own.
            chorus.right.phase = chorus_channels.right.phase = 1.0f;
            phaser.right.phase = phaser_channels.right.phase = 1.0f;
        }
        const float l = static_cast<float>(noise[i]), r = static_cast<float>(noise[noise.size() - 1 - i]);
        const auto [cl, cr] = chorus.process_frame(l, r);
        // The chorus writes in place, and l and r are still needed for the phaser.
        float el = l, er = r;
        chorus_channels.left.process({&el, 1});
        chorus_channels.right.process({&er, 1});
        ASSERT_EQ(cl, el) << i;
        ASSERT_EQ(cr, er) << i;
        const auto [pl, pr] = phaser.process_frame(l, r);
        ASSERT_EQ(pl, phaser_channels.left.process(l)) << i;
        ASSERT_EQ(pr, phaser_channels.right.process(r)) << i;
    }
}

TEST(ChorusPhaser, ProcessUpdateAndResetDoNotAllocate) {
    Chorus c = Chorus::create(chorus_layout, Values7{4, 3.0, 1.0, 0.7, 0.5, 20, 12});
    Phaser p = Phaser::create({12, rate}, Values4{0.3, 0.8, 0.5, 0.6});
    const auto noise = probe::noise(4096, 5, 0.5);
    // Built outside the measured part, since the vector itself allocates.
    std::vector<float> l(noise.begin(), noise.end());
    const auto count = probe::allocations_during([&] {
        c.left.process(l);
        for (float& x : l) x = c.process_frame(x, -x).first + p.process_frame(x, x).second;
        c.update(Values7{2, 1.0, 0.3, 0.5, 0.7, 8, 3});
        c.right.process(l);
        for (float& x : l) x = p.left.process(x);
        p.update(Values4{1.0, 0.4, -0.5, 0.8});
        for (float& x : l) x = p.right.process(x);
        c.reset();
        p.reset();
    });
    EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace velmora::fx
