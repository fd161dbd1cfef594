#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "velmora/dsp/memory.hpp"
#include "velmora/synth/modular/host/modular_instrument.hpp"
#include "velmora/synth/modular/nodes/note_start.hpp"
#include "velmora/testing/alloc_counter.hpp"
#include "voice_fixture.hpp"

// A note start reaches every node kind that reacts to it through the voice, and the reaction is
// the node's own rule; fresh notes start the smoothers at their targets, legato notes glide on.
namespace velmora::synth::modular {
namespace {

using synth::testing::ModularProgramBuilder;
using testing::make_voice;
using D = NodeDiscriminant;

// The node's own note-start rule, given its smoother targets.
using OwnRule = std::function<void(NodeRuntime&, std::span<const float>)>;

struct Reaction {
    NodeKind kind;
    // The reset-on-note switch the reaction waits for; none for the gate-driven kinds.
    bool switched = true;
    // A fast pulse into this input port, so that an event node has state to lose.
    std::optional<std::uint8_t> clock_port;
    OwnRule rule;
    ValuePrecision signal = ValuePrecision::Binary32;
    // The event kinds rest at 0 without signal inputs: their state is moved away from its start
    // before the note, and the restart is read from the state instead of the outputs.
    std::function<void(NodeRuntime&)> disturb = {};
    std::function<bool(NodeRuntime&)> restarted = {};
};

template <class T, class V>
struct alternative_of;
template <class T, class... A>
struct alternative_of<T, std::variant<A...>> : std::disjunction<std::is_same<T, A>...> {};

template <class T>
T& held(NodeRuntime& node) {
    if constexpr (alternative_of<std::unique_ptr<T>, NodeState::Value>::value) {
        return *std::get<std::unique_ptr<T>>(node.state.value);
    } else {
        return std::get<T>(node.state.value);
    }
}

HoldBank64& wide_bank(NodeRuntime& n) { return *std::get<std::unique_ptr<HoldBank64>>(held<WideValueState>(n).value); }
SwitchState& wide_switch(NodeRuntime& n) { return std::get<SwitchState>(held<WideValueState>(n).value); }

std::size_t switch_slot(const NodeKind& kind) {
    const auto slot = NodeKind::parameter_slot(kind.node_type(), RoleId::RestartOnNote, 0);
    if (!slot) ADD_FAILURE() << "no reset-on-note switch";
    return slot.value_or(0);
}

// The tested node is node 0; it feeds the output, and a pulse oscillator at eight times the
// note's frequency feeds its clock port when it has one. Every switch is stored off.
ModularProgram program_of(const Reaction& r) {
    ModularProgramBuilder b;
    b.precisions(r.signal, ValuePrecision::Binary32, ValuePrecision::Binary32);
    const auto node = b.node(r.kind);
    b.edge(node, b.node(NodeKind::output()));
    if (r.clock_port) {
        const auto pulse = b.node(NodeKind::oscillator(Waveform::Pulse));
        b.set(pulse, RoleId::FrequencyRatio, 8.0);
        b.edge(pulse, node, *r.clock_port);
    }
    b.keys(0, 127);
    ModularProgram program = b.build().value();
    if (r.switched) program.nodes[0].values[switch_slot(r.kind)] = ParameterValue::binary32(0.0f);
    // Start phases away from 0, so that a restart shows in the first frames.
    if (const auto start = NodeKind::parameter_slot(r.kind.node_type(), RoleId::NoteStartPhase, 0))
        program.nodes[0].values[*start] = ParameterValue::binary32(0.25f);
    return program;
}

// A note, its release, and 160 frames to move every state away from its start.
void first_note(ModularVoice& voice) {
    voice.start_note(60, 0.0f, 1.0f);
    std::vector<float> l(96), r(96);
    voice.render_block(l, r);
    voice.release();
    l.assign(64, 0.0f);
    r.assign(64, 0.0f);
    voice.render_block(l, r);
}

// Every output of node 0 over the next 48 frames.
std::vector<double> node_outputs(ModularVoice& voice) {
    std::vector<double> out;
    const std::size_t outputs = voice.plan().nodes[0].outputs;
    for (int frame = 0; frame < 48; ++frame) {
        float l = 0.0f, r = 0.0f;
        voice.render_block(std::span<float>(&l, 1), std::span<float>(&r, 1));
        for (std::size_t k = 0; k < outputs; ++k) out.push_back(voice.read_output(0, k).value);
    }
    return out;
}

std::vector<float> targets_of(const ModularProgram& program, const Reaction& r) {
    std::vector<float> t = synth::testing::controls32(program.nodes[0]);
    if (r.switched) t[switch_slot(r.kind)] = 1.0f;
    return t;
}

// Three voices of one program. The first starts its second note with the switch's target set
// just before (its smoothed value still off); the second does the same and then has the node's
// own rule applied once more, which a reaction that already ran leaves as it is; the third
// starts its note with the switch off (or, for a gate-driven kind, no second note at all).
TEST(NoteStartReactions, EveryReactingKindReactsThroughTheVoiceByItsOwnRule) {
    const std::vector<Reaction> cases = {
        {NodeKind::oscillator(Waveform::Saw), true, {}, [](NodeRuntime& n, auto t) { held<OscillatorNode>(n).note_start(t, {}); }},
        {NodeKind::sync_oscillator(Waveform::Saw), true, {}, [](NodeRuntime& n, auto t) { held<SyncOscillatorNode>(n).note_start(t); }},
        {NodeKind::multi_wave_oscillator(), true, {}, [](NodeRuntime& n, auto t) { held<SyncOscillatorNode>(n).note_start(t); }},
        {NodeKind::fm_operator(), true, {}, [](NodeRuntime& n, auto t) { held<FmSource>(n).note_start(t); }},
        {NodeKind::wavetable(WavetableId{1}), true, {},
         [](NodeRuntime& n, auto t) { held<WavetableSourceState>(n).reset(t[wavetable_slot::start_phase]); }},
        {NodeKind::wavefolder(), true, std::uint8_t{0}, [](NodeRuntime& n, auto t) { held<WavefolderNode>(n).note_start(t); }},
        {NodeKind::comb_resonator(20, CombMode::Feedback), true, std::uint8_t{0},
         [](NodeRuntime& n, auto t) { held<CombNode>(n).note_start(t); }, ValuePrecision::Binary32,
         [](NodeRuntime& n) { held<CombNode>(n).damping_state = 0.5; },
         [](NodeRuntime& n) { return held<CombNode>(n).damping_state == 0.0; }},
        {NodeKind::unison(Waveform::Saw, 3), true, {}, [](NodeRuntime& n, auto t) { UnisonAdapter::note_start(held<UnisonState>(n), t); }},
        {NodeKind::additive(2), true, {}, [](NodeRuntime& n, auto t) { PartialAdapter::note_start(held<PartialBank>(n), t, false); }},
        {NodeKind::lfo(LfoShape::Sine), true, {}, [](NodeRuntime& n, auto t) { held<LfoNode>(n).note_start(t); }},
        {NodeKind::colored_noise(2), true, {}, [](NodeRuntime& n, auto t) { held<ColouredNoiseNode>(n).note_start(t); }},
        {NodeKind::physical_noise(2), true, {}, [](NodeRuntime& n, auto t) { held<ColouredNoiseNode>(n).note_start(t); }},
        {NodeKind::slew(SlewMode::Linear), true, std::uint8_t{0}, [](NodeRuntime& n, auto t) { held<SlewNode>(n).note_start(t); }},
        {NodeKind::sample_hold_bank(1), true, std::uint8_t{0}, [](NodeRuntime& n, auto) { held<HoldBank32>(n).reset(); },
         ValuePrecision::Binary32, [](NodeRuntime& n) { held<HoldBank32>(n).initialized = true; },
         [](NodeRuntime& n) { return !held<HoldBank32>(n).initialized; }},
        {NodeKind::sample_hold_bank(1), true, std::uint8_t{0},
         [](NodeRuntime& n, auto t) { EventNodes::reset_for_note(held<WideValueState>(n), t); }, ValuePrecision::Binary64,
         [](NodeRuntime& n) { wide_bank(n).initialized = true; }, [](NodeRuntime& n) { return !wide_bank(n).initialized; }},
        {NodeKind::trigger_delay(1), true, std::uint8_t{0}, [](NodeRuntime& n, auto) { held<TriggerClock>(n).reset(); },
         ValuePrecision::Binary32, [](NodeRuntime& n) { held<TriggerClock>(n).lanes[0].pending = true; },
         [](NodeRuntime& n) { return !held<TriggerClock>(n).lanes[0].pending; }},
        {NodeKind::sequential_switch(4), true, std::uint8_t{0}, [](NodeRuntime& n, auto t) { held<SwitchState>(n).reset(t); },
         ValuePrecision::Binary32, [](NodeRuntime& n) { held<SwitchState>(n).index = 2; },
         [](NodeRuntime& n) { return held<SwitchState>(n).index == held<SwitchState>(n).reset_stage; }},
        {NodeKind::sequential_switch(4), true, std::uint8_t{0},
         [](NodeRuntime& n, auto t) { EventNodes::reset_for_note(held<WideValueState>(n), t); }, ValuePrecision::Binary64,
         [](NodeRuntime& n) { wide_switch(n).index = 2; },
         [](NodeRuntime& n) { return wide_switch(n).index == wide_switch(n).reset_stage; }},
        {NodeKind::control_sequencer(2), true, std::uint8_t{0}, [](NodeRuntime& n, auto t) { held<ControlSequencer>(n).reset(t); },
         ValuePrecision::Binary32, [](NodeRuntime& n) { held<ControlSequencer>(n).phase = 123.0; },
         [](NodeRuntime& n) { return held<ControlSequencer>(n).phase == 0.0; }},
        {NodeKind::step_sequencer(), false, {}, [](NodeRuntime& n, auto) { held<StepClock>(n).reset(); },
         ValuePrecision::Binary32, [](NodeRuntime& n) { held<StepClock>(n).index = 3; },
         [](NodeRuntime& n) { return held<StepClock>(n).index == 0; }},
        {NodeKind::envelope(), false, {}, [](NodeRuntime& n, auto) {
             EnvelopeAdapter::note_start(held<EnvelopeNodeState>(n));
             held<EnvelopeNodeState>(n).gated = true;
         }},
        {NodeKind::contour_envelope(), false, {}, [](NodeRuntime& n, auto t) { ContourAdapter::note_start(held<ContourState>(n), t); }},
        {NodeKind::function_generator(2, FunctionMode::OneShot), false, {},
         [](NodeRuntime& n, auto t) { held<FunctionGeneratorNode>(n).note_start(t); }},
        {NodeKind::sample_player(SampleId{1}), false, {}, [](NodeRuntime& n, auto) { held<SamplePlayerAdapter>(n).note_start(); },
         ValuePrecision::Binary32, [](NodeRuntime&) {},
         [](NodeRuntime& n) { return held<SamplePlayerAdapter>(n).pending_note_start; }},
        {NodeKind::granular(SampleId{1}, 2), false, {}, [](NodeRuntime& n, auto) { held<GranularAdapter>(n).note_start(); }},
    };
    for (const Reaction& r : cases) {
        const std::string name = std::string(node_kind_name(static_cast<std::uint8_t>(r.kind.discriminant()))) +
                                 (r.signal == ValuePrecision::Binary64 ? " (binary64 signals)" : "");
        SCOPED_TRACE(name);
        const ModularProgram program = program_of(r);
        const std::vector<float> targets = targets_of(program, r);
        ModularVoice through_voice = make_voice(program), by_rule = make_voice(program), without = make_voice(program);
        for (ModularVoice* v : {&through_voice, &by_rule, &without}) {
            first_note(*v);
            if (r.disturb) r.disturb(v->nodes()[0]);
        }
        for (ModularVoice* v : {&through_voice, &by_rule}) {
            if (r.switched) v->set_parameter(0, switch_slot(r.kind), ParameterValue::binary32(1.0f));
            v->start_note(62, 0.0f, 1.0f);
        }
        r.rule(by_rule.nodes()[0], targets);
        if (r.switched) without.start_note(62, 0.0f, 1.0f);
        if (r.restarted) {
            EXPECT_TRUE(r.restarted(through_voice.nodes()[0]));
            EXPECT_FALSE(r.restarted(without.nodes()[0]));
        }
        const std::vector<double> reacted = node_outputs(through_voice);
        EXPECT_EQ(reacted, node_outputs(by_rule));
        if (!r.restarted) {
            EXPECT_NE(reacted, node_outputs(without));
        }
    }
}

// The constant's value has 10 ms of smoothing: a note on an idle voice starts at the value's
// target from its first frame; a note on a sounding voice glides on from where it stood.
TEST(NoteStartReactions, FreshNotesStartAtTheTargetsAndLegatoNotesGlideOn) {
    for (const ValuePrecision parameters : {ValuePrecision::Binary32, ValuePrecision::Binary64}) {
        for (const bool sounding : {false, true}) {
            SCOPED_TRACE(std::string(parameters == ValuePrecision::Binary64 ? "binary64 values" : "binary32 values") +
                         (sounding ? ", sounding" : ", idle"));
            ModularProgramBuilder b;
            b.precisions(ValuePrecision::Binary32, parameters, ValuePrecision::Binary32);
            const auto constant = b.node(NodeKind::constant());
            b.edge(constant, b.node(NodeKind::output()));
            b.keys(0, 127);
            b.envelope({.attack = 1.0f, .decay = 1.0f, .sustain = 1.0f, .release = 1.0f});
            ModularVoice voice = make_voice(b.build().value());
            voice.start_note(60, 0.0f, 1.0f);
            std::vector<float> l(480), r(480);
            voice.render_block(l, r);
            if (!sounding) {
                voice.release();
                for (int block = 0; block < 100 && voice.active(); ++block) voice.render_block(l, r);
                ASSERT_FALSE(voice.active());
            }
            const ParameterValue target = parameters == ValuePrecision::Binary64 ? ParameterValue::binary64(0.75)
                                                                                  : ParameterValue::binary32(0.75f);
            voice.set_parameter(0, 0, target);
            voice.start_note(64, 0.0f, 1.0f);
            for (int frame = 0; frame < 8; ++frame) {
                float fl = 0.0f, fr = 0.0f;
                voice.render_block(std::span<float>(&fl, 1), std::span<float>(&fr, 1));
                const double value = voice.read_output(0, 0).value;
                if (sounding) {
                    EXPECT_GT(value, 0.0) << frame;
                    EXPECT_LT(value, 0.1) << frame;
                } else {
                    EXPECT_EQ(value, 0.75) << frame;
                }
            }
        }
    }
}

// A binary64 FM operator keeps its start phase in binary64: 0.3 is no binary32 value, and the
// phase after the build, after a note start and after a voice reset is 0.3 bit for bit.
TEST(NoteStartReactions, ABinary64OperatorRestartsAtItsBinary64StartPhase) {
    ModularProgramBuilder b;
    b.precisions(ValuePrecision::Binary64, ValuePrecision::Binary64, ValuePrecision::Binary64);
    const auto fm = b.node(NodeKind::fm_operator());
    b.edge(fm, b.node(NodeKind::output()));
    b.keys(0, 127);
    b.set(fm, RoleId::NoteStartPhase, 0.3);
    b.set(fm, RoleId::RestartOnNote, 1.0);
    ModularVoice voice = make_voice(b.build().value());
    ASSERT_NE(static_cast<double>(static_cast<float>(0.3)), 0.3);
    const auto phase = [&voice] { return std::get<Fm64Source>(voice.nodes()[0].state.value).phase; };
    EXPECT_EQ(phase(), 0.3);
    voice.start_note(60, 0.0f, 1.0f);
    EXPECT_EQ(phase(), 0.3);
    std::vector<float> l(64), r(64);
    voice.render_block(l, r);
    EXPECT_NE(phase(), 0.3);
    {
        // The note start hands on binary64 targets from storage the voice already holds.
        const velmora::testing::AllocationCounter counter;
        voice.start_note(62, 0.0f, 1.0f);
        EXPECT_EQ(counter.allocations(), 0u);
    }
    EXPECT_EQ(phase(), 0.3);
    voice.render_block(l, r);
    voice.reset();
    EXPECT_EQ(phase(), 0.3);
}

// A program that asks for an oscillator tier and the binary64 filter and function laws reaches
// them: the voice holds the tier-3 oscillator with its binary64 start phase and the binary64
// families, renders them without allocating, and the same program without the asks holds the
// binary32 families.
TEST(NoteStartReactions, AProgramReachesItsTierAndItsBinary64Laws) {
    ModularProgramBuilder b;
    b.precisions(ValuePrecision::Binary64, ValuePrecision::Binary64, ValuePrecision::Binary64);
    const auto osc = b.node(NodeKind::oscillator(Waveform::Saw));
    const auto svf = b.node(NodeKind::state_variable_filter());
    const auto ladder = b.node(NodeKind::ladder_filter(LadderMode::Lowpass));
    const auto function = b.node(NodeKind::function_generator(2, FunctionMode::OneShot));
    const auto mixer = b.node(NodeKind::mixer());
    b.edge(osc, svf);
    b.edge(svf, ladder);
    b.edge(ladder, mixer);
    b.edge(function, mixer, 1);
    b.edge(mixer, b.node(NodeKind::output()));
    b.keys(0, 127);
    b.set(osc, RoleId::NoteStartPhase, 0.3);
    b.set(osc, RoleId::RestartOnNote, 1.0);
    const ModularProgram plain = b.build().value();
    ModularProgram asked = plain;
    asked.nodes[osc].tier = 3;
    asked.nodes[svf].filter_binary64 = true;
    asked.nodes[ladder].filter_binary64 = true;
    asked.nodes[function].function_binary64 = true;
    ASSERT_TRUE(ModularProgram::check_shape(asked).has_value());

    const ModularVoice narrow = make_voice(plain);
    EXPECT_EQ(std::get<OscillatorNode>(narrow.nodes()[osc].state.value).tier, 0);
    EXPECT_EQ(narrow.nodes()[svf].state.family, StateFamily::StateVariableFilter);
    EXPECT_EQ(narrow.nodes()[ladder].state.family, StateFamily::LadderFilter);
    EXPECT_EQ(narrow.nodes()[function].state.family, StateFamily::FunctionGenerator);

    ModularVoice voice = make_voice(asked);
    const auto oscillator = [&voice, osc] { return std::get<OscillatorNode>(voice.nodes()[osc].state.value); };
    EXPECT_EQ(oscillator().tier, 3);
    EXPECT_EQ(voice.nodes()[svf].state.family, StateFamily::StateVariableFilterWide);
    EXPECT_EQ(voice.nodes()[ladder].state.family, StateFamily::LadderFilterWide);
    EXPECT_EQ(voice.nodes()[function].state.family, StateFamily::FunctionGeneratorWide);
    ASSERT_NE(static_cast<double>(static_cast<float>(0.3)), 0.3);
    EXPECT_EQ(oscillator().phase(), 0.3);
    std::vector<float> l(256), r(256);
    {
        const velmora::testing::AllocationCounter counter;
        voice.start_note(60, 0.0f, 1.0f);
        EXPECT_EQ(oscillator().phase(), 0.3);
        voice.render_block(l, r);
        EXPECT_EQ(counter.allocations(), 0u);
    }
    float peak = 0.0f;
    for (const float v : l) {
        ASSERT_TRUE(std::isfinite(v));
        peak = std::max(peak, std::abs(v));
    }
    EXPECT_GT(peak, 0.0f);

    // Planned as built: a build in a budget allocates exactly what it reserved, also when it is
    // the process's first build after voices were made.
    const dsp::SynthesisMemoryBudget budget(dsp::ResourceLimits{1ull << 34, 1u << 24});
    const auto shared = std::make_shared<const ModularProgram>(asked);
    dsp::StorageSize counted, retained, planned;
    {
        const velmora::testing::AllocationCounter counter;
        auto built = ModularInstrument::build_in_budget(shared, 48000.0f, 2, budget, false);
        counted = {counter.bytes(), counter.allocations()};
        retained = {counter.retained_bytes(), counter.retained_allocations()};
        ASSERT_TRUE(built.has_value());
        planned = budget.in_use();
    }
    EXPECT_EQ(counted, planned);
    EXPECT_EQ(retained, counted);
}

}  // namespace
}  // namespace velmora::synth::modular
