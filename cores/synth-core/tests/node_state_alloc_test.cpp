/*
 * Compares the heap use that a storage recipe predicts with what construction really takes. Each
 * case plans a recipe from a compiled node, prepares its arguments, starts an AllocationCounter
 * and only then builds. That order matters: the trace text, the recipe and the value vectors
 * allocate too and would be counted if they came later. The first test covers the typed node
 * state, the second the control values and smoother rows kept beside it.
 */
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
    // The defaults describe the narrow form, so a case names a law or a flag only where it departs
    // from it. The two flags widen the filter or the function generator separately from the signal
    // law.
    struct Case {
        NodeKind kind;
        SignalLaw signal = SignalLaw::LegacyF32;
        bool filter64 = false;
        bool function64 = false;
    };
    // Kinds that take a count appear at both ends where their storage could grow with it, such as
    // 1 and 32 for the hold bank or 1 and 64 for the additive node. An allocation made per item
    // would show up as a difference between the two.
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
    // Nothing is connected. The array has 64 entries, as many as the largest item count among the
    // cases.
    bool connected[64] = {};
    for (const Case& c : cases) {
        CompiledNode node;
        node.kind = c.kind;
        node.signal_law = c.signal;
        node.filter_binary64 = c.filter64;
        node.function_binary64 = c.function64;
        // The trace names the kind, its count and the wide signal law, since several cases share a
        // kind. A kind without a count shows 0.
        SCOPED_TRACE(std::string(node_kind_name(static_cast<std::uint8_t>(c.kind.discriminant()))) + " " +
                     std::to_string(c.kind.item_count().value_or(0)) + (c.signal == SignalLaw::Binary64 ? " wide" : ""));
        const auto recipe = NodeStorageRecipe::plan(node, 48000.0f, ValuePrecision::Binary32);
        ASSERT_TRUE(recipe.has_value());
        std::vector<float> values;
        // Fills the controls with one default for each parameter, in the order of the specs.
        for (const ParameterSpec& spec : c.kind.parameter_specs()) values.push_back(spec.default_value);
        velmora::testing::AllocationCounter counter;
        NodeState state = NodeState::init_kind(*recipe, node, 48000.0f, values, 7, connected);
        // Both figures must match exactly: a recipe that counts too much fails just as one that
        // counts too little.
        EXPECT_EQ(counter.allocations(), recipe->state_allocations);
        EXPECT_EQ(counter.bytes(), recipe->state_bytes);
    }
}

// The control storage beside the state: the base values, the binary64 values and the smoother
// catalog of each of the three row forms take exactly the bytes and allocations the recipe
// plans for them (a node of seven parameters: no group words, no modulation).
TEST(NodeStateAllocation, TheControlStorageTakesWhatItsRecipeCounts) {
    struct Case {
        const char* name;
        ValuePrecision path;
        ParameterLaw law;
        bool wide_values;
        SmootherForm form;
    };
    // The binary64 and the compensated rows differ only in wide_values; path and parameter law are
    // the same.
    const Case cases[] = {
        {"binary32 rows", ValuePrecision::Binary32, ParameterLaw::LegacyF32, false, SmootherForm::Binary32},
        {"binary64 rows", ValuePrecision::Binary64, ParameterLaw::Binary64, false, SmootherForm::Binary64},
        {"compensated rows", ValuePrecision::Binary64, ParameterLaw::Binary64, true, SmootherForm::Compensated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompiledNode node;
        node.kind = NodeKind::oscillator(Waveform::Saw);
        node.parameter_law = c.law;
        node.wide_values = c.wide_values;
        const auto recipe = NodeStorageRecipe::plan(node, 48000.0f, c.path);
        ASSERT_TRUE(recipe.has_value());
        // Seven parameters fit the first group word: (7 + 63) / 64 - 1 is 0, so no extra list
        // enters the total.
        ASSERT_EQ(recipe->active_set_words, 0u);
        const auto specs = node.kind.parameter_specs();
        std::vector<ParameterValue> values;
        std::vector<double> wide;
        // Both lists are filled before counting starts. The plain doubles are used only under the
        // binary64 law; the binary32 rows start from the runtime's own controls.
        for (const ParameterSpec& spec : specs) {
            values.push_back(c.law == ParameterLaw::Binary64 ? ParameterValue::binary64(spec.default_value)
                                                             : ParameterValue::binary32(spec.default_value));
            wide.push_back(spec.default_value);
        }
        velmora::testing::AllocationCounter counter;
        // The runtime has to come first, because the binary32 catalog is built from its controls.
        const NodeRuntime runtime = init_all(*recipe, node, 48000.0, values, 7, {});
        const SmootherStorage smoothers = c.law == ParameterLaw::Binary64
                                              ? SmootherStorage::build_catalog(specs, 48000.0f, std::span<const double>(wide), c.form)
                                              : SmootherStorage::build_catalog(specs, 48000.0f, runtime.controls, c.form);
        // The figures are read before the checks below, so nothing a check allocates can enter
        // them.
        const dsp::StorageSize counted{counter.bytes(), counter.allocations()};
        EXPECT_EQ(smoothers.form(), c.form);
        // The total covers the runtime and the smoother catalog together, which is why both are
        // built under one counter.
        EXPECT_EQ(counted, recipe->total());
    }
}

}  // namespace
}  // namespace velmora::synth::modular
