/*
 * Builds modulated 40-slot nodes and checks that the exact law keeps an amount finer than binary32
 * while the plain law rounds it, and that a running frame loop neither allocates nor frees.
 * ModulatedNode joins a plan, smoothers and an overlay; prepare_frame then turns the lane values
 * into effective slot values. Each call passes the plan that the node's own overlay was built
 * from.
 */
#include <gtest/gtest.h>

#include <vector>

#include "velmora/synth/modular/controls/node_controls.hpp"
#include "velmora/synth/modular/controls/pitch_delivery.hpp"
#include "velmora/synth/modular/controls/voice_inputs.hpp"
#include "velmora/synth/modular/modulation/effective_overlay.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::synth::modular {
namespace {

// Slots 0..39 as one run with 10 shared expressions over lane e % 3; `exact` selects the law.
struct ModulatedNode {
    std::vector<ParameterSpec> specs = std::vector<ParameterSpec>(40, ParameterSpec{"", -2.0f, 2.0f, 0.0f, 5.0f});
    ModulationPlan plan;
    NodeControls controls;

    ModulatedNode(SmootherForm form, bool exact) {
        // Slot j takes expression j % 10, so slots 0, 10, 20 and 30 share one offset.
        TargetRun run{{}, 40, 0};
        for (std::uint64_t j = 0; j < 40; ++j) run.expressions.push_back(j % 10);
        plan.runs.push_back(run);
        // The amount 1 + 2^-40 needs 41 significant bits: binary64 holds it, but the 24 bits of
        // binary32 round it to 1.
        for (std::uint64_t e = 0; e < 10; ++e) {
            plan.expressions.push_back(OffsetExpression::single(
                {ParameterValue::binary64(1.0 + 0x1p-40), ParameterValue::binary64(0.0), e % 3}));
        }
        plan.exact_law = exact ? 1 : 0;
        // Compensated counts as wide too; the controls, the target form and the wide slot count
        // must all agree on this flag.
        const bool wide = form != SmootherForm::Binary32;
        const std::vector<float> start(40, 0.25f);
        controls = NodeControls::build(NodeKind::mixer(), SmootherStorage::build_catalog(specs, 48000.0f, start, form), wide);
        ModulationStorage storage{wide ? ModulationForm::Binary64Targets : ModulationForm::Binary32Targets,
                                  wide ? 40u : 0u, plan.exact_law, 40, 10, 40};
        controls.overlay = EffectiveOverlay::build(plan, specs, 48000.0f, storage);
    }
};

TEST(ControlFrames, ExactLawKeepsTheFullAmount) {
    ModulatedNode node(SmootherForm::Compensated, true);
    const std::vector<double> lanes{1.0, 0.0, 0.0};
    ASSERT_TRUE(ControlRecurrence::prepare_frame(node.controls, &node.plan, lanes));
    // Slot 0 starts at 0.25 and lane 0 is 1, so the sum is 0.25 + 1 + 2^-40.
    EXPECT_EQ((*node.controls.values64)[0], 1.25 + 0x1p-40);
    EXPECT_EQ(node.controls.values32[0], 1.25f);
    EXPECT_EQ((*node.controls.values64)[1], 0.25);  // expression of lane 1 = 0
    ModulatedNode plain(SmootherForm::Binary64, false);
    ASSERT_TRUE(ControlRecurrence::prepare_frame(plain.controls, &plain.plan, lanes));
    EXPECT_EQ((*plain.controls.values64)[0], 1.25);  // the plain law rounds the amount through binary32
}

TEST(ControlFrames, FramesAllocateNothing) {
    ModulatedNode narrow(SmootherForm::Binary32, false);
    ModulatedNode wide(SmootherForm::Binary64, false);
    ModulatedNode exact(SmootherForm::Compensated, true);
    PitchDelivery pitch = PitchDelivery::create(48000.0f, GlideSettings{1, 12.0f, 12.0f, {}});
    pitch.set_reference(60, 261.0, 0.0, false);
    pitch.set_reference(64, 330.0, 0.0, true);
    PerformanceSignals signals = PerformanceSignals::create(48000.0f);
    InputPort port;
    port.terms.push_back({ParameterValue::binary32(0.5f), ParameterValue::binary32(0.0f), 1});
    const std::vector<InputPort> ports{port, port};
    std::vector<double> lanes{0.5, -0.25, 0.125};
    std::vector<double> inputs(2);

    // Counting starts after all building and vector sizing, so only work done per frame is
    // measured.
    const velmora::testing::AllocationCounter counter;
    for (int frame = 0; frame < 1000; ++frame) {
        lanes[0] = frame * 0.001;
        // Alternates between slots 0 and 20 (100 % 40 = 20, 200 % 40 = 0), which puts parameter
        // changes inside the counted span.
        if (frame % 100 == 0) narrow.controls.set_parameter(frame % 40, ParameterValue::binary32(1.0f));
        for (ModulatedNode* node : {&narrow, &wide, &exact}) ControlRecurrence::prepare_frame(node->controls, &node->plan, lanes);
        WideInput::capture_direct(ports, lanes, 440.0, 1.0, false, inputs);
        pitch.frequency(lanes[0], 0.0);
        signals.step();
    }
    // Runs before the counts are read, so a note reset is held to the same rule.
    narrow.controls.reset_for_note();
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(counter.frees(), 0u);
}

}  // namespace
}  // namespace velmora::synth::modular
