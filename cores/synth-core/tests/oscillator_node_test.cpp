/*
 * Checks an oscillator node by its rendered samples and its visible state: pitch, aliasing, pulse
 * width limits, note restart, sample rate floor and sample width. A test takes stored control
 * values from controls() or controls64, makes a node at a precision tier from 0 to 3, then renders
 * one sample per call, which advances the phase. Input slot 0 carries the frequency in hertz and
 * slot 3 the pulse width input. Tier 0 keeps its state in node.wave and tiers 1 to 3 in
 * node.precise, so a test that looks inside must pick the right one.
 */
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/synth/modular/nodes/oscillator_node.hpp"
#include "velmora/synth/testing/modular_program_builder.hpp"

namespace velmora::synth::modular {
namespace {

constexpr float rate = 48000.0f;

// The stored values of an oscillator node built with these settings on its table defaults.
ProgramNode oscillator_node(ValuePrecision precision, float pulse_width, float start, float restart) {
    synth::testing::ModularProgramBuilder b;
    b.precisions(precision, precision, precision);
    const auto osc = b.node(NodeKind::oscillator(Waveform::Sine));
    b.set(osc, RoleId::PulseWidth, pulse_width).set(osc, RoleId::NoteStartPhase, start).set(osc, RoleId::RestartOnNote, restart);
    return b.build().value().nodes[osc];
}

std::vector<float> controls(float pulse_width = 0.5f, float start = 0.0f, float restart = 0.0f) {
    return synth::testing::controls32(oscillator_node(ValuePrecision::Binary32, pulse_width, start, restart));
}

// Frequency from the first and last rising zero crossings, each placed by linear interpolation.
double measured_hz(OscillatorNode& node, float hz, std::size_t frames) {
    const std::array<float, 4> in{hz, 0, 0, 0};
    const auto c = controls();
    // Crossing times are never negative, so -1 can mark that none has been seen yet.
    double first = -1.0, last = -1.0;
    std::size_t crossings = 0;
    double previous = node.render(in, c);
    for (std::size_t n = 1; n < frames; ++n) {
        const double v = node.render(in, c);
        if (previous < 0.0 && v >= 0.0) {
            // The test above makes the divisor strictly negative, so it cannot be zero. With
            // previous = -0.25 and v = 0.75 the fraction is -0.25 / -1 = 0.25, a quarter sample
            // after n - 1.
            const double t = static_cast<double>(n - 1) + previous / (previous - v);
            if (first < 0.0) first = t;
            last = t;
            ++crossings;
        }
        previous = v;
    }
    // N crossings bound N - 1 whole periods. At least two are needed: one gives 0 / 0, and none
    // wraps the unsigned subtraction. A second of 20 Hz gives about 20.
    return static_cast<double>(crossings - 1) * static_cast<double>(rate) / (last - first);
}

// The precise tiers hold a hundredth of a cent; the single-precision phase of tier 0 rounds
// every step, which at 20 Hz drifts by about 0.06 cent.
TEST(OscillatorNode, ZeroCrossingFrequencyHoldsTheAskedFrequency) {
    for (std::uint8_t tier = 0; tier <= 3; ++tier) {
        const double bound = tier == 0 ? 0.1 : 0.01;
        for (float hz : {20.0f, 1000.0f, 15000.0f}) {
            OscillatorNode node = OscillatorNode::make(rate, PreciseOscillator::Sine, 0.1, tier);
            const double cents = 1200.0 * std::log2(measured_hz(node, hz, 48000) / static_cast<double>(hz));
            EXPECT_LT(std::abs(cents), bound) << "tier " << int(tier) << " at " << hz << " Hz";
        }
    }
}

// Magnitude of one frequency in a block, by the Goertzel recurrence.
double magnitude(const std::vector<double>& x, double hz) {
    const double w = 2.0 * std::numbers::pi * hz / static_cast<double>(rate);
    const double k = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (double v : x) {
        const double s = v + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // The result is not divided by the block length, so compare it only between blocks of equal
    // length. With 48000 samples a whole-hertz frequency completes whole cycles and does not leak
    // into its neighbours.
    return std::sqrt(s1 * s1 + s2 * s2 - k * s1 * s2);
}

// Harmonics 5..40 of 5 kHz fold below Nyquist onto bins that no true harmonic shares.
double strongest_alias(const std::vector<double>& x) {
    double worst = 0.0;
    for (int k = 5; k <= 40; ++k) {
        // For k = 5, 25000 stays 25000 and then reflects to 23000; for k = 10, 50000 wraps to
        // 2000.
        double f = std::fmod(5000.0 * k, static_cast<double>(rate));
        if (f > rate / 2) f = rate - f;
        worst = std::max(worst, magnitude(x, f));
    }
    return worst;
}

// The two-sample step correction barely reaches the alias that folds to 23 kHz, so the
// strongest alias sits about 8.8 dB under the naive saw's; every other folded harmonic lies
// far lower.
TEST(OscillatorNode, PolyBlepSawAliasesBelowTheNaiveSaw) {
    OscillatorNode node = OscillatorNode::make(rate, PreciseOscillator::Saw, 0.0, 0);
    const std::array<float, 4> in{5000, 0, 0, 0};
    const auto c = controls();
    std::vector<double> blep(48000), naive(48000);
    double phase = 0.0;
    for (std::size_t n = 0; n < blep.size(); ++n) {
        blep[n] = node.render(in, c);
        naive[n] = 2.0 * phase - 1.0;
        phase += 5000.0 / rate;
        if (phase >= 1.0) phase -= 1.0;
    }
    const double db = 20.0 * std::log10(strongest_alias(blep) / strongest_alias(naive));
    EXPECT_LT(db, -8.0);
    // Below 15 kHz the corrected saw keeps its aliases more than 30 dB under the fundamental's.
    const double fundamental = magnitude(blep, 5000.0);
    // These are harmonics 7 to 12 after folding: 35000 lands on 13000, 45000 on 3000 and 55000 on
    // 7000.
    for (double f : {13000.0, 8000.0, 3000.0, 2000.0, 7000.0, 12000.0})
        EXPECT_LT(20.0 * std::log10(magnitude(blep, f) / fundamental), -30.0) << f;
}

// The width is held between 0.05 and 0.95: a control of 0.9 with an input of 0.5 stops at 0.95,
// and a NaN input beside a control of 0.5 leaves 0.5.
TEST(OscillatorNode, PulseWidthFallsBackAndHolds) {
    struct Case {
        float control, input;
        double width;
    };
    const Case cases[] = {{0.0f, 0.0f, 0.05}, {0.5f, std::numeric_limits<float>::quiet_NaN(), 0.5}, {0.9f, 0.5f, 0.95}};
    for (std::uint8_t tier = 0; tier <= 3; ++tier) {
        for (const Case& k : cases) {
            OscillatorNode node = OscillatorNode::make(rate, PreciseOscillator::Pulse, 0.0, tier);
            const std::array<float, 4> in{440, 0, 0, k.input};
            // The width is worked out during render, so one sample must be drawn before it can be
            // read.
            node.render(in, controls(k.control));
            const double width = tier == 0 ? node.wave.pulse_width : node.precise.pulse_width;
            EXPECT_FLOAT_EQ(static_cast<float>(width), static_cast<float>(k.width)) << int(tier);
        }
    }
}

// Seven samples at 1000 Hz move the phase by 7/48, about 0.146, away from its start at 0.25. A
// restart and a running phase therefore differ by far more than the 1e-7 tolerance.
TEST(OscillatorNode, NoteStartRestartsFromHalfUp) {
    for (std::uint8_t tier = 0; tier <= 3; ++tier) {
        for (float restart : {0.49f, 0.5f}) {
            OscillatorNode node = OscillatorNode::make(rate, PreciseOscillator::Saw, 0.25, tier);
            const std::array<float, 4> in{1000, 0, 0, 0};
            for (int n = 0; n < 7; ++n) node.render(in, controls(0.5f, 0.25f));
            const double running = node.phase();
            node.note_start(controls(0.5f, 0.25f, restart), {});
            EXPECT_NEAR(node.phase(), restart >= 0.5f ? 0.25 : running, 1e-7) << int(tier) << " " << restart;
        }
    }
}

TEST(OscillatorNode, RateFloorAndNoCeiling) {
    EXPECT_EQ(OscillatorNode::make(2000000.0f, 1, 0.0, 2).precise.rate(), 2000000.0);
    EXPECT_EQ(OscillatorNode::make(2000000.0f, 1, 0.0, 0).wave.rate, 2000000.0f);
    EXPECT_EQ(OscillatorNode::make(100.0f, 1, 0.0, 1).precise.rate(), 8000.0);
    // A NaN rate must land on the same 8000 floor as a rate that is too low.
    EXPECT_EQ(OscillatorNode::make(std::numeric_limits<float>::quiet_NaN(), 1, 0.0, 0).wave.rate, 8000.0f);
}

TEST(OscillatorNode, Binary64TierTwoRoundsItsSampleAndTierThreeDoesNot) {
    const std::array<double, 4> in{1234.5, 0, 0, 0};
    const std::vector<double> c64 = synth::testing::controls64(oscillator_node(ValuePrecision::Binary64, 0.5f, 0.1f, 0.0f));
    OscillatorNode two = OscillatorNode::make(rate, PreciseOscillator::Sine, 0.1, 2);
    OscillatorNode three = OscillatorNode::make(rate, PreciseOscillator::Sine, 0.1, 3);
    bool three_wider = false;
    for (int n = 0; n < 64; ++n) {
        const double a = two.render_f64(in, {}, c64);
        const double b = three.render_f64(in, {}, c64);
        EXPECT_EQ(a, static_cast<double>(static_cast<float>(a)));
        // One sample that a float cannot hold is enough, since some tier 3 samples may happen to
        // fit.
        three_wider = three_wider || b != static_cast<double>(static_cast<float>(b));
    }
    EXPECT_TRUE(three_wider);
}

// The list lacks slot 3, the pulse width input, and must stop the process even though this node is
// not a pulse.
TEST(OscillatorNodeDeathTest, ShortSlotListsStop) {
    OscillatorNode node = OscillatorNode::make(rate, 1, 0.0, 0);
    const std::array<float, 3> in{440, 0, 0};
    EXPECT_DEATH(node.render(in, controls()), "index out of bounds");
}

}  // namespace
}  // namespace velmora::synth::modular
