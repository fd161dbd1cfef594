/*
 * Renders single samples through small hand-built wide graphs and checks the outcome of each
 * epoch. A rig owns the program, graph, carrier and nodes and binds them to one voice; routes then
 * name nodes by index and pass signals through numbered carrier lanes. The result's tag tells a
 * finished sample (2) from a failed node (1). The timed form also needs transport lanes in the
 * carrier, while the untimed form runs without them.
 */
#include <gtest/gtest.h>

#include <vector>

#include "velmora/synth/modular/program.hpp"
#include "velmora/synth/modular/runtime/wide_render.hpp"

namespace velmora::synth::modular {
namespace {

// Builds a real output node by the usual steps, a storage recipe and then `init_all` with the
// default parameter values, and afterwards overwrites the controls so that its inputs pass
// unscaled.
NodeRuntime output_node() {
    CompiledNode node;
    node.kind = NodeKind::output();
    node.inputs = 2;
    node.outputs = 2;
    auto recipe = NodeStorageRecipe::plan(node, 48000.0f, ValuePrecision::Binary32);
    EXPECT_TRUE(recipe.has_value());
    std::vector<ParameterValue> values;
    for (const ParameterSpec& spec : node.kind.parameter_specs()) values.push_back(ParameterValue::binary32(spec.default_value));
    const bool connected[2] = {true, true};
    NodeRuntime r = init_all(*recipe, node, 48000.0, values, 1, connected);
    // Unit gain, centre balance.
    r.controls[0] = 1.0f;
    r.controls[1] = 0.0f;
    return r;
}

// A port without terms, fed by the voice itself: in these tests kind 1 gives the frequency, 2 the
// gate and 3 the constant 1.
InputPort fixed(std::uint8_t kind) {
    InputPort p;
    p.source_kind = kind;
    return p;
}

// A port with one term of gain 1 and offset 0, so it hands on the lane's value unchanged.
InputPort from_lane(std::uint64_t lane) {
    InputPort p;
    p.terms.push_back({ParameterValue::binary64(1.0), ParameterValue::binary64(0.0), lane});
    return p;
}

// The voice holds pointers to this object's own graph, carrier and signals, so a rig must stay
// where it was built; a copy or move would leave the voice pointing at the old one.
struct Rig {
    ModularProgram program;
    WideGraph graph;
    WideCarrier carrier;
    std::vector<NodeRuntime> nodes;
    PerformanceSignals signals = PerformanceSignals::create(48000.0f);
    WideVoice voice;

