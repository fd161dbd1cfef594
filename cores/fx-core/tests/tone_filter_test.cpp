/*
 * Tests a stereo tone filter, a low-cut section feeding a high-cut section, together with the
 * closed-form block advance of a one-pole smoother. Cutoffs are set first, with a flag that says
 * whether the filter is already running: false applies the mix at once, true only moves targets
 * that the sections then glide towards. Frames then pass through the sections one at a time and in
 * order, because both carry state between samples. Results are compared with analytic responses,
 * with bounds on sample-to-sample steps, and with a plain reference step that must agree bit for
 * bit.
 */
#include "velmora/fx/filter/tone_filter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "fx_probe.hpp"
#include "velmora/fx/filter/one_pole.hpp"

namespace velmora::fx {
namespace {

// Expected section coefficient G = w / (1 + w), with the cutoff prewarped by the tangent. At a
// quarter of the rate w is 1 and G is 0.5.
double tpt_gain(double hz, double rate) {
    const double w = std::tan(std::numbers::pi * hz / rate);
    return w / (w + 1.0);
}

// Advances both sections by exactly one sample, low cut first, so a call made only to read the
// output would still disturb the state.
std::array<double, 2> run(ToneFilter& f, double l, double r) {
    std::array<double, 2> frame{l, r};
    ToneFilter::process_section(f.low_cut, frame, true);
    ToneFilter::process_section(f.high_cut, frame, false);
    return frame;
}

TEST(OnePole, AdvancesWholeBlocksInClosedForm) {
    struct Case {
        float coefficient;
        std::uint64_t n;
        float expected;
    };
    // With target 0 the value left after n steps is (1 - c)^n, so 0.5 over 3 steps gives 0.125.
    // Zero steps must leave the value alone, and a coefficient of 1 must land exactly on the
    // target.
    const Case cases[] = {
        {0.5f, 3, 0.125f}, {0.5f, 0, 1.0f}, {1.0f, 1, 0.0f}, {1.0f, 7, 0.0f}, {1.0f, std::uint64_t{1} << 40, 0.0f},
    };
    for (const Case& c : cases) {
        OnePole p{1.0f, 0.0f, c.coefficient};
        EXPECT_EQ(p.advance(c.n), c.expected) << "c " << c.coefficient << " n " << c.n;
        EXPECT_EQ(p.value, c.expected);
    }
    // 2^40 counts as 2^31 - 1; a target above the value approaches from below.
    for (const float coefficient : {1e-7f, 3e-10f, 0.25f}) {
        // The coefficient 3e-10 is the telling one: 2^31 - 1 exact steps leave a factor of about
        // exp(-0.644) = 0.53 of the distance, while 2^40 steps would leave practically none.
        OnePole a{0.0f, 2.0f, coefficient};
        OnePole b = a;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(a.advance(std::uint64_t{1} << 40)),
                  std::bit_cast<std::uint32_t>(b.advance(2147483647u)));
    }
    // A zero coefficient must hold the value exactly, however large the step count.
    OnePole tiny{1.0f, 0.0f, 0.0f};
    EXPECT_EQ(tiny.advance(std::uint64_t{1} << 40), 1.0f);
}

TEST(ToneFilter, CutoffCases) {
    // Both off on a fresh filter: the frame passes bit for bit.
    ToneFilter off = ToneFilter::create(48000.0);
    off.set_cutoffs(0.0, 0.0, false);
    for (const double x : {0.25, -0.75, 1e-30}) {
        const auto y = run(off, x, -x);
        EXPECT_EQ(y[0], x);
        EXPECT_EQ(y[1], -x);
    }
    EXPECT_EQ(off.low_cut.mix, 0.0);
    EXPECT_EQ(off.high_cut.mix, 0.0);

    ToneFilter clamped = ToneFilter::create(48000.0);
    clamped.set_cutoffs(5.0, 30000.0, false);
    // 5 Hz is raised to 10 Hz and 30000 Hz is lowered to 21600 Hz, which is 0.45 × 48000.
    EXPECT_DOUBLE_EQ(clamped.low_cut.coefficient, tpt_gain(10.0, 48000.0));
    EXPECT_DOUBLE_EQ(clamped.high_cut.coefficient, tpt_gain(21600.0, 48000.0));
    EXPECT_EQ(clamped.low_cut.mix, 1.0);
    EXPECT_EQ(clamped.high_cut.mix, 1.0);

    // Negative, NaN and infinite cutoffs switch off and keep the tuned target.
    const double target = clamped.low_cut.coefficient_target;
    for (const double bad : {-1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        // Copying the tuned filter gives every bad value the same starting point.
        ToneFilter f = clamped;
        f.set_cutoffs(bad, bad, true);
        EXPECT_EQ(f.low_cut.mix_target, 0.0);
        EXPECT_EQ(f.low_cut.coefficient_target, target);
    }

    // A design that yields a non-finite G (no usable rate) keeps the previous target.
    ToneFilter broken = ToneFilter::create(std::nan(""));
    EXPECT_EQ(broken.low_cut.mix_smoothing, 1.0);
    // A recognisable value is planted so that the check below can tell a kept target from an
    // overwritten one. The section still switches on, since 100 Hz is itself a valid cutoff.
    broken.low_cut.coefficient_target = 0.3;
    broken.set_cutoffs(100.0, 0.0, true);
    EXPECT_EQ(broken.low_cut.coefficient_target, 0.3);
    EXPECT_EQ(broken.low_cut.mix_target, 1.0);

    // G = 0 with mix 1: the low-pass gives 0 and the high-pass the input.
    ToneSection zero;
    // Mix and target are both 1 so that the section is fully in circuit rather than bypassed or
    // fading.
    zero.mix = zero.mix_target = 1.0;
    std::array<double, 2> frame{0.5, -0.25};
    ToneFilter::process_section(zero, frame, false);
    EXPECT_EQ(frame, (std::array<double, 2>{0.0, 0.0}));
    frame = {0.5, -0.25};
    ToneFilter::process_section(zero, frame, true);
    EXPECT_EQ(frame, (std::array<double, 2>{0.5, -0.25}));
}

// Magnitudes of both sections against the trapezoidal one-pole's analytic response.
TEST(ToneFilter, SectionResponsesMatchTheTrapezoidalOnePole) {
    constexpr std::size_t n = 1 << 16;
    for (const double rate : {8000.0, 48000.0, 384000.0}) {
        const double low_hz = 120.0, high_hz = 0.2 * rate;
        for (const bool high_pass : {true, false}) {
            // A fresh filter with unsmoothed settings keeps the coefficient constant during the
            // impulse, which the transform needs to describe one linear system.
            ToneFilter f = ToneFilter::create(rate);
            f.set_cutoffs(high_pass ? low_hz : 0.0, high_pass ? 0.0 : high_hz, false);
            const probe::Response r = probe::measure([&](double x) { return run(f, x, x)[0]; }, n, n, rate);
            const double g = std::tan(std::numbers::pi * (high_pass ? low_hz : high_hz) / rate);
            for (int i = 0; i < 20; ++i) {
                // Twenty logarithmically spaced points run from 20 Hz to 0.45 × rate. At 384 kHz a
                // bin is about 5.86 Hz wide, so 20 Hz lands on bin 3 at 17.6 Hz; the analytic
                // value is therefore taken at the bin's own frequency.
                const double hz = 20.0 * std::pow(0.45 * rate / 20.0, i / 19.0);
                const std::size_t bin = r.bin_of(hz);
                // Ratio of the prewarped frequency to the prewarped cutoff. At the cutoff t is 1
                // and both responses are 1/√2, about -3.01 dB.
                const double t = std::tan(std::numbers::pi * r.frequency(bin) / rate) / g;
                const double analytic = high_pass ? t / std::sqrt(1.0 + t * t) : 1.0 / std::sqrt(1.0 + t * t);
                EXPECT_NEAR(r.magnitude_db(bin), probe::db(analytic), 0.05)
                    << "rate " << rate << " hz " << r.frequency(bin) << (high_pass ? " low cut" : " high cut");
            }
        }
    }
}

// Largest absolute difference between neighbouring samples, used as a click detector; fewer than
// two samples give 0.
double largest_step(const std::vector<double>& x) {
    double step = 0.0;
    for (std::size_t i = 1; i < x.size(); ++i) step = std::max(step, std::fabs(x[i] - x[i - 1]));
    return step;
}

// A 10-octave-per-second sweep of either cutoff never steps the output faster than the input.
TEST(ToneFilter, CutoffSweepGlides) {
    constexpr double rate = 48000.0;
    constexpr std::size_t preroll = 4800;  // past the start-up transient of the fixed cutoff
    const std::vector<double> x = probe::sine(1000.0, rate, preroll + 48000, std::pow(10.0, -6.0 / 20.0));
    for (const bool sweep_low : {true, false}) {
        ToneFilter f = ToneFilter::create(rate);
        f.set_cutoffs(sweep_low ? 20.0 : 0.0, sweep_low ? 0.0 : 20000.0, false);
        for (std::size_t i = 0; i < preroll; ++i) run(f, x[i], x[i]);
        std::vector<double> y(x.size() - preroll);
        for (std::size_t i = 0; i < y.size(); ++i) {
            // Retuning every 32 samples moves the cutoff by about 0.0067 octave each time, so an
            // unsmoothed coefficient would change in a staircase.
            if (i % 32 == 0) {
                const double t = static_cast<double>(i) / rate;
                // Over one second the low cut climbs from 20 Hz towards 20480 Hz and the high cut
                // falls from 20000 Hz towards 19.5 Hz, both inside the clamping limits.
                const double hz = sweep_low ? 20.0 * std::pow(2.0, 10.0 * t) : 20000.0 * std::pow(2.0, -10.0 * t);
                f.set_cutoffs(sweep_low ? hz : 0.0, sweep_low ? 0.0 : hz, true);
            }
            y[i] = run(f, x[preroll + i], x[preroll + i])[0];
        }
        EXPECT_LT(largest_step(y), largest_step(x) * 1.01) << (sweep_low ? "low cut" : "high cut");
    }
}

TEST(ToneFilter, SwitchingWhileRunningFadesAndClears) {
    constexpr double rate = 48000.0;
    const std::vector<double> x = probe::sine(300.0, rate, 36000, 0.5);
    ToneFilter f = ToneFilter::create(rate);
    f.set_cutoffs(0.0, 0.0, false);
    f.set_cutoffs(1000.0, 0.0, true);  // on while running: the mix starts at 0
    EXPECT_EQ(f.low_cut.mix, 0.0);
    std::vector<double> y(x.size());
    for (std::size_t i = 0; i < 12000; ++i) {
        y[i] = run(f, x[i], x[i])[0];
        // Index 575 is the 576th sample, 12 ms at 48 kHz: one time constant, where the mix should
        // be 1 - 1/e, about 0.632.
        if (i == 575) {
            EXPECT_NEAR(f.low_cut.mix, 1.0 - std::exp(-1.0), 2e-3);  // 12 ms
        }
    }
    EXPECT_GT(f.low_cut.mix, 0.999);
    f.set_cutoffs(0.0, 0.0, true);
    std::size_t cleared_at = 0;
    for (std::size_t i = 12000; i < x.size(); ++i) {
        y[i] = run(f, x[i], x[i])[0];
        if (cleared_at == 0 && f.low_cut.mix == 0.0) cleared_at = i;
    }
    // In the reference step a fade-out ends once the mix is at most 1e-10. From 1 that takes
    // ln(1e10), about 23 time constants of 576 samples or 13260 samples, which lies between the
    // lower bound of 576 and the upper bound of 14400.
    ASSERT_GT(cleared_at, 12000u + 576u);
    EXPECT_LT(cleared_at, 12000u + 48000u / 100u * 30u);
    EXPECT_EQ(f.low_cut.state_left, 0.0);
    EXPECT_EQ(f.low_cut.state_right, 0.0);
    // Exact equality holds only because a cleared section hands the frame through without
    // arithmetic.
    EXPECT_EQ(y.back(), x.back());
    EXPECT_LT(largest_step(y), largest_step(x) * 1.01);
}

TEST(ToneFilter, SilentTailNeverHoldsSubnormals) {
    constexpr double rate = 48000.0;
    ToneFilter f = ToneFilter::create(rate);
    f.set_cutoffs(40.0, 2000.0, false);
    const std::vector<double> burst = probe::noise(4800, 7, 1.0);
    for (const double v : burst) run(f, v, -v);
    auto normal_or_zero = [](double s) { return std::fpclassify(s) != FP_SUBNORMAL; };
    const auto idle_at = probe::runs_until_idle(
        [&] {
            run(f, 0.0, 0.0);
            // A failed assertion returns from this lambda only, so the stepping loop carries on
            // until idle or the bound.
            ASSERT_TRUE(normal_or_zero(f.low_cut.state_left) && normal_or_zero(f.low_cut.state_right) &&
                        normal_or_zero(f.high_cut.state_left) && normal_or_zero(f.high_cut.state_right));
        },
        [&] {
            // Idle means exactly zero, which requires the states to be snapped to zero instead of
            // decaying through ever smaller values.
            return f.low_cut.state_left == 0.0 && f.low_cut.state_right == 0.0 && f.high_cut.state_left == 0.0 &&
                   f.high_cut.state_right == 0.0;
        },
        4'000'000);
    EXPECT_TRUE(idle_at.has_value());
}

// The section step written out plainly, smoothing on every sample, as the reference for the
// one that skips settled smoothing.
std::array<double, 2> reference_step(ToneSection& s, std::array<double, 2> frame, bool high_pass) {
    s.mix = smooth_toward(s.mix, s.mix_target, s.mix_smoothing);
    // Both conditions matter: a section just switched on also has a tiny mix, but its target is 1
    // and it must not be cleared. On clearing, the coefficient is left unsmoothed for this sample.
    if (s.mix_target == 0.0 && s.mix <= 1e-10) {
        s.state_left = s.state_right = s.mix = s.mix_target = 0.0;
        return frame;
    }
    s.coefficient = smooth_toward(s.coefficient, s.coefficient_target, s.coefficient_smoothing);
    for (int c = 0; c < 2; ++c) {
        double& state = c == 0 ? s.state_left : s.state_right;
        const double x = frame[c];
        // Trapezoidal step: the low output is state + v and the new state is state + 2v. From
        // state 0 with G 0.5 and input 1, v is 0.5, the low and high outputs are both 0.5, and the
        // state becomes 1.
        const double v = (x - state) * s.coefficient;
        const double low = state + v;
        state = std::fabs(low + v) < 1e-24 ? 0.0 : low + v;
        const double y = high_pass ? x - low : low;
        // Full mix returns y directly, because x + (y - x) may round to a neighbouring value and
        // break the bitwise comparison.
        frame[c] = s.mix == 1.0 ? y : (high_pass ? x + s.mix * ((x - low) - x) : x + s.mix * (y - x));
    }
    return frame;
}

TEST(ToneFilter, SkippingSettledSmoothingKeepsEveryBit) {
    constexpr double rate = 44100.0;
    ToneFilter f = ToneFilter::create(rate);
    // Copied before any cutoff is set, so both filters start identical and receive the same
    // changes.
    ToneFilter r = f;
    const std::vector<double> x = probe::noise(60000, 3, 0.8);
    struct Change {
        std::size_t at;
        double low, high;
        bool running;
    };
    // The schedule covers an immediate start, a glide of one cutoff, switching off one section and
    // then both, and switching the low cut on again from cleared state. Entries must stay in
    // ascending order, since only the next one is examined.
    const Change changes[] = {{0, 50.0, 8000.0, false}, {9000, 400.0, 8000.0, true}, {20000, 0.0, 3000.0, true},
                              {35000, 0.0, 0.0, true},  {45000, 90.0, 0.0, true}};
    std::size_t next = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (next < std::size(changes) && changes[next].at == i) {
            f.set_cutoffs(changes[next].low, changes[next].high, changes[next].running);
            r.set_cutoffs(changes[next].low, changes[next].high, changes[next].running);
            ++next;
        }
        std::array<double, 2> frame{x[i], -0.5 * x[i]};
        ToneFilter::process_section(f.low_cut, frame, true);
        ToneFilter::process_section(f.high_cut, frame, false);
        const auto expected = reference_step(r.high_cut, reference_step(r.low_cut, {x[i], -0.5 * x[i]}, true), false);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(frame[0]), std::bit_cast<std::uint64_t>(expected[0])) << i;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(frame[1]), std::bit_cast<std::uint64_t>(expected[1])) << i;
        // The last sample before the second change must find the low cut settled; otherwise the
        // comparison might never have exercised the skipping path.
        if (i == 8999) {
            EXPECT_TRUE(f.low_cut.mix_settled && f.low_cut.coefficient_settled);
        }
    }
}

TEST(ToneFilter, BlocksAllocateNothing) {
    ToneFilter f = ToneFilter::create(48000.0);
    f.set_cutoffs(80.0, 9000.0, false);
    OnePole p{1.0f, 0.0f, 0.001f};
    double sink = 0.0;
    const auto count = probe::allocations_during([&] {
        for (int i = 0; i < 1'000'000; ++i) {
            std::array<double, 2> frame{0.001 * (i % 97), -0.5};
            ToneFilter::process_section(f.low_cut, frame, true);
            ToneFilter::process_section(f.high_cut, frame, false);
            // The target cycles through 0, 1 and 2 so that the smoother keeps moving instead of
            // resting at its target.
            p.target = static_cast<float>(i % 3);
            sink += frame[0] + p.advance(64);
        }
    });
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace
}  // namespace velmora::fx
