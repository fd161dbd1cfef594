/*
 * Pins down the state-variable filter core and the one-pole smoother that sit beneath the synth's
 * nodes. For the filter, tables of raw settings are compared with the limited values and the
 * coefficients derived from them, and a planted tangent reveals when it is recomputed. The test
 * runs the filter recursion itself, using the stored coefficients and states. For the smoother,
 * single steps are compared with one closed-form advance, including jumps, zero frames and gaps
 * too large for a double.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "velmora/synth/filter/one_pole_smoother.hpp"
#include "velmora/synth/filter/tpt_svf32.hpp"

namespace velmora::synth {
namespace {

const float nanf = std::numeric_limits<float>::quiet_NaN();
const double nan = std::numeric_limits<double>::quiet_NaN();

// Results are compared with ==, so this must stay in binary32 and keep its order, π times cutoff
// and then the division. A double constant or another grouping could change the last bit.
float expected_g(float cutoff, float rate) { return std::tan(3.1415927f * cutoff / rate); }

TEST(TptSvf32, ClampsRatesCutoffsAndDamping) {
    enum class Setter { None, Resonance, Q };
    struct Row {
        const char* name;
        float rate_in;
        Setter setter;
        float cutoff_in;
        float control;  // resonance or Q
        float rate;
        float cutoff;
        float k;
    };
    // Finite values are limited, while NaN and infinity fall back to defaults: at 8 kHz a cutoff
    // of 5000 becomes 3600, but an infinite one becomes 1000. The default rate is 48000, a NaN Q
    // counts as 1 and a NaN resonance as 0. Rows without a setter show what create leaves, a
    // cutoff of 1000 and k = 2.
    const Row rows[] = {
        {"44.1 kHz", 44100.0f, Setter::None, 0, 0, 44100.0f, 1000.0f, 2.0f},
        {"NaN rate", nanf, Setter::None, 0, 0, 48000.0f, 1000.0f, 2.0f},
        {"infinite rate", std::numeric_limits<float>::infinity(), Setter::None, 0, 0, 48000.0f, 1000.0f, 2.0f},
        {"low rate", 4000.0f, Setter::None, 0, 0, 8000.0f, 1000.0f, 2.0f},
        {"high rate", 1e6f, Setter::None, 0, 0, 1e6f, 1000.0f, 2.0f},
        {"cutoff under 20", 48000.0f, Setter::Resonance, 5.0f, 0.5f, 48000.0f, 20.0f, 2.0f - 1.9f * 0.5f},
        {"cutoff over 0.45 rate", 48000.0f, Setter::Resonance, 30000.0f, 2.0f, 48000.0f, 21600.0f, 2.0f - 1.9f},
        {"NaN resonance", 48000.0f, Setter::Resonance, 500.0f, nanf, 48000.0f, 500.0f, 2.0f},
        {"negative resonance", 48000.0f, Setter::Resonance, 500.0f, -1.0f, 48000.0f, 500.0f, 2.0f},
        {"Q 100", 48000.0f, Setter::Q, 2000.0f, 100.0f, 48000.0f, 2000.0f, 1.0f / 32.0f},
        {"Q 0", 48000.0f, Setter::Q, 2000.0f, 0.0f, 48000.0f, 2000.0f, 4.0f},
        {"NaN cutoff and Q", 48000.0f, Setter::Q, nanf, nanf, 48000.0f, 1000.0f, 1.0f},
        {"infinite cutoff", 8000.0f, Setter::Q, std::numeric_limits<float>::infinity(), 2.0f, 8000.0f, 1000.0f, 0.5f},
        {"cutoff over 0.45 of 8 kHz", 8000.0f, Setter::Q, 5000.0f, 2.0f, 8000.0f, 3600.0f, 0.5f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TptSvf32 f = TptSvf32::create(row.rate_in);
        if (row.setter == Setter::Resonance) f.set_cutoff_resonance(row.cutoff_in, row.control);
        if (row.setter == Setter::Q) f.set_cutoff_q(row.cutoff_in, row.control);
        EXPECT_EQ(f.rate, row.rate);
        EXPECT_EQ(f.cutoff, row.cutoff);
        EXPECT_EQ(f.k, row.k);
        EXPECT_EQ(f.g, expected_g(row.cutoff, row.rate));
        // The coefficients follow from g and k alone. The grouping g·(g·a1) matters for exact
        // equality, since (g·g)·a1 may round differently.
        const float a1 = 1.0f / (1.0f + f.g * (f.g + f.k));
        EXPECT_EQ(f.a1, a1);
        EXPECT_EQ(f.a2, f.g * a1);
        EXPECT_EQ(f.a3, f.g * (f.g * a1));
        EXPECT_EQ(f.state1, 0.0f);
        EXPECT_EQ(f.state2, 0.0f);
        EXPECT_EQ(f.flag, 0);
    }
    EXPECT_FLOAT_EQ(2.0f - 1.9f * 0.5f, 1.05f);
    EXPECT_FLOAT_EQ(2.0f - 1.9f, 0.1f);
}

// A stored tangent that no tangent could give shows whether a setter computed one.
TEST(TptSvf32, ComputesTheTangentOnlyWhenTheCutoffChanges) {
    TptSvf32 f = TptSvf32::create(48000.0f);
    f.set_cutoff_resonance(800.0f, 0.3f);
    f.g = -7.0f;
    // The copy is taken after g is altered, so the comparison covers the planted value along with
    // every other field.
    TptSvf32 before = f;
    f.set_cutoff_resonance(800.0f, 0.3f);  // the same arguments: nothing at all changes
    EXPECT_EQ(f, before);
    f.set_cutoff_resonance(10.0f, 0.3f);  // clamped to 20: a new cutoff, a new tangent
    EXPECT_EQ(f.g, expected_g(20.0f, 48000.0f));
    f.g = -7.0f;
    f.set_cutoff_q(5.0f, 4.0f);  // the same clamped cutoff, a new damping: coefficients only
    EXPECT_EQ(f.g, -7.0f);
    EXPECT_EQ(f.k, 0.25f);
    // The new damping is combined with the stored g: −7·(−7 + 0.25) is 47.25, so a1 becomes
    // 1/48.25. Coefficients still have to be rebuilt when k alone changes.
    EXPECT_EQ(f.a1, 1.0f / (1.0f + -7.0f * (-7.0f + 0.25f)));
}

// The low-pass output of the trapezoidal recursion with Q = 1/√2 is 3 dB down at its cutoff.
TEST(TptSvf32, ButterworthLowPassIsThreeDecibelsDownAtTheCutoff) {
    const float rate = 48000.0f;
    TptSvf32 f = TptSvf32::create(rate);
    // Q = 0.7071 gives k = √2, the damping of a second-order Butterworth filter.
    f.set_cutoff_q(1000.0f, std::numbers::sqrt2_v<float> / 2.0f);
    double in_power = 0.0;
    double out_power = 0.0;
    for (int n = 0; n < 48000; ++n) {
        const float v0 = static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * n / rate));
        // v3 is the input less the second integrator's state, v1 the bandpass and v2 the lowpass.
        // Both are computed from the old states, so the states may be updated only afterwards.
        const float v3 = v0 - f.state2;
        const float v1 = f.a1 * f.state1 + f.a2 * v3;
        const float v2 = f.state2 + f.a2 * f.state1 + f.a3 * v3;
        f.state1 = 2.0f * v1 - f.state1;
        f.state2 = 2.0f * v2 - f.state2;
        // 1000 Hz takes 48 frames per period. Whole periods make the mean square independent of
        // the phase, so the two power sums can be compared directly.
        if (n >= 48000 - 4800) {  // a hundred whole periods after the filter settled
            in_power += static_cast<double>(v0) * v0;
            out_power += static_cast<double>(v2) * v2;
        }
    }
    const double gain_db = 10.0 * std::log10(out_power / in_power);
    EXPECT_NEAR(gain_db, -20.0 * std::log10(std::numbers::sqrt2), 0.1);
}

TEST(OnePoleSmoother, CoefficientCoversTheTimeInFrames) {
    struct Row {
        double start;
        double time_ms;
        double rate;
        double coefficient;
        double current;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The time in frames is n = ms·rate/1000, and the coefficient is 1 − e^(−1/n): 15 ms at 48000
    // gives n = 720 and about 0.00139. Where n is unusable, from a zero, negative, NaN or infinite
    // time or a NaN rate, the coefficient is 1 and the smoother jumps. A start that is not finite
    // becomes 0.
    const Row rows[] = {
        {0.5, 15.0, 48000.0, -std::expm1(-1.0 / 720.0), 0.5},
        {1.0, 15.0, 0.5, -std::expm1(-1.0 / 0.015), 1.0},  // the rate counts as at least 1
        {1.0, 0.0, 48000.0, 1.0, 1.0},
        {1.0, -3.0, 48000.0, 1.0, 1.0},
        {1.0, nan, 48000.0, 1.0, 1.0},
        {1.0, 15.0, nan, 1.0, 1.0},
        {1.0, inf, 48000.0, 1.0, 1.0},
        {1.0, 1e-300, 48000.0, 1.0, 1.0},  // n not above 2^-52
        {nan, 15.0, 48000.0, -std::expm1(-1.0 / 720.0), 0.0},
        {inf, 15.0, 48000.0, -std::expm1(-1.0 / 720.0), 0.0},
    };
    for (const Row& row : rows) {
        const OnePoleSmoother s = OnePoleSmoother::create(row.start, row.time_ms, row.rate);
        EXPECT_EQ(s.coefficient, row.coefficient) << row.time_ms << " ms at " << row.rate;
        EXPECT_EQ(s.current, row.current);
        // The target starts equal to the current value, so a new smoother stands still until a
        // target is set.
        EXPECT_EQ(s.target, row.current);
    }
    EXPECT_NEAR(OnePoleSmoother::create(0.0, 15.0, 48000.0).coefficient, 0.0013879, 1e-7);
}

TEST(OnePoleSmoother, AdvanceLandsWhereTheSameNumberOfStepsDo) {
    // Each step leaves 1 − c of the gap, so advance can use (1 − c)^frames at once. After 720
    // frames 1/e remains: from 0.75 towards 4 the gap of 3.25 shrinks to about 1.2. The tolerance
    // covers rounding that builds up over up to 5000 steps.
    for (const std::uint64_t frames : {1ull, 2ull, 17ull, 720ull, 5000ull}) {
        for (const double target : {1.0, -0.25, 4.0}) {
            OnePoleSmoother stepped = OnePoleSmoother::create(0.75, 15.0, 48000.0);
            stepped.target = target;
            OnePoleSmoother jumped = stepped;
            for (std::uint64_t i = 0; i < frames; ++i) stepped.step();
            EXPECT_NEAR(jumped.advance(frames), stepped.current, 1e-12) << frames << " frames to " << target;
            // Advancing by 0 frames returns the current value and must not move it.
            EXPECT_EQ(jumped.current, jumped.advance(0));
        }
    }
}

TEST(OnePoleSmoother, JumpsAndUnboundedGapsLandOnTheTarget) {
    OnePoleSmoother at_once = OnePoleSmoother::create(0.0, 0.0, 48000.0);
    // A time of 0 gives the coefficient 1, so a single frame covers the whole gap, through advance
    // and step alike.
    at_once.target = 3.0;
    EXPECT_EQ(at_once.advance(1), 3.0);
    at_once.target = -2.0;
    EXPECT_EQ(at_once.step(), -2.0);

    OnePoleSmoother still = OnePoleSmoother::create(0.5, 15.0, 48000.0);
    EXPECT_EQ(still.advance(100), 0.5);  // already at the target
    still.target = 1.0;
    EXPECT_EQ(still.advance(0), 0.5);

    // A gap that overflows takes the weighted form instead of producing NaN.
    OnePoleSmoother wide = OnePoleSmoother::create(-1e308, 15.0, 48000.0);
    // The gap would be 2e308, above the largest double of about 1.8e308. In the weighted form each
    // product stays in range, since c and 1 − c are both below 1.
    wide.target = 1e308;
    const double c = wide.coefficient;
    EXPECT_EQ(wide.step(), 1e308 * c + (1.0 - c) * -1e308);
    EXPECT_TRUE(std::isfinite(wide.advance(10)));

    // So many frames that (1 − c)^frames is 0: the advance lands on the target.
    OnePoleSmoother long_run = OnePoleSmoother::create(0.0, 1.0, 1000.0);
    // 1 ms at 1000 Hz is one frame, so 1 − c is 1/e, and e^−100000 is far too small for a double
    // and becomes 0.
    long_run.target = 2.0;
    EXPECT_EQ(long_run.advance(100000), 2.0);
}

}  // namespace
}  // namespace velmora::synth
