/*
 * Checks that settings stored on a program's nodes reach the running voice and select the intended
 * arithmetic. Each test builds a small program, changes one setting on the finished program, makes
 * a voice and compares it with an expectation worked out here: a reference envelope, the clock's
 * phase law, a model of the sequencer, a closed-form glide, or the law named by an overlay. Most
 * of them step one frame at a time, so that node outputs can be read after each frame.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "velmora/synth/generation/musical_clock.hpp"
#include "velmora/synth/modular/modulation/effective_overlay.hpp"
#include "voice_fixture.hpp"

// The settings a program compiles into its nodes, each through a voice against its node's law.
namespace velmora::synth::modular {
namespace {

using synth::testing::ModularProgramBuilder;
using testing::make_voice;

// A block of one frame lets the caller inspect the node outputs between frames. The audio itself
// is dropped.
void render_frame(ModularVoice& voice) {
    float l = 0.0f, r = 0.0f;
    voice.render_block({&l, 1}, {&r, 1});
}

ModularProgram in_precision(ModularProgram program, bool wide) {
    return wide ? synth::testing::widened(std::move(program)) : program;
}

std::string precision_name(bool wide) { return wide ? "binary64" : "binary32"; }

// The envelope law's binary64 form from a gate opened at frame 0: attack toward 1.3, decay toward
// the sustain − 0.001, each step the compensated approach.
std::vector<float> envelope_law64(double attack_ms, double decay_ms, float sustain, std::size_t frames) {
    const double rate = 48000.0;
    // Times become frame counts of at least 1, so a time of 0 ms cannot divide by zero. At 48 kHz,
    // 7 ms is 336 frames and 20 ms is 960.
    const double n_attack = std::max(attack_ms / 1000.0 * rate, 1.0), n_decay = std::max(decay_ms / 1000.0 * rate, 1.0);
    // The exponent is the logarithm of 1.3 / 0.3. Approaching 1.3 from 0, the distance left after
    // n_attack steps is 1.3 × 0.3 / 1.3 = 0.3, which puts the level at 1.0 just as the attack time
    // ends.
    const double attack = -std::expm1(-1.4663370687934272 / n_attack);
    const double s = sustain;
    // The distance from 1 to the target shrinks to 0.001 in n_decay steps, which is where the
    // level meets the sustain. For 0.5 that is ln(0.501 / 0.001), about 6.217. At a sustain of 1
    // the logarithm is 0, and the floor keeps the coefficient above 0.
    const double l = std::max(std::log((1.0 - s + 0.001) / 0.001), 2.220446049250313e-16);
    const double decay = -std::expm1(-l / n_decay);
    // This exponent is ln 1000, so the distance to the sustain falls to a thousandth over one
    // decay time.
    const double tracking = -std::expm1(-6.907755278982137 / n_decay);
    double level = 0.0, comp = 0.0;
    int stage = 1;
    // comp holds what rounding added to the last sum, and the next step takes it off again. It
    // must be worked out before level is overwritten, and reassociating the expression would
    // reduce it to 0.
    const auto approach = [&](double target, double c) {
        const double d = (target - level) * c - comp;
        const double next = level + d;
        comp = (next - level) - d;
        level = next;
    };
    std::vector<float> out;
    for (std::size_t n = 0; n < frames; ++n) {
        if (stage == 1) {
            approach(1.3, attack);
            // The peak is set to exactly 1 and the carry cleared, as it belonged to a level that
            // is no longer held. Decay begins on the next frame, so this one still outputs 1.
            if (level >= 1.0) {
                level = 1.0;
                comp = 0.0;
                stage = 2;
            }
        } else if (stage == 2) {
            // A level that crosses the sustain from above lands exactly on it; one already below
            // keeps its value and is left to the tracking stage. After landing, difference and
            // carry are both 0, so the level rests at 0.5.
            const double before = level;
            approach(s - 0.001, decay);
            if (s >= level) {
                if (before >= s) {
                    level = s;
                    comp = 0.0;
                }
                stage = 3;
            }
        } else {
            approach(s, tracking);
        }
        out.push_back(static_cast<float>(std::clamp(level, 0.0, 1.0)));
    }
    return out;
}

// The binary32 form: single-precision coefficients and plain steps, the sustain followed with the
// decay coefficient.
std::vector<float> envelope_law32(float attack_ms, float decay_ms, float sustain, std::size_t frames) {
    const float rate = 48000.0f;
    const float n_attack = std::max(attack_ms / 1000.0f * rate, 1.0f), n_decay = std::max(decay_ms / 1000.0f * rate, 1.0f);
    // Subtracting from 1 in single precision loses low bits that expm1 would keep. Those bits
    // belong to this form, and a tidier expression would no longer match the voice.
    const float attack = 1.0f - std::exp(-1.466337f / n_attack);
    const float l = std::max(std::log((1.0f - sustain + 0.001f) / 0.001f), 1.1920929e-7f);
    const float decay = 1.0f - std::exp(-l / n_decay);
    float level = 0.0f;
    int stage = 1;
    std::vector<float> out;
    for (std::size_t n = 0; n < frames; ++n) {
        if (stage == 1) {
            level = (1.3f - level) * attack + level;
            if (level >= 1.0f) {
                level = 1.0f;
                stage = 2;
            }
        } else if (stage == 2) {
            level = (sustain - 0.001f - level) * decay + level;
            // There is no landing on the sustain here: the level keeps its small undershoot and
            // the last stage closes it.
            if (sustain >= level) stage = 3;
        } else {
            level = (sustain - level) * decay + level;
        }
        out.push_back(std::clamp(level, 0.0f, 1.0f));
    }
    return out;
}

// Only the length of the shorter vector is compared; extra frames in the other are not counted.
std::size_t differing_frames(const std::vector<float>& a, const std::vector<float>& b) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) n += std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i]);
    return n;
}

// The Envelope's variant picks its law's form: variant 1 gives the binary64 law's bits frame by
// frame through attack, decay and sustain, variant 0 the binary32 law's, in both program
// precisions.
TEST(CompiledSettings, TheEnvelopeVariantRunsItsLawsForm) {
    // Attack and decay take about 336 + 960 = 1296 frames, which leaves some 1700 frames of
    // sustain.
    constexpr std::size_t frames = 3000;
    const std::vector<float> law64 = envelope_law64(7.0, 20.0, 0.5f, frames);
    const std::vector<float> law32 = envelope_law32(7.0f, 20.0f, 0.5f, frames);
    // If the two references were nearly alike, a match below could not tell which form the voice
    // had run.
    ASSERT_GT(differing_frames(law64, law32), 100u);
    for (const bool wide : {false, true}) {
        for (const std::uint8_t variant : {std::uint8_t{0}, std::uint8_t{1}}) {
            SCOPED_TRACE(precision_name(wide) + " variant " + std::to_string(variant));
            ModularProgramBuilder b;
            const auto env = b.node(NodeKind::envelope());
            b.set(env, RoleId::Attack, 7.0).set(env, RoleId::Decay, 20.0).set(env, RoleId::Sustain, 0.5);
            b.edge(env, b.node(NodeKind::output()));
            b.keys(0, 127);
            ModularProgram program = in_precision(b.build().value(), wide);
            // Written after the widening, on the finished program, so both precisions run with
            // exactly this variant.
            program.nodes[env].envelope_variant = variant;
            ModularVoice voice = make_voice(program);
            // The gate opens before the first frame, so frame 0 already holds the first attack
            // step, as in the reference loops.
            voice.start_note(69, 0.0f, 1.0f);
            std::vector<float> out;
            for (std::size_t n = 0; n < frames; ++n) {
                render_frame(voice);
                out.push_back(static_cast<float>(voice.read_output(env, 0).value));
            }
            EXPECT_EQ(differing_frames(out, variant != 0 ? law64 : law32), 0u);
        }
    }
}

// The musical clock's variant 1 gives sin and cos of 2π·phase on outputs 2 and 3 each frame;
// without it the node leaves them at 0 while the voice's read of them still gives the stored
// phase's sine and cosine.
TEST(CompiledSettings, TheClockVariantGivesTheQuadratureOutputs) {
    for (const bool wide : {false, true}) {
        for (const std::uint8_t variant : {std::uint8_t{0}, std::uint8_t{1}}) {
            SCOPED_TRACE(precision_name(wide) + " variant " + std::to_string(variant));
            ModularProgramBuilder b;
            const auto clock = b.node(NodeKind::musical_clock());
            b.set(clock, RoleId::FrequencyRatio, 3.0);
            b.edge(clock, b.node(NodeKind::output()));
            b.keys(0, 127);
            ModularProgram program = in_precision(b.build().value(), wide);
            program.nodes[clock].clock_variant = variant;
            const float cycles = program.nodes[clock].values[0].as_f32();
            ModularVoice voice = make_voice(program);
            TransportState transport;
            transport.anchor_beat = 0.75;
            transport.tempo_bpm = 133.0;
            voice.set_transport(transport);
            voice.start_note(69, 0.0f, 1.0f);
            int turning = 0;
            for (std::uint64_t n = 0; n < 4000; ++n) {
                render_frame(voice);
                TransportState at = transport;
                // The expected phase is worked out from the frame number with a new cache each
                // time. Nothing carries over from frame to frame, so drift in the voice's clock
                // would show.
                at.frames = n;
                MusicalClockCache cache;
                const double phase = MusicalClockNode::phase(cache, at, cycles, 0.0f);
                const double angle = 2.0 * std::numbers::pi * phase;
                const std::span<const float> lanes = voice.lanes();
                ASSERT_EQ(static_cast<float>(voice.read_output(clock, 0).value), static_cast<float>(phase)) << n;
                if (variant != 0) {
                    ASSERT_EQ(static_cast<float>(voice.read_output(clock, 2).value), static_cast<float>(std::sin(angle))) << n;
                    ASSERT_EQ(static_cast<float>(voice.read_output(clock, 3).value), static_cast<float>(std::cos(angle))) << n;
                } else {
                    // lanes() gives floats, so the stored zeros are looked at in the binary32
                    // program only. The clock is the first node, which puts its outputs 2 and 3 in
                    // lanes 2 and 3.
                    if (!wide) {
                        ASSERT_EQ(lanes[2], 0.0f) << n;
                        ASSERT_EQ(lanes[3], 0.0f) << n;
                    }
                    ASSERT_EQ(voice.read_output(clock, 2).value, std::sin(angle)) << n;
                    ASSERT_EQ(voice.read_output(clock, 3).value, std::cos(angle)) << n;
                }
                // Counts frames near a peak of the sine. A phase resting at 0 would give a sine of
                // 0 throughout and never be counted, so the total shows that the phase really
                // moved.
                turning += std::abs(std::sin(angle)) > 0.99;
            }
            EXPECT_GT(turning, 100);
        }
    }
}

// The step sequencer's external-clock setting makes input 0 its clock: the step moves on every
// rising edge of the clock through 0.5 but the first, and the gate follows the clock; without it
// the internal 4 Hz clock steps every 12000 frames whatever input 0 does.
TEST(CompiledSettings, TheExternalClockStepsTheSequencerOnItsEdges) {
    for (const bool wide : {false, true}) {
        for (const bool external : {false, true}) {
            SCOPED_TRACE(precision_name(wide) + (external ? ", external clock" : ", internal clock"));
            ModularProgramBuilder b;
            const auto lfo = b.node(NodeKind::lfo(LfoShape::Triangle));
            const auto run = b.node(NodeKind::constant());
            const auto sequencer = b.node(NodeKind::step_sequencer());
            // At 9 Hz, 30000 frames (0.625 s) hold about 5.6 clock cycles, enough for the six or
            // more edges required at the end. The restart ties the clock's phase to the note.
            b.set(lfo, RoleId::Rate, 9.0).set(lfo, RoleId::RestartOnNote, 1.0).set(run, RoleId::ConstantValue, 1.0);
            // Steps carry 10 to 17, so the output names the step: 13 means index 3. The cast
            // relies on the step pitch roles following one another in the enumeration.
            for (std::uint8_t step = 0; step < 8; ++step)
                b.set(sequencer, static_cast<RoleId>(static_cast<std::uint8_t>(RoleId::Step1Pitch) + step), 10.0 + step);
            b.edge(lfo, sequencer, 0).edge(run, sequencer, 1).edge(sequencer, b.node(NodeKind::output()));
            b.keys(0, 127);
            ModularProgram program = in_precision(b.build().value(), wide);
            program.nodes[sequencer].external_clock = external;
            ModularVoice voice = make_voice(program);
            voice.start_note(69, 0.0f, 1.0f);
            std::uint64_t index = 0;
            bool last_high = false, seen = false;
            int edges = 0;
            for (std::size_t n = 0; n < 30000; ++n) {
                render_frame(voice);
                // The clock is read after the frame it drove, so the sequencer is held against the
                // clock level of that same frame.
                const bool high = voice.read_output(lfo, 0).value >= 0.5;
                float gate = 0.0f;
                if (external) {
                    if (high) {
                        if (!last_high) {
                            if (seen) index = (index + 1) % 8;
                            ++edges;
                        }
                        seen = true;
                        gate = 1.0f;
                    }
                    last_high = high;
                } else {
                    // Frames 0 to 11999 are step 0, 12000 to 23999 step 1 and the rest step 2. The
                    // gate is open for the first 6000 frames of each step.
                    index = n / 12000;
                    gate = n % 12000 < 6000 ? 1.0f : 0.0f;
                }
                ASSERT_EQ(voice.read_output(sequencer, 0).value, 10.0 + static_cast<double>(index)) << n;
                ASSERT_EQ(voice.read_output(sequencer, 1).value, gate) << n;
            }
            if (external) {
                EXPECT_GT(edges, 5);
            }
        }
    }
}

// A node with wide values smooths in the compensated form: a 10 ms glide from 1000 to 0 stays
// within one unit in the last place of 1000 × (1 − c)^n, where the plain binary64 form strays.
TEST(CompiledSettings, WideValuesSmoothInTheCompensatedForm) {
    const auto ulps_off = [](bool wide_values, std::size_t frames) {
        ModularProgramBuilder b;
        b.precisions(ValuePrecision::Binary64, ValuePrecision::Binary64, ValuePrecision::Binary64);
        const auto constant = b.node(NodeKind::constant());
        b.set(constant, RoleId::ConstantValue, 1000.0);
        b.edge(constant, b.node(NodeKind::output()));
        b.keys(0, 127);
        ModularProgram program = b.build().value();
        // The one difference between the two runs, so the gap in their errors comes from this
        // setting.
        program.nodes[constant].wide_values = wide_values;
        ModularVoice voice = make_voice(program);
        voice.start_note(69, 0.0f, 1.0f);
        // Set once the note is running, so the value glides down from 1000 and does not simply
        // start at 0.
        voice.set_parameter(constant, 0, ParameterValue::binary64(0.0));
        // The time constant is 480 frames, which makes c about 0.00208. It is computed in double
        // and only then widened.
        const long double c = -std::expm1(-1.0 / (48000.0 * (10.0 * 0.001)));
        double worst = 0.0;
        for (std::size_t n = 1; n <= frames; ++n) {
            render_frame(voice);
            const ParameterValue v = voice.parameter_value(constant, 0);
            EXPECT_TRUE(v.is_binary64());
            // The power is taken afresh for each frame in long double, so the reference gathers no
            // error of its own. Counting starts at 1 because the first frame already takes a step.
            const double law = static_cast<double>(1000.0L * std::pow(1.0L - c, static_cast<long double>(n)));
            // The unit is measured at the current size of the value, so the bound stays relative
            // as the glide shrinks. After 20000 frames the law is near 8e-16, still above 0, which
            // the division needs.
            const double ulp = std::nextafter(law, 2.0 * law) - law;
            worst = std::max(worst, std::abs(v.as_f64() - law) / ulp);
        }
        return worst;
    };
    const double compensated = ulps_off(true, 20000);
    const double plain = ulps_off(false, 20000);
    EXPECT_LE(compensated, 1.0);
    // The plain form has to miss by a clear margin, or the bound on the compensated one would show
    // nothing about the setting.
    EXPECT_GT(plain, 4.0);
    std::printf("20000 frames from 1000 to 0: compensated %.2f ulp, binary64 %.2f ulp off the law\n", compensated, plain);
}

// The exact modulation setting gives the node's overlay the exact offset law; without it the
// overlay sums with the plain law.
TEST(CompiledSettings, ExactModulationGivesTheOverlayTheExactLaw) {
    for (const bool exact : {false, true}) {
        ModularProgramBuilder b;
        b.precisions(ValuePrecision::Binary64, ValuePrecision::Binary64, ValuePrecision::Binary64);
        const auto lfo = b.node(NodeKind::lfo(LfoShape::Sine));
        const auto filter = b.node(NodeKind::filter(FilterMode::Lowpass));
        b.modulate(filter, RoleId::Cutoff, lfo, 100.0);
        b.edge(lfo, filter).edge(filter, b.node(NodeKind::output()));
        b.keys(0, 127);
        ModularProgram program = b.build().value();
        program.nodes[filter].exact_modulation = exact;
        // Nothing is rendered, as the law can be read from the overlay once the voice is made. The
        // LFO has no modulated parameter, and so no overlay.
        const ModularVoice voice = make_voice(program);
        ASSERT_NE(voice.overlay(filter), nullptr);
        EXPECT_EQ(voice.overlay(filter)->law, exact ? OffsetLawKind::Exact : OffsetLawKind::Plain);
        EXPECT_EQ(voice.overlay(lfo), nullptr);
    }
}

}  // namespace
}  // namespace velmora::synth::modular
