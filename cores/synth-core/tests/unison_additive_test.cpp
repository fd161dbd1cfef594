/*
 * Checks two multi-voice sources, a stack of detuned oscillators and a bank of sine partials with
 * an envelope for each partial. Helpers build flat control arrays, and the tests change single
 * slots before rendering frame by frame. Results are compared with closed formulas or a plain
 * oscillator, or read from the state after a frame. Both halves also cover note starts,
 * checkpoints that must replay bit for bit, and stops on mismatched shapes.
 */
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/synth/modular/nodes/additive_node.hpp"
#include "velmora/synth/modular/nodes/unison_node.hpp"

namespace velmora::synth::modular {
namespace {

constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();

// ---- unison ----

// The shared defaults, then n oscillators of defaults.
std::vector<float> unison_controls(std::size_t n) {
    // Eleven shared slots, then six for each oscillator with its ratio first, so the ratio of
    // oscillator k sits at 11 + 6k. The tests below change slot 3 for level, 6 for restart, 7 for
    // detune in cents, 8 for spread, 9 for the phase span and 10 for the gain exponent.
    std::vector<float> c{1, 0, 0, 1, 0.5f, 0, 0, 15, 0.6f, 0, 1};
    for (std::size_t k = 0; k < n; ++k) c.insert(c.end(), {1, 0, 1, 0, 0, 0});
    return c;
}

// Keeps the state together with an output buffer of n + 2 slots, the length render insists on. The
// controls are passed again for every frame, so a test can change them between frames.
struct UnisonRun {
    UnisonState state;
    std::vector<float> out;
    UnisonRun(std::uint8_t n, std::span<const float> c, std::uint8_t waveform = OscillatorFrequency::Saw)
        : state(UnisonAdapter::make(n, 48000.0f, waveform, c)), out(n + 2u) {}
    void frame(std::span<const float> in, std::span<const float> c) { UnisonAdapter::render(state, in, c, out); }
};

TEST(UnisonAdapter, OneOscillatorEqualsThePlainOscillatorTimesLevel) {
    auto c = unison_controls(1);
    c[3] = 0.75f;
    UnisonRun run(1, c);
    OscillatorFrequency plain;
    plain.rate = 48000.0f;
    plain.set_shape(OscillatorFrequency::Saw);
    plain.set_hz_clamped(220.0f);
    const std::array<float, 6> in{220, 0, 0, 0, 0, 0};
    for (int n = 0; n < 500; ++n) {
        run.frame(in, c);
        // The plain oscillator has to be sampled once for each frame to stay in step. A float
        // times 0.75 is exact in double, so the final narrowing is the only rounding and the
        // outputs can be compared for equality.
        const float expected = static_cast<float>(0.75 * static_cast<double>(BandlimitedWave::sample(plain)));
        ASSERT_EQ(run.out[0], expected) << n;
        ASSERT_EQ(run.out[1], expected) << n;
        ASSERT_EQ(run.out[2], expected) << n;
    }
}

TEST(UnisonAdapter, CountGainFollowsTheExponent) {
    struct Case {
        float exponent;
        double gain;
    };
    // The gain is the count raised to the negative exponent: 4^-0.5 is 0.5. An exponent of 3 is
    // cut to 1, and NaN also acts as 1, so both give 0.25.
    for (Case k : {Case{1.0f, 0.25}, Case{0.0f, 1.0}, Case{0.5f, 0.5}, Case{nan_f, 0.25}, Case{3.0f, 0.25}}) {
        auto c = unison_controls(4);
        c[10] = k.exponent;
        UnisonRun run(4, c);
        run.frame(std::array<float, 6>{100, 0, 0, 0, 0, 0}, c);
        EXPECT_DOUBLE_EQ(run.state.voice.normalisation_gain, k.gain) << k.exponent;
    }
}

TEST(UnisonAdapter, DetuneAndSpreadPlaceTheOscillatorsAndFallBackOnNaN) {
    struct Case {
        float detune_input, spread_input;
    };
    for (Case k : {Case{0.0f, 0.0f}, Case{nan_f, nan_f}}) {
        auto c = unison_controls(3);
        UnisonRun run(3, c);
        // With the controls at 0, the expected 15 and 0.6 can only come from the fallbacks and not
        // from the control slots.
        if (std::isnan(k.detune_input)) c[7] = 0.0f, c[8] = 0.0f;  // the NaN sums fall back to 15 and 0.6
        run.frame(std::array<float, 6>{440, 0, 0, 0, k.detune_input, k.spread_input}, c);
        const auto& v = run.state.voice.oscillators;
        for (std::size_t i = 0; i < 3; ++i) {
            // Three oscillators sit at -15, 0 and +15 cents, with the middle one undetuned.
            const double cents = 15.0 * (static_cast<double>(i) - 1.0);
            EXPECT_DOUBLE_EQ(v[i].ratio, std::exp2(cents / 1200.0)) << i;
            // For the first oscillator pan is -0.6, so left is sqrt(1.6) and right is sqrt(0.4).
            // The squares add up to 2 at any position, which keeps the power even. The tolerance
            // covers 0.6 being stored as a float.
            const double pan = 0.6 * (static_cast<double>(i) - 1.0);
            EXPECT_NEAR(v[i].left, std::sqrt(1.0 - pan), 1e-7) << i;
            EXPECT_NEAR(v[i].right, std::sqrt(1.0 + pan), 1e-7) << i;
            EXPECT_NEAR(v[i].oscillator.increment, 440.0 * std::exp2(cents / 1200.0) / 48000.0, 1e-8) << i;
        }
    }
}

TEST(UnisonAdapter, FrequencyOffsetIsAddedToEveryOscillatorAfterItsRatio) {
    auto c = unison_controls(3);
    // Removes the detune so that the ratios below are the only difference between the oscillators.
    c[7] = 0.0f;
    const float ratios[] = {1.0f, 2.0f, 0.5f};
    for (std::size_t k = 0; k < 3; ++k) c[11 + 6 * k] = ratios[k];
    UnisonRun run(3, c);
    run.frame(std::array<float, 6>{200, 0, 100, 0, 0, 0}, c);
    for (std::size_t k = 0; k < 3; ++k) {
        // With ratio 2 the result is 200 * 2 + 100 = 500 Hz; adding the offset before the ratio
        // would give 600.
        EXPECT_FLOAT_EQ(run.state.voice.oscillators[k].oscillator.increment, (200.0f * ratios[k] + 100.0f) / 48000.0f) << k;
    }
}

TEST(UnisonAdapter, RestartSpanSetsTheStartingPhases) {
    auto c = unison_controls(3);
    c[9] = 1.0f;
    UnisonRun run(3, c, OscillatorFrequency::Triangle);
    // With a span of 1 the outer two oscillators start half a cycle away from the middle one,
    // which starts at 0.
    const float expected[] = {0.5f, 0.0f, 0.5f};
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(run.state.voice.oscillators[k].oscillator.phase, expected[k]) << k;
        // The triangle integrator has to start on the wave's value at that phase, 1 at 0.5 and -1
        // at 0; otherwise the note would begin with an offset.
        EXPECT_EQ(run.state.voice.oscillators[k].oscillator.triangle_state, 1.0f - 4.0f * std::fabs(expected[k] - 0.5f)) << k;
    }
    // A note start without the restart switch leaves the phases running.
    for (int n = 0; n < 10; ++n) run.frame(std::array<float, 6>{300, 0, 0, 0, 0, 0}, c);
    UnisonAdapter::note_start(run.state, c);
    // Ten frames at 300 Hz move the undetuned middle oscillator to about 0.0625, clearly away from
    // its start phase.
    EXPECT_NE(run.state.voice.oscillators[1].oscillator.phase, 0.0f);
    c[6] = 1.0f;
    UnisonAdapter::note_start(run.state, c);
    EXPECT_EQ(run.state.voice.oscillators[1].oscillator.phase, 0.0f);
}

TEST(UnisonAdapter, CheckpointReplaysTheLiveStack) {
    auto c = unison_controls(5);
    UnisonRun live(5, c);
    UnisonRun twin(5, c);
    const std::array<float, 6> in{330, 0.3f, 0, 0.1f, 3, 0};
    // Runs the live stack well away from its starting state, so a field missing from the
    // checkpoint has had time to drift. The twin is built with the same count and controls,
    // because the copy only accepts an equal shape.
    for (int n = 0; n < 321; ++n) live.frame(in, c);
    UnisonAdapter::copy_checkpoint(twin.state, live.state);
    for (int n = 0; n < 20; ++n) {
        live.frame(in, c);
        twin.frame(in, c);
        ASSERT_EQ(live.out, twin.out) << n;
    }
}

TEST(UnisonAdapterDeathTest, BrokenShapesStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto c = unison_controls(3);
    UnisonRun run(3, c);
    // Three oscillators need five output slots, so this buffer is two short.
    std::vector<float> short_out(3);
    EXPECT_DEATH(UnisonAdapter::render(run.state, std::array<float, 6>{}, c, short_out), "length mismatch");
    UnisonRun other(2, c);
    EXPECT_DEATH(UnisonAdapter::copy_checkpoint(other.state, run.state), "checkpoint construction shape");
    // Ten slots leave out the last shared control, the gain exponent at index 10.
    EXPECT_DEATH((void)UnisonAdapter::read_shared_controls(std::span<const float>(c).first(10)), "index out of bounds");
}

// ---- additive ----

std::vector<float> partial_controls(std::size_t n) {
    // Seven shared slots, then fourteen for each partial. These sizes must agree with the
    // partial_slot constants, or partial() would point into the wrong place.
    std::vector<float> c{1, 0, 0, 1, 1, 0, 0};
    for (std::size_t k = 0; k < n; ++k) {
        // Partial k plays at ratio k + 1, and only the first has a level. The run 0, 5, 0, 150,
        // 0.7, 250 holds the same envelope values that sanitized() falls back to.
        c.insert(c.end(), {static_cast<float>(k + 1), k == 0 ? 1.0f : 0.0f, 0, 0, 0, 5, 0, 150, 0.7f, 250, 0, 0, 0, 0});
    }
    return c;
}

// The pointer goes straight into the vector's storage, so it is only good until the vector is
// resized or destroyed.
float* partial(std::vector<float>& c, std::size_t k) { return c.data() + partial_slot::shared + partial_slot::per_partial * k; }

PartialBank make_bank(std::span<const float> c, std::uint8_t n) {
    // Construction takes just the partial slots and checks their length against n, whereas render
    // and note_start are given the whole array.
    return PartialAdapter::make(n, c.subspan(partial_slot::shared), 48000.0f);
}

TEST(PartialAdapter, NyquistFadeIsASmoothstepBetweenFortyAndFortyFivePercent) {
    EXPECT_EQ(PartialAdapter::nyquist_fade(0.4), 1.0);
    // The fade runs from 1 at 0.40 to 0 at 0.45. At 0.42 the remaining part is t = 0.03 / 0.05 =
    // 0.6, and 3t² - 2t³ = 1.08 - 0.432 = 0.648. The sign of the frequency does not matter, and
    // NaN gives silence.
    EXPECT_NEAR(PartialAdapter::nyquist_fade(0.42), 0.648, 1e-12);
    EXPECT_NEAR(PartialAdapter::nyquist_fade(-0.42), 0.648, 1e-12);
    EXPECT_EQ(PartialAdapter::nyquist_fade(0.45), 0.0);
    EXPECT_EQ(PartialAdapter::nyquist_fade(std::nan("")), 0.0);
}

TEST(PartialAdapter, PhaseOffsetAndRatiosSetTheSample) {
    auto c = partial_controls(2);
    partial(c, 0)[partial_slot::phase_offset] = 0.25f;
    PartialBank bank = make_bank(c, 2);
    // Partial 0 at phase 0 with offset 0.25: sin(π/2); partial 1 is silent (level 0).
    EXPECT_FLOAT_EQ(PartialAdapter::render(bank, std::array<float, 5>{100, 0, 0, 0, 0}, c, 48000.0f, false), 1.0f);
    // The stored phase holds the advance alone, without the 0.25 offset. The silent second partial
    // must keep moving too, or it would come in at the wrong phase when its level rises.
    EXPECT_DOUBLE_EQ(bank.partials[0].phase, 100.0 / 48000.0);
    EXPECT_DOUBLE_EQ(bank.partials[1].phase, 200.0 / 48000.0);
}

// Runs a one-partial bank with the envelope fully applied; returns the levels per frame.
std::vector<double> envelope_levels(std::vector<float> c, const std::vector<int>& gate) {
    // The controls arrive by value, so raising the amount here does not touch the caller's array.
    partial(c, 0)[partial_slot::amount] = 1.0f;
    PartialBank bank = make_bank(c, 1);
    std::vector<double> levels;
    for (int g : gate) {
        PartialAdapter::render(bank, std::array<float, 5>{100, 0, 0, 0, static_cast<float>(g)}, c, 48000.0f, false);
        // Read after the frame, so entry i - 1 is the level once i frames have been rendered.
        levels.push_back(bank.partials[0].envelope.level);
    }
    return levels;
}

TEST(PartialAdapter, ZeroAttackTakesOneSample) {
    auto c = partial_controls(1);
    partial(c, 0)[partial_slot::attack] = 0.0f;
    // A hold of 1000 ms is 48000 samples, which keeps the level at 1 after the attack instead of
    // letting the decay start.
    partial(c, 0)[partial_slot::hold] = 1000.0f;
    const auto levels = envelope_levels(c, {0, 1, 1});
    EXPECT_EQ(levels[0], 0.0);
    EXPECT_EQ(levels[1], 1.0);
    EXPECT_EQ(levels[2], 1.0);
}

TEST(PartialAdapter, CurvedAttackFollowsTheExponentialLaw) {
    for (float curve : {8.0f, 0.0f, -3.0f}) {
        auto c = partial_controls(1);
        partial(c, 0)[partial_slot::attack] = 10.0f;  // 480 samples
        partial(c, 0)[partial_slot::attack_curve] = curve;
        partial(c, 0)[partial_slot::hold] = 1000.0f;
        // 480 frames of attack and one more to see the level resting at exactly 1 in the hold.
        std::vector<int> gate(481, 1);
        const auto levels = envelope_levels(c, gate);
        const double n = 480.0;
        for (int i = 1; i <= 480; ++i) {
            const double expected = curve == 0.0f ? i / n : std::expm1(static_cast<double>(curve) * i / n) / std::expm1(static_cast<double>(curve));
            ASSERT_NEAR(levels[i - 1], expected, 1e-13) << curve << " at " << i;
        }
        EXPECT_EQ(levels[480], 1.0) << curve;
    }
}

TEST(PartialAdapter, GateEdgesDriveEachEnvelope) {
    auto c = partial_controls(1);
    // 10 ms is 480 samples, so the three frames below never leave the delay.
    partial(c, 0)[partial_slot::delay] = 10.0f;
    // Released while still in the delay at level 0: straight to idle.
    {
        // A copy, because c is changed and used again for the second part.
        std::vector<float> cc = c;
        partial(cc, 0)[partial_slot::amount] = 1.0f;
        PartialBank bank = make_bank(cc, 1);
        for (float g : {1.0f, 1.0f, 0.0f}) PartialAdapter::render(bank, std::array<float, 5>{100, 0, 0, 0, g}, cc, 48000.0f, false);
        EXPECT_EQ(bank.partials[0].envelope.stage, ContourStage::Idle);
    }
    // Released in the attack: release from the reached level down to 0, then idle.
    partial(c, 0)[partial_slot::delay] = 0.0f;
    partial(c, 0)[partial_slot::release] = 1.0f;  // 48 samples
    std::vector<int> gate(100, 1);
    // Resizing keeps the first 100 open frames and adds 100 with the gate closed.
    gate.resize(200, 0);
    const auto levels = envelope_levels(c, gate);
    // The default attack of 5 ms takes 240 samples, so 100 frames reach about 0.417. The release
    // then uses entries 100 to 147, and 148 is the first one that must be exactly 0.
    EXPECT_GT(levels[99], 0.3);
    EXPECT_LT(levels[100], levels[99]);
    EXPECT_NEAR(levels[147], 0.0, 1e-12);
    EXPECT_EQ(levels[148], 0.0);
}

TEST(PartialAdapter, EnvelopeAmountWeighsThePartial) {
    struct Case {
        float amount;
        float expected;  // at phase offset 0.25 with the gate off from the start
    };
    // The partial is weighted by 1 - amount + amount * envelope. The closed gate keeps the
    // envelope at 0, so an amount of 0.25 leaves 0.75 of the sine's peak.
    for (Case k : {Case{0.0f, 1.0f}, Case{1.0f, 0.0f}, Case{0.25f, 0.75f}}) {
        auto c = partial_controls(1);
        partial(c, 0)[partial_slot::phase_offset] = 0.25f;
        partial(c, 0)[partial_slot::amount] = k.amount;
        PartialBank bank = make_bank(c, 1);
        EXPECT_FLOAT_EQ(PartialAdapter::render(bank, std::array<float, 5>{100, 0, 0, 0, 0}, c, 48000.0f, false), k.expected)
            << k.amount;
    }
}

TEST(PartialAdapter, NoteStartRestartsPhasesAndEnvelopesUnlessTheGateIsRouted) {
    auto c = partial_controls(2);
    c[partial_slot::restart] = 1.0f;
    c[partial_slot::start_phase] = 0.375f;
    PartialBank bank = make_bank(c, 2);
    // Moves the phases off their start so that the restart below can be seen.
    for (int n = 0; n < 17; ++n) PartialAdapter::render(bank, std::array<float, 5>{100, 0, 0, 0, 0}, c, 48000.0f, false);
    // With the gate routed, a note start resets the phases but leaves the envelope to the gate
    // input, which is still low. The start phase is scaled by the ratio, giving 0.375 * 2 = 0.75
    // for partial 1.
    PartialAdapter::note_start(bank, c, true);
    EXPECT_EQ(bank.partials[0].phase, 0.375);
    EXPECT_EQ(bank.partials[1].phase, 0.75);
    EXPECT_EQ(bank.partials[0].envelope.stage, ContourStage::Idle);
    // Without a routed gate the note start has to open the envelopes itself. They enter the delay
    // stage first even though the delay is 0.
    PartialAdapter::note_start(bank, c, false);
    EXPECT_EQ(bank.partials[0].envelope.stage, ContourStage::Delay);
    EXPECT_EQ(bank.partials[1].gate, 1);
}

TEST(PartialAdapter, ChangedSettingsReplanTheRunningStage) {
    auto c = partial_controls(1);
    partial(c, 0)[partial_slot::attack] = 100.0f;
    partial(c, 0)[partial_slot::hold] = 1000.0f;
    partial(c, 0)[partial_slot::amount] = 1.0f;
    PartialBank bank = make_bank(c, 1);
    const std::array<float, 5> in{100, 0, 0, 0, 1};
    for (int n = 0; n < 10; ++n) PartialAdapter::render(bank, in, c, 48000.0f, false);
    partial(c, 0)[partial_slot::attack] = 1.0f;  // 48 samples, 10 already gone
    // The last argument tells render to read the envelope settings again. Without it the shorter
    // attack has no effect yet, and the frame still counts as progress in the old one.
    PartialAdapter::render(bank, in, c, 48000.0f, false);
    EXPECT_EQ(bank.partials[0].envelope.settings.attack, 100.0f) << "settings read only when flagged";
    PartialAdapter::render(bank, in, c, 48000.0f, true);
    EXPECT_EQ(bank.partials[0].envelope.settings.attack, 1.0f);
    // This brings the total to 10 + 1 + 1 + 38 = 50 frames, past the new 48 sample attack. Had the
    // attack begun again at the flagged frame, only 39 frames would have passed and the level
    // would still be below 1.
    for (int n = 0; n < 38; ++n) PartialAdapter::render(bank, in, c, 48000.0f, false);
    EXPECT_EQ(bank.partials[0].envelope.level, 1.0);
}

TEST(PartialAdapter, SanitisedSettingsAndCheckpoint) {
    const EnvelopeSettings s =
        EnvelopeSettings{nan_f, nan_f, nan_f, nan_f, nan_f, nan_f, nan_f, 20.0f, -20.0f}.sanitized();
    // NaN times and levels take their defaults, NaN in the first curve becomes 0, and the other
    // two curves are cut to the range -8 to 8.
    EXPECT_EQ(s, (EnvelopeSettings{0, 5, 0, 150, 0.7f, 250, 0, 8, -8}));
    auto c = partial_controls(3);
    PartialBank live = make_bank(c, 3);
    PartialBank twin = make_bank(c, 3);
    const std::array<float, 5> in{100, 0, 0, 0.2f, 1};
    // 99 frames end inside the 240 sample attack, so the checkpoint has to carry a partly finished
    // stage as well as the phases.
    for (int n = 0; n < 99; ++n) PartialAdapter::render(live, in, c, 48000.0f, false);
    PartialAdapter::copy_checkpoint(twin, live);
    for (int n = 0; n < 9; ++n) {
        // The two calls advance separate banks, so the order in which the arguments are evaluated
        // does not matter.
        ASSERT_EQ(PartialAdapter::render(twin, in, c, 48000.0f, false), PartialAdapter::render(live, in, c, 48000.0f, false));
    }
}

TEST(PartialAdapterDeathTest, BrokenShapesStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto c = partial_controls(2);
    // The controls hold two partials while three are requested, so the length check stops
    // construction.
    EXPECT_DEATH((void)make_bank(c, 3), "compiled partial controls match storage layout");
    PartialBank two = make_bank(c, 2);
    PartialBank one = make_bank(c, 1);
    // The copy refuses to put two partials into a bank built for one.
    EXPECT_DEATH(PartialAdapter::copy_checkpoint(one, two), "checkpoint construction shape");
}

}  // namespace
}  // namespace velmora::synth::modular
