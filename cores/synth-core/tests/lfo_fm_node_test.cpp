/*
 * Runs a low-frequency oscillator node and an FM operator through the same cases in their narrow
 * and wide numeric forms. The LFO picks its form by a flag, the operator by one of two types that
 * a small pair drives together. Both give the sample for the current phase and advance afterwards,
 * so the first render shows the starting phase. Controls are passed again on every render and on
 * note start, where a restart control decides whether the phase jumps back. Checkpoint tests then
 * require two nodes to continue identically.
 */
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "velmora/synth/modular/nodes/fm_operator.hpp"
#include "velmora/synth/modular/nodes/lfo_node.hpp"

namespace velmora::synth::modular {
namespace {

constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();

// The defaults leave the waveform at its full range of -1 to 1 and keep the phase running across
// notes.
std::array<float, 4> lfo_controls(float rate, float depth = 1.0f, float offset = 0.0f, float restart = 0.0f) {
    return {rate, depth, offset, restart};
}

TEST(LfoNode, RateZeroHoldsTheStartingValueInBothForms) {
    for (bool wide : {false, true}) {
        for (std::uint8_t shape : {LfoState::Sine, LfoState::Triangle}) {
            const auto c = lfo_controls(0.0f, 0.5f, 0.25f);
            LfoNode node = LfoNode::make(48000.0f, shape, wide, c);
            // At phase 0 the sine is 0 and the triangle is -1. With depth 0.5 and offset 0.25 they
            // give 0.25 and -1 * 0.5 + 0.25 = -0.25.
            const float start = shape == LfoState::Sine ? 0.25f : -0.25f;
            for (int n = 0; n < 100; ++n) ASSERT_FLOAT_EQ(node.render(c), start) << wide << int(shape) << n;
        }
    }
}

TEST(LfoNode, RateIsClampedToFortyHertzAndNaNRunsAtOne) {
    struct Case {
        float rate;
        double hz;
    };
    for (bool wide : {false, true}) {
        // Rates above 40 Hz are held at 40, negative ones become 0, and NaN is replaced by 1 Hz.
        for (Case k : {Case{50.0f, 40.0}, Case{nan_f, 1.0}, Case{-3.0f, 0.0}, Case{8.0f, 8.0}}) {
            const auto c = lfo_controls(k.rate);
            LfoNode node = LfoNode::make(8000.0f, LfoState::Triangle, wide, c);
            // A quarter period after the start the triangle crosses 0; rate 0 stays at -1.
            const int quarter = k.hz == 0.0 ? 100 : static_cast<int>(std::lround(2000.0 / k.hz));
            float v = 0.0f;
            // One render more than the quarter is needed, since the first one shows phase 0. At 40
            // Hz the quarter is 50 samples; a rate of 50 Hz left unclamped would already be at
            // phase 0.3125 there, where the triangle reads 0.25 and not 0.
            for (int n = 0; n <= quarter; ++n) v = node.render(c);
            EXPECT_NEAR(v, k.hz == 0.0 ? -1.0f : 0.0f, 1e-4f) << wide << " rate " << k.rate;
        }
    }
}

TEST(LfoNode, DepthAndOffsetMapTheSineOntoZeroToOne) {
    for (bool wide : {false, true}) {
        // At 40 Hz and 8000 Hz a cycle is 200 samples, so the 400 renders cover two cycles and
        // land on the peaks at samples 50 and 150.
        const auto c = lfo_controls(40.0f, 0.5f, 0.5f);
        LfoNode node = LfoNode::make(8000.0f, LfoState::Sine, wide, c);
        float lo = 1.0f, hi = 0.0f;
        for (int n = 0; n < 400; ++n) {
            const float v = node.render(c);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        EXPECT_NEAR(lo, 0.0f, 1e-6f) << wide;
        EXPECT_NEAR(hi, 1.0f, 1e-6f) << wide;
    }
}

TEST(LfoNode, TriangleIsZeroAtAQuarterAndOneAtHalf) {
    // 4 Hz at 16000 Hz: a quarter cycle is exactly 1000 samples in both forms.
    for (bool wide : {false, true}) {
        const auto c = lfo_controls(4.0f);
        LfoNode node = LfoNode::make(16000.0f, LfoState::Triangle, wide, c);
        // 2001 samples, because sample 0 is the start and the half cycle falls on index 2000.
        std::array<float, 2001> v{};
        for (float& x : v) x = node.render(c);
        EXPECT_EQ(v[0], -1.0f) << wide;
        // The wide form must land on the value exactly; the narrow one is allowed a small drift
        // from its phase.
        EXPECT_NEAR(v[1000], 0.0f, wide ? 0.0f : 2e-4f) << wide;
        EXPECT_NEAR(v[2000], 1.0f, wide ? 0.0f : 2e-4f) << wide;
    }
}

TEST(LfoNode, RestartOnNoteReturnsToPhaseZeroOnlyWhenSet) {
    for (bool wide : {false, true}) {
        for (float restart : {0.0f, 1.0f}) {
            const auto c = lfo_controls(10.0f, 1.0f, 0.0f, restart);
            LfoNode node = LfoNode::make(8000.0f, LfoState::Triangle, wide, c);
            // After 123 samples at 10 Hz the phase is about 0.154 and the triangle about -0.385,
            // so -1 can only come from a restart.
            for (int n = 0; n < 123; ++n) node.render(c);
            node.note_start(c);
            EXPECT_EQ(node.render(c) == -1.0f, restart >= 0.5f) << wide << restart;
        }
    }
}

TEST(LfoNode, CheckpointCopiesThePhaseOfItsLaw) {
    for (bool wide : {false, true}) {
        const auto c = lfo_controls(3.0f);
        LfoNode live = LfoNode::make(8000.0f, LfoState::Sine, wide, c);
        // The twin is copied before the live node runs, so it still stands at phase 0 when the
        // checkpoint is taken. The source comes first in the call.
        LfoNode twin = live;
        for (int n = 0; n < 777; ++n) live.render(c);
        LfoNode::copy_checkpoint(live, twin);
        for (int n = 0; n < 10; ++n) EXPECT_EQ(twin.render(c), live.render(c)) << wide;
    }
}

TEST(LfoNodeDeathTest, CheckpointOfAnotherPhaseLawStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto c = lfo_controls(1.0f);
    LfoNode narrow = LfoNode::make(8000.0f, LfoState::Sine, false, c);
    const LfoNode wide = LfoNode::make(8000.0f, LfoState::Sine, true, c);
    // A wide phase cannot be carried into a narrow node, so mixing the two forms stops instead of
    // converting.
    EXPECT_DEATH(LfoNode::copy_checkpoint(wide, narrow), "checkpoint LFO phase law");
}

// ---- FM operator ----

std::array<double, 7> fm_controls(double level = 1.0, double index = 1.0, double start = 0.0, double restart = 0.0) {
    // With the first three controls at 1, 0 and 0, the frequency input alone sets how far the
    // phase moves.
    return {1.0, 0.0, 0.0, level, index, start, restart};
}

// Both precisions run the same case; the single-precision form gets narrowed values.
struct FmPair {
    // The wide form takes its sample rate when it is made, the narrow one on each render, so both
    // places must name the same 48000 Hz.
    Fm64Source wide;
    FmSource narrow;
    static FmPair make(double start) {
        return {Fm64Source::make(48000.0f, start, 0), FmSource::make(static_cast<float>(start), 0)};
    }
    // Returns the wide sample first and the narrow one second.
    std::array<double, 2> render(const std::array<double, 4>& in, const std::array<double, 7>& c) {
        std::array<float, 4> in32{};
        std::array<float, 7> c32{};
        for (std::size_t i = 0; i < 4; ++i) in32[i] = static_cast<float>(in[i]);
        for (std::size_t i = 0; i < 7; ++i) c32[i] = static_cast<float>(c[i]);
        return {wide.render(in, c), narrow.render(in32, c32, 48000.0f)};
    }
};

TEST(FmOperator, PhaseAdvanceAndLimitsInBothPrecisions) {
    struct Case {
        const char* name;
        double hz;
        double advance;  // expected phase after one sample, from 0
    };
    // The step per sample is held within 0.45 of a cycle either way, and the phase wraps into 0 to
    // 1. 30000 Hz would be 0.625 and gives 0.45; -30000 Hz gives -0.45, which wraps to 0.55; -1000
    // Hz wraps to about 0.979.
    const Case cases[] = {
        {"backwards", -1000.0, 1.0 - 1000.0 / 48000.0},
        {"held above the limit", 30000.0, 0.45},
        {"held below the negative limit", -30000.0, 0.55},
        {"plain", 440.0, 440.0 / 48000.0},
    };
    for (const Case& k : cases) {
        FmPair fm = FmPair::make(0.0);
        fm.render({k.hz, 0, 0, 0}, fm_controls());
        EXPECT_NEAR(fm.wide.phase, k.advance, 1e-15) << k.name;
        EXPECT_NEAR(fm.narrow.phase, k.advance, 1e-7) << k.name;
    }
}

TEST(FmOperator, NaNFrequencyIs440InBinary64) {
    Fm64Source fm = Fm64Source::make(48000.0f, 0.0, 0);
    fm.render(std::array<double, 4>{std::nan(""), 0, 0, 0}, fm_controls());
    EXPECT_DOUBLE_EQ(fm.phase, 440.0 / 48000.0);
}

TEST(FmOperator, SamplesBeforeTheAdvance) {
    const double pi = std::numbers::pi;
    struct Case {
        const char* name;
        double start;
        double pm_input;
        double index;
        double expected_first;
    };
    // The output is the sine of 2 pi times the phase plus index times the modulation input. Since
    // it is taken before the advance, the 100 Hz frequency does not affect the first sample.
    const Case cases[] = {
        {"start a quarter", 0.25, 0.0, 1.0, 1.0},
        {"index pi shifts by half a cycle", 0.1, 1.0, pi, std::sin(2.0 * pi * 0.1 + pi)},
        {"negative start wraps", -0.25, 0.0, 1.0, -1.0},
    };
    for (const Case& k : cases) {
        FmPair fm = FmPair::make(k.start);
        const auto y = fm.render({100.0, 0, 0, k.pm_input}, fm_controls(1.0, k.index));
        EXPECT_NEAR(y[0], k.expected_first, 1e-15) << k.name;
        EXPECT_NEAR(y[1], k.expected_first, 1e-6) << k.name;
    }
    // A negative start wraps to its place in the cycle and a NaN start becomes 0.
    EXPECT_EQ(Fm64Source::make(48000.0f, -0.25, 0).phase, 0.75);
    EXPECT_EQ(Fm64Source::make(48000.0f, std::nan(""), 0).phase, 0.0);
}

TEST(FmOperator, NoteStartRestartsOnlyWhenSet) {
    for (double restart : {0.0, 1.0}) {
        FmPair fm = FmPair::make(0.0);
        const auto c = fm_controls(1.0, 1.0, 0.3, restart);
        // Ten samples at 1000 Hz bring the phase to about 0.208, away from the start value of 0.3,
        // so only a restart can make the two equal.
        for (int n = 0; n < 10; ++n) fm.render({1000.0, 0, 0, 0}, c);
        fm.wide.note_start(c);
        std::array<float, 7> c32{};
        for (std::size_t i = 0; i < 7; ++i) c32[i] = static_cast<float>(c[i]);
        fm.narrow.note_start(c32);
        EXPECT_EQ(fm.wide.phase == 0.3, restart >= 0.5);
        // 0.3 has no exact binary form, so the narrow phase has to be compared with the float
        // value widened to double.
        EXPECT_EQ(fm.narrow.phase == static_cast<double>(0.3f), restart >= 0.5);
    }
}

TEST(FmOperator, CheckpointCopiesPhaseAndCache) {
    Fm64Source live = Fm64Source::make(48000.0f, 0.0, 0);
    // The two are made with different rates and phases, so equal output afterwards needs the
    // rate-dependent cache to match as well as the phase.
    Fm64Source twin = Fm64Source::make(44100.0f, 0.5, 0);
    for (int n = 0; n < 99; ++n) live.render(std::array<double, 4>{523.25, 0, 0, 0.3}, fm_controls());
    Fm64Source::copy_checkpoint(twin, live);
    for (int n = 0; n < 5; ++n) {
        const std::array<double, 4> in{523.25, 0, 0, 0.3};
        EXPECT_EQ(twin.render(in, fm_controls()), live.render(in, fm_controls()));
    }
}

TEST(FmOperatorDeathTest, UngrantedNumericsStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The last argument chooses the numerics. The tests above use 0; 1 and 2 are refused when the
    // operator is made, each with its own message.
    EXPECT_DEATH((void)Fm64Source::make(48000.0f, 0.0, 2), "native FM does not grant Moment20");
    EXPECT_DEATH((void)Fm64Source::make(48000.0f, 0.0, 1), "prepared native FM reconstruction plan");
}

}  // namespace
}  // namespace velmora::synth::modular
