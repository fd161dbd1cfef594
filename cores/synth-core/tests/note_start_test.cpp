/*
 * Checks what a note start does to the nodes of a patch. `gate_start` decides from a node's kind
 * and its routed ports whether the note itself acts as the gate; `note_start` then changes a live
 * runtime in place. The runtime tests follow one path: describe a `CompiledNode`, plan its
 * storage, build it with `init_all`, plant a telltale state, call `note_start` with parameter
 * targets and read the state back. Targets are indexed by parameter slot, and the alternative held
 * in the state variant depends on the kind and on the signal law.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/synth/modular/nodes/node_dispatch.hpp"
#include "velmora/synth/modular/nodes/note_start.hpp"

namespace velmora::synth::modular {
namespace {

// One value per parameter in the order of the specs, so that an index into the result is the
// parameter's slot. The tests below overwrite single slots by number.
std::vector<float> default_targets(const NodeKind& kind) {
    std::vector<float> t;
    for (const ParameterSpec& spec : kind.parameter_specs()) t.push_back(spec.default_value);
    return t;
}

TEST(NoteStart, GateDrivenKindsStartOnlyWithAnUnroutedGate) {
    struct Case {
        NodeDiscriminant kind;
        std::vector<bool> routed;
        GateStart expected;
    };
    using D = NodeDiscriminant;
    // The gate is port 0 for both envelopes, port 5 for the sample player and port 7 for the
    // granular node; routing the other ports changes nothing. The function generator differs: a
    // cable on either of its first two ports stops the start. An empty list counts as nothing
    // routed.
    const std::vector<Case> cases = {
        {D::Envelope, {}, GateStart::RisingGate},
        {D::Envelope, {true}, GateStart::None},
        {D::ContourEnvelope, {false, true}, GateStart::RisingGate},
        {D::ContourEnvelope, {true}, GateStart::None},
        {D::SamplePlayer, {true, true, true, true, true, false}, GateStart::PendingGate},
        {D::SamplePlayer, {false, false, false, false, false, true}, GateStart::None},
        {D::Granular, {true, true, true, true, true, true, true, false}, GateStart::PendingGate},
        {D::Granular, {false, false, false, false, false, false, false, true}, GateStart::None},
        {D::FunctionGenerator, {}, GateStart::FirstSegment},
        {D::FunctionGenerator, {false, true}, GateStart::None},  // routed trigger, unrouted gate
        {D::FunctionGenerator, {true, false}, GateStart::None},
        {D::Oscillator, {}, GateStart::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(node_kind_name(static_cast<std::uint8_t>(c.kind))));
        // A `std::vector<bool>` packs its bits and cannot be viewed as a span of bool, hence the
        // copy. The span is cut to the length of the case's list, so `{}` is tested as an empty
        // span; the array must hold the longest list, eight ports.
        bool routed[8] = {};
        for (std::size_t i = 0; i < c.routed.size(); ++i) routed[i] = c.routed[i];
        EXPECT_EQ(gate_start(c.kind, std::span<const bool>(routed, c.routed.size())), c.expected);
    }
}

// The switch restarts from its targets: a count selector of 0 gives one stage, a start selector
// of 9 with four stages gives reset stage 3; with the switch off nothing moves.
TEST(NoteStart, TheSequentialSwitchRestartsFromItsTargets) {
    struct Case {
        std::string name;
        float count, start, reset_switch;
        bool wide;
        std::uint8_t stages, stage;
    };
    const std::vector<Case> cases = {
        {"count 0", 0.0f, 0.0f, 1.0f, false, 1, 0},
        {"start 9 of 4", 4.0f, 9.0f, 1.0f, false, 4, 3},
        {"start 9 of 4, wide", 4.0f, 9.0f, 1.0f, true, 4, 3},
        {"count 0, wide", 0.0f, 0.0f, 1.0f, true, 1, 0},
        {"switch off", 4.0f, 9.0f, 0.0f, false, 16, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompiledNode node;
        node.kind = NodeKind::sequential_switch(4);
        // The signal law decides where the state lives: Binary64 puts it inside `WideValueState`,
        // the other law directly in the variant. The lookup below has to make the same choice, or
        // `std::get` throws.
        node.signal_law = c.wide ? SignalLaw::Binary64 : SignalLaw::LegacyF32;
        const auto recipe = NodeStorageRecipe::plan(node, 48000.0f, ValuePrecision::Binary32);
        ASSERT_TRUE(recipe.has_value());
        std::vector<float> targets = default_targets(node.kind);
        // Built with 16 stages, a count that no restart in the table yields, so that the last case
        // can show that the stage count was left alone.
        targets[0] = 16.0f;
        std::vector<ParameterValue> values;
        for (float t : targets) values.push_back(ParameterValue::binary32(t));
        NodeRuntime runtime = init_all(*recipe, node, 48000.0, values, 1, {});
        // A reference into the runtime, so the checks after `note_start` see the change made in
        // place.
        SwitchState& sw = c.wide ? std::get<SwitchState>(std::get<WideValueState>(runtime.state.value).value)
                                 : std::get<SwitchState>(runtime.state.value);
        // Stage 2 moving down is a position that none of the restarts produces: they give stage 0
        // or 3 and upward motion. An untouched switch can therefore be told from a restarted one.
        sw.index = 2;
        sw.moving_up = false;
        // The new values go only into the targets and not through the built node, so the expected
        // stages prove that the restart reads its targets. Slot 0 is the count, slot 1 the start
        // and slot 5 the switch, which is on from 0.5.
        targets[0] = c.count;
        targets[1] = c.start;
        targets[5] = c.reset_switch;
        note_start(runtime, node.kind, targets);
        EXPECT_EQ(sw.stages, c.stages);
        EXPECT_EQ(sw.index, c.stage);
        EXPECT_EQ(sw.moving_up, c.reset_switch >= 0.5f);
    }
}

TEST(NoteStart, TheHoldBankReturnsToItsCreationStateUnderItsSwitch) {
    for (bool wide : {false, true}) {
        for (float reset_switch : {0.0f, 1.0f}) {
            SCOPED_TRACE(std::to_string(wide) + " " + std::to_string(reset_switch));
            CompiledNode node;
            node.kind = NodeKind::sample_hold_bank(2);
            node.signal_law = wide ? SignalLaw::Binary64 : SignalLaw::LegacyF32;
            const auto recipe = NodeStorageRecipe::plan(node, 48000.0f, ValuePrecision::Binary32);
            ASSERT_TRUE(recipe.has_value());
            std::vector<float> targets = default_targets(node.kind);
            std::vector<ParameterValue> values;
            for (float t : targets) values.push_back(ParameterValue::binary32(t));
            NodeRuntime runtime = init_all(*recipe, node, 48000.0, values, 1, {});
            // Points at the flag inside the heap-held bank of either width. It is read again after
            // the note start, so the bank has to be reset in place and not replaced by a new one.
            bool* initialized = wide ? &std::get<std::unique_ptr<HoldBank64>>(std::get<WideValueState>(runtime.state.value).value)->initialized
                                     : &std::get<std::unique_ptr<HoldBank32>>(runtime.state.value)->initialized;
            *initialized = true;
            targets[0] = reset_switch;
            note_start(runtime, node.kind, targets);
            // A bank in its creation state has the flag cleared. With the switch below 0.5 the
            // flag set by hand must survive.
            EXPECT_EQ(*initialized, reset_switch < 0.5f);
        }
    }
}

// A binary64 function generator's segment rows come from its binary64 values: a note start
// with the binary64 targets applies them again and leaves every row as it was built, where the
// binary32 targets would round them (0.1 and 33.3 are no binary32 values).
TEST(NoteStart, TheBinary64FunctionGeneratorKeepsItsSegmentRows) {
    CompiledNode node;
    node.kind = NodeKind::function_generator(2, FunctionMode::OneShot);
    node.function_binary64 = true;
    node.parameter_law = ParameterLaw::Binary64;
    const auto recipe = NodeStorageRecipe::plan(node, 48000.0f, ValuePrecision::Binary64);
    ASSERT_TRUE(recipe.has_value());
    std::vector<double> wide;
    for (const ParameterSpec& spec : node.kind.parameter_specs()) wide.push_back(spec.default_value);
    // Each segment takes three slots from `first_segment` on: the duration in milliseconds comes
    // first and the target second. Both segments get values that change when rounded to binary32.
    for (std::size_t i = 0; i < 2; ++i) {
        wide[function_slot::first_segment + 3 * i] = 33.3;
        wide[function_slot::first_segment + 3 * i + 1] = 0.1;
    }
    std::vector<ParameterValue> values;
    std::vector<float> narrow;
    for (double v : wide) {
        values.push_back(ParameterValue::binary64(v));
        // The rounded copies differ from the originals, 33.3 becoming about 33.2999992, so the
        // exact comparisons at the end fail if a row is ever filled from this list.
        narrow.push_back(static_cast<float>(v));
    }
    NodeRuntime runtime = init_all(*recipe, node, 48000.0, values, 1, {});
    const auto& engine = std::get<std::unique_ptr<FunctionGeneratorNode>>(runtime.state.value)->f64;
    // Confirms that the build itself kept the binary64 value; otherwise the checks after the note
    // start would say nothing about the note start.
    ASSERT_EQ(engine.segment(1).target, 0.1);
    // The empty list of routed ports leaves the gate unrouted, so the generator does start here.
    // Both target lists are passed, and the wide one must win.
    note_start(runtime, node.kind, narrow, {}, wide);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(engine.segment(i).duration_ms, 33.3) << i;
        EXPECT_EQ(engine.segment(i).target, 0.1) << i;
    }
}

// Builds a node of the given kind with the default laws in binary32, taking its creation values
// from the same targets that a test later passes to `note_start`.
NodeRuntime runtime_of(const NodeKind& kind, std::span<const float> targets) {
    CompiledNode node;
    node.kind = kind;
    const auto recipe = NodeStorageRecipe::plan(node, 48000.0f, ValuePrecision::Binary32);
    EXPECT_TRUE(recipe.has_value());
    std::vector<ParameterValue> values;
    for (float t : targets) values.push_back(ParameterValue::binary32(t));
    return init_all(*recipe, node, 48000.0, values, 1, {});
}

// Envelopes and partial envelopes start at a note only with an unrouted gate port.
TEST(NoteStart, EnvelopesStartWithAnUnroutedGate) {
    struct Case {
        NodeKind kind;
        std::size_t gate_port;
        bool routed;
    };
    // The gate is port 0 for both envelope kinds but port 4 for the additive node, so each row
    // names its own port.
    const Case cases[] = {
        {NodeKind::envelope(), 0, false},         {NodeKind::envelope(), 0, true},
        {NodeKind::contour_envelope(), 0, false}, {NodeKind::contour_envelope(), 0, true},
        {NodeKind::additive(2), 4, false},        {NodeKind::additive(2), 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(node_kind_name(static_cast<std::uint8_t>(c.kind.discriminant()))) +
                     (c.routed ? " routed" : " unrouted"));
        const std::vector<float> targets = default_targets(c.kind);
        NodeRuntime runtime = runtime_of(c.kind, targets);
        // Only the gate port is ever marked, so the two rows of a kind differ in nothing but that
        // cable.
        bool routed[8] = {};
        routed[c.gate_port] = c.routed;
        note_start(runtime, c.kind, targets, routed);
        auto& v = runtime.state.value;
        bool started = false;
        // Each kind keeps its state in another alternative: the plain envelope by value, the
        // contour and the partial bank behind pointers. The last branch uses `std::get`, which
        // throws if a kind outside the table arrives.
        if (auto* e = std::get_if<EnvelopeNodeState>(&v)) {
            started = e->law.stage() == EnvelopeLaw::Stage::Attack && e->gated;
        } else if (auto* contour = std::get_if<std::unique_ptr<ContourState>>(&v)) {
            started = (*contour)->stage == ContourStage::Delay && (*contour)->gate;
        } else {
            const PartialBank& bank = *std::get<std::unique_ptr<PartialBank>>(v);
            // Looks at the second partial, so a start that reached only the first one would not
            // pass.
            started = bank.partials[1].envelope.stage == ContourStage::Delay && bank.partials[1].gate == 1;
        }
        EXPECT_EQ(started, !c.routed);
    }
}

// Start phase 0.75 and an oscillator offset of 0.5 restart that oscillator at 0.25, only under
// "Restart phase on note".
TEST(NoteStart, UnisonRestartsItsPhasesUnderItsSwitch) {
    const NodeKind kind = NodeKind::unison(Waveform::Triangle, 2);
    std::vector<float> targets = default_targets(kind);
    NodeRuntime runtime = runtime_of(kind, targets);
    auto& osc = std::get<UnisonState>(runtime.state.value).voice.oscillators;
    // A phase that the restart cannot produce from these targets, so finding it again proves that
    // the switch at 0 left the oscillator alone.
    osc[0].oscillator.phase = 0.6f;
    // Slot 5 is the start phase, slot 15 the offset of oscillator 0 and slot 6 the switch. The sum
    // 0.75 + 0.5 = 1.25 wraps to 0.25, while oscillator 1 keeps its default offset and lands on
    // 0.75. These fractions are exact in binary, so exact comparison is fair.
    targets[5] = 0.75f;
    targets[15] = 0.5f;
    targets[6] = 0.0f;
    note_start(runtime, kind, targets);
    EXPECT_EQ(osc[0].oscillator.phase, 0.6f);
    targets[6] = 1.0f;
    note_start(runtime, kind, targets);
    EXPECT_EQ(osc[0].oscillator.phase, 0.25f);
    EXPECT_EQ(osc[0].oscillator.triangle_state, 0.0f);
    EXPECT_EQ(osc[1].oscillator.phase, 0.75f);
}

TEST(NoteStart, BinaryHoldAndDelayRunOn) {
    CompiledNode node;
    node.kind = NodeKind::sample_hold();
    const auto recipe = NodeStorageRecipe::plan(node, 48000.0f, ValuePrecision::Binary32);
    ASSERT_TRUE(recipe.has_value());
    NodeRuntime runtime = init_all(*recipe, node, 48000.0, {}, 1, {});
    // A held value planted by hand: a note start that cleared or sampled the hold again would lose
    // it. The node gets neither creation values nor targets.
    std::get<SampleHoldState>(runtime.state.value).held = 0.25f;
    note_start(runtime, node.kind, {});
    EXPECT_EQ(std::get<SampleHoldState>(runtime.state.value).held, 0.25f);
}

}  // namespace
}  // namespace velmora::synth::modular
