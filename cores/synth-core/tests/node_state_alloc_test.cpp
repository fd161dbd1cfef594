#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/synth/modular/nodes/node_dispatch.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::synth::modular {
namespace {

// The typed state takes exactly the separate allocations and bytes its recipe counts, at the
// smallest and the largest count of the counted kinds.
TEST(NodeStateAllocation, TheStateTakesWhatItsRecipeCounts) {
    struct Case {
        NodeKind kind;
        SignalLaw signal = SignalLaw::LegacyF32;
        bool filter64 = false;
        bool function64 = false;
    };
    const std::vector<Case> cases = {
        {NodeKind::oscillator(Waveform::Saw)},
        {NodeKind::sync_oscillator(Waveform::Saw)},
        {NodeKind::multi_wave_oscillator()},
        {NodeKind::wavefolder()},
        {NodeKind::filter(FilterMode::Lowpass)},
        {NodeKind::state_variable_filter()},
        {NodeKind::state_variable_filter(), SignalLaw::LegacyF32, true},
        {NodeKind::ladder_filter(LadderMode::Lowpass)},
        {NodeKind::ladder_filter(LadderMode::Lowpass), SignalLaw::LegacyF32, true},
        {NodeKind::filter_bank()},
        {NodeKind::noise()},
        {NodeKind::colored_noise(1)},
        {NodeKind::physical_noise(8)},
        {NodeKind::sample_hold()},
        {NodeKind::sample_hold(), SignalLaw::Binary64},
        {NodeKind::sample_hold_bank(1)},
        {NodeKind::sample_hold_bank(32)},
        {NodeKind::sample_hold_bank(1), SignalLaw::Binary64},
        {NodeKind::sample_hold_bank(32), SignalLaw::Binary64},
        {NodeKind::trigger_delay(1)},
        {NodeKind::trigger_delay(32)},
        {NodeKind::slew(SlewMode::Exponential)},
        {NodeKind::step_sequencer()},
        {NodeKind::musical_clock()},
        {NodeKind::sequential_switch(1)},
        {NodeKind::sequential_switch(16)},
        {NodeKind::sequential_switch(16), SignalLaw::Binary64},
        {NodeKind::control_sequencer(1)},
        {NodeKind::control_sequencer(32)},
        {NodeKind::unit_delay()},
        {NodeKind::unit_delay(), SignalLaw::Binary64},
        {NodeKind::mixer()},
        {NodeKind::output()},
        {NodeKind::lfo(LfoShape::Sine)},
        {NodeKind::fm_operator()},
        {NodeKind::envelope()},
        {NodeKind::contour_envelope()},
        {NodeKind::additive(1)},
        {NodeKind::additive(64)},
        {NodeKind::unison(Waveform::Saw, 1)},
        {NodeKind::unison(Waveform::Pulse, 16)},
        {NodeKind::function_generator(1, FunctionMode::OneShot)},
        {NodeKind::function_generator(64, FunctionMode::Gated)},
        {NodeKind::function_generator(1, FunctionMode::Gated), SignalLaw::LegacyF32, false, true},
        {NodeKind::function_generator(64, FunctionMode::OneShot), SignalLaw::LegacyF32, false, true},
    };
    bool connected[64] = {};
    for (const Case& c : cases) {
        CompiledNode node;
        node.kind = c.kind;
        node.signal_law = c.signal;
        node.filter_binary64 = c.filter64;
        node.function_binary64 = c.function64;
        SCOPED_TRACE(std::string(node_kind_name(static_cast<std::uint8_t>(c.kind.discriminant()))) + " " +
                     std::to_string(c.kind.item_count().value_or(0)) + (c.signal == SignalLaw::Binary64 ? " wide" : ""));
        const auto recipe = NodeStorageRecipe::plan(node, 48000.0f, ValuePrecision::Binary32);
        ASSERT_TRUE(recipe.has_value());
        std::vector<float> values;
        for (const ParameterSpec& spec : c.kind.parameter_specs()) values.push_back(spec.default_value);
        velmora::testing::AllocationCounter counter;
        NodeState state = NodeState::init_kind(*recipe, node, 48000.0f, values, 7, connected);
        EXPECT_EQ(counter.allocations(), recipe->state_allocations);
        EXPECT_EQ(counter.bytes(), recipe->state_bytes);
    }
}

}  // namespace
}  // namespace velmora::synth::modular