    Rig(WideGraph g, std::vector<NodeRuntime> n, bool timed) : graph(std::move(g)), nodes(std::move(n)) {
        // Must come before the carrier is created, which accepts only a program with binary64
        // signals.
        program.signal_precision = ValuePrecision::Binary64;
        const std::optional<TimingLayout> rows = timed ? std::optional<TimingLayout>(TimingLayout{8, 4}) : std::nullopt;
        // Four lanes cover the graphs below: the output node writes lanes 0 and 1, and the unit
        // delay uses lane 2.
        carrier = WideCarrier::create(program, {4, 2, rows}, 48000.0f, {4, 2, 2, 2, rows});
        voice.graph = &graph;
        voice.carrier = &carrier;
        voice.nodes = nodes;
        voice.signals = &signals;
        voice.gate = true;
    }
};

WideRoute output_route(std::vector<InputPort> inputs) {
    WideRoute r;
    r.id = NodeId{7};
    r.node = 0;
    r.first_lane = 0;
    r.outputs = 2;
    // The size has to be read before `inputs` is moved from on the next line.
    r.history.ports.resize(inputs.size());
    r.inputs = std::move(inputs);
    return r;
}

// A graph of only the output node: its two inputs (here the gate and the voice frequency) come
// back unchanged as the sample.
TEST(WideEpoch, TheOutputNodeAlonePassesItsInputsThrough) {
    for (bool timed : {false, true}) {
        WideGraph g;
        g.order.push_back(output_route({fixed(2), fixed(1)}));
        if (timed) g.timing = WideTiming{};
        std::vector<NodeRuntime> nodes;
        nodes.push_back(output_node());
        Rig rig(std::move(g), std::move(nodes), timed);
        const EpochResult r = timed ? WideEpoch::render_sample(rig.voice) : WideEpoch::render_sample_untimed(rig.voice);
        ASSERT_EQ(r.tag, 2) << timed;
        EXPECT_EQ(r.left, 1.0f) << timed;
        EXPECT_EQ(r.right, 440.0f) << timed;
        rig.voice.gate = false;
        const EpochResult off = timed ? WideEpoch::render_sample(rig.voice) : WideEpoch::render_sample_untimed(rig.voice);
        EXPECT_EQ(off.left, 0.0f) << timed;
        if (timed) {
            // The head advances once per rendered sample, and this pass has rendered two.
            EXPECT_EQ(rig.carrier.transport->head, 2u);
        }
    }
}

// The delay's held value reaches the graph first and takes its new input last: one sample late.
TEST(WideEpoch, AUnitDelayLagsOneSample) {
    // The delay sits in `delays` and not in `order`, and its lane 2 is the one the output node
    // reads. Sample 0 therefore gives the stored 0.5 while the delay takes in gate 1, which
    // appears at sample 1; the gate of the last sample is never heard.
    WideGraph g;
    g.order.push_back(output_route({from_lane(2), fixed(3)}));
    WideRoute delay;
    delay.node = 1;
    delay.first_lane = 2;
    delay.outputs = 1;
    delay.inputs = {fixed(2)};
    g.delays.push_back(delay);
    std::vector<NodeRuntime> nodes;
    nodes.push_back(output_node());
    NodeRuntime held;
    held.state.family = StateFamily::UnitDelay;
    held.state.value = UnitDelayState{0.5f};
    nodes.push_back(std::move(held));
    Rig rig(std::move(g), std::move(nodes), false);
    const float gates[] = {1, 1, 0, 0, 1};
    const float want[] = {0.5f, 1, 1, 0, 0};
    for (std::size_t n = 0; n < std::size(gates); ++n) {
        rig.voice.gate = gates[n] != 0;
        const EpochResult r = WideEpoch::render_sample_untimed(rig.voice);
        EXPECT_EQ(r.left, want[n]) << n;
        EXPECT_EQ(r.right, 1.0f) << n;
    }
}

TEST(WideEpoch, AFailingNodeEndsTheSampleWithItsIdentifier) {
    WideGraph g;
    WideRoute failing = output_route({});
    failing.id = NodeId{42};
    failing.outputs = 2;
    g.order.push_back(failing);
    std::vector<NodeRuntime> nodes(1);
    // Only the family is set, with no wavetable state behind it, so dispatching the node fails.
    nodes[0].state.family = StateFamily::Wavetable;
    Rig rig(std::move(g), std::move(nodes), false);
    const EpochResult r = WideEpoch::render_sample_untimed(rig.voice);
    EXPECT_EQ(r.tag, 1);
    // The result carries the route's identifier 42, not the node's index 0.
    EXPECT_EQ(r.node, NodeId{42});
    EXPECT_EQ(r.failure.failure, DispatchFailure::FamilyUnavailable);
}

TEST(WideEpoch, TheTimedFormNeedsItsTransportLanes) {
    WideGraph g;
    g.order.push_back(output_route({fixed(2), fixed(1)}));
    std::vector<NodeRuntime> nodes;
    nodes.push_back(output_node());
    // Built without timing rows, so the carrier has no transport. Each EXPECT_DEATH statement runs
    // in a child process, which leaves the rig usable for the second check.
    Rig untimed(std::move(g), std::move(nodes), false);
    EXPECT_DEATH(WideEpoch::render_sample(untimed.voice), "wide transport");
    untimed.voice.carrier = nullptr;
    EXPECT_DEATH(WideEpoch::render_sample_untimed(untimed.voice), "construction bound wide graph");
}

}  // namespace
}  // namespace velmora::synth::modular
