/*
 * Checks the arithmetic that sizes a program before anything is built. NodeStorageRecipe::plan
 * turns a compiled node, a sample rate and a signal precision into counts, bytes and a state
 * family, or refuses with a StorageError. The tests feed it shapes at and just past their limits,
 * then control lists, modulation and every node kind. The rest covers sums kept outside a single
 * node: saturating render counters, the grain windows' shared pool, and the blocks that a
 * program's nodes have in common.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "velmora/synth/modular/nodes/build_plan.hpp"
#include "velmora/synth/modular/nodes/node_resources.hpp"
#include "velmora/synth/modular/nodes/node_storage.hpp"
#include "velmora/synth/modular/nodes/render_statistics.hpp"
#include "velmora/synth/modular/program.hpp"

namespace velmora::synth::modular {
namespace {

using dsp::StorageError;
using V = ValuePrecision;

// These four kinds read an asset, so a default binding is set for them. Without it they would be
// refused for the missing asset and not for the shape under test, as the unbound granular case
// shows.
CompiledNode node_of(NodeKind kind) {
    CompiledNode n;
    n.kind = kind;
    if (kind.discriminant() == NodeDiscriminant::Wavetable || kind.discriminant() == NodeDiscriminant::SpectralMorph ||
        kind.discriminant() == NodeDiscriminant::SamplePlayer || kind.discriminant() == NodeDiscriminant::Granular)
        n.asset = 0;
    return n;
}

// An empty error means that the node must plan. The family is compared only when it is set.
struct PlanCase {
    std::string name;
    CompiledNode node;
    float rate = 48000.0f;
    V precision = V::Binary32;
    std::optional<StorageError> error;
    std::optional<StateFamily> family = std::nullopt;
};

// Changes a copy and returns it, so a case can alter one field inside the table and leave its
// source node as it was.
CompiledNode with(CompiledNode n, auto change) {
    change(n);
    return n;
}

TEST(NodeStoragePlan, RefusesWhatNoProgramCanHoldAndPlansTheRest) {
    const auto comb20 = node_of(NodeKind::comb_resonator(20, CombMode::Feedback));
    // Most limits are tested one step outside: 19 and 1001 Hz for the comb, 0 and 17 voices for
    // unison, 0 and 33 for the hold bank. The laws are tested in combination: wide values need
    // both a binary64 program and binary64 parameters, so leaving out either one is refused. A
    // wide law on an accepted node can also pick another state family.
    const std::vector<PlanCase> cases = {
        {"comb 20 Hz", comb20, 48000.0f, V::Binary32, std::nullopt, StateFamily::CombResonator},
        {"comb 19 Hz", node_of(NodeKind::comb_resonator(19, CombMode::Feedback)), 48000.0f, V::Binary32, StorageError::InvalidShape},
        {"comb 1001 Hz", node_of(NodeKind::comb_resonator(1001, CombMode::Feedback)), 48000.0f, V::Binary32, StorageError::InvalidShape},
        {"comb at 7999 Hz", comb20, 7999.0f, V::Binary32, StorageError::InvalidShape},
        {"unison 0", node_of(NodeKind::unison(Waveform::Saw, 0)), 48000.0f, V::Binary32, StorageError::InvalidShape},
        {"unison 17", node_of(NodeKind::unison(Waveform::Saw, 17)), 48000.0f, V::Binary32, StorageError::InvalidShape},
        {"unison 16", node_of(NodeKind::unison(Waveform::Saw, 16)), 48000.0f, V::Binary32, std::nullopt, StateFamily::Unison},
        {"additive 65", node_of(NodeKind::additive(65)), 48000.0f, V::Binary32, StorageError::InvalidShape},
        {"granular 0", node_of(NodeKind::granular(SampleId{1}, 0)), 48000.0f, V::Binary32, StorageError::InvalidShape},
        {"granular unbound", with(node_of(NodeKind::granular(SampleId{1}, 4)), [](auto& n) { n.asset.reset(); }), 48000.0f,
         V::Binary32, StorageError::InvalidShape},
        {"hold bank 0", node_of(NodeKind::sample_hold_bank(0)), 48000.0f, V::Binary32, StorageError::InvalidShape},
        {"hold bank 33", node_of(NodeKind::sample_hold_bank(33)), 48000.0f, V::Binary32, StorageError::InvalidShape},
        {"trigger delay 0", node_of(NodeKind::trigger_delay(0)), 48000.0f, V::Binary32, StorageError::InvalidShape},
        {"trigger delay 33", node_of(NodeKind::trigger_delay(33)), 48000.0f, V::Binary32, StorageError::InvalidShape},
        {"switch 0", node_of(NodeKind::sequential_switch(0)), 48000.0f, V::Binary32, StorageError::InvalidShape},
        {"switch 17", node_of(NodeKind::sequential_switch(17)), 48000.0f, V::Binary32, StorageError::InvalidShape},
        {"control sequencer 0", node_of(NodeKind::control_sequencer(0)), 48000.0f, V::Binary32, StorageError::InvalidShape},
        {"control sequencer 33", node_of(NodeKind::control_sequencer(33)), 48000.0f, V::Binary32, StorageError::InvalidShape},
        {"control sequencer 32", node_of(NodeKind::control_sequencer(32)), 48000.0f, V::Binary32, std::nullopt,
         StateFamily::ControlSequencer},
        {"fm moment", with(node_of(NodeKind::fm_operator()), [](auto& n) { n.source_law = OscillatorNumerics::Moment20; }),
         48000.0f, V::Binary32, StorageError::InvalidShape},
        {"fm wide", with(node_of(NodeKind::fm_operator()), [](auto& n) { n.fm_law = SignalPrecision::Binary64; }), 48000.0f,
         V::Binary32, std::nullopt, StateFamily::FmOperatorWide},
        {"wavetable reconstructed",
         with(node_of(NodeKind::wavetable(WavetableId{0})), [](auto& n) { n.source_law = OscillatorNumerics::Reconstructed20; }),
         48000.0f, V::Binary32, StorageError::InvalidShape},
        {"wide values in binary32 program",
         with(node_of(NodeKind::vca()), [](auto& n) { n.wide_values = true; n.parameter_law = ParameterLaw::Binary64; }),
         48000.0f, V::Binary32, StorageError::InvalidShape},
        {"wide values with binary32 parameters", with(node_of(NodeKind::vca()), [](auto& n) { n.wide_values = true; }),
         48000.0f, V::Binary64, StorageError::InvalidShape},
        {"wide values planned",
         with(node_of(NodeKind::vca()), [](auto& n) { n.wide_values = true; n.parameter_law = ParameterLaw::Binary64; }),
         48000.0f, V::Binary64, std::nullopt, StateFamily::Utility},
        {"wide sample hold", with(node_of(NodeKind::sample_hold()), [](auto& n) { n.signal_law = SignalLaw::Binary64; }),
         48000.0f, V::Binary32, std::nullopt, StateFamily::WideValue},
        {"binary64 ladder", with(node_of(NodeKind::ladder_filter(LadderMode::Lowpass)), [](auto& n) { n.filter_binary64 = true; }),
         48000.0f, V::Binary32, std::nullopt, StateFamily::LadderFilterWide},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto recipe = NodeStorageRecipe::plan(c.node, c.rate, c.precision);
        // The error is read only after the result is known to hold one. A failed ASSERT leaves the
        // whole test, so the cases after it do not run.
        if (c.error) {
            ASSERT_FALSE(recipe.has_value());
            EXPECT_EQ(recipe.error(), *c.error);
        } else {
            ASSERT_TRUE(recipe.has_value());
            if (c.family) {
                EXPECT_EQ(recipe->family, *c.family);
            }
        }
    }
    const auto comb = NodeStorageRecipe::plan(comb20, 48000.0f, V::Binary32);
    ASSERT_TRUE(comb.has_value());
    // One period of 20 Hz at 48000 Hz is 2400 samples; the planned capacity is four above that.
    EXPECT_EQ(comb->comb_capacity, 2404u);
    EXPECT_EQ(comb->state_allocations, 2u);
}

TEST(NodeStoragePlan, CountsTheControlListsByPrecision) {
    CompiledNode osc = node_of(NodeKind::oscillator(Waveform::Saw));
    const auto narrow = NodeStorageRecipe::plan(osc, 48000.0f, V::Binary32);
    ASSERT_TRUE(narrow.has_value());
    // The parameter count is taken from the recipe and not written out, so the sums below still
    // hold if the oscillator gains a parameter.
    const std::uint32_t n = narrow->parameter_count;
    ASSERT_GT(n, 0u);
    EXPECT_EQ(narrow->binary32_value_count, n);
    EXPECT_EQ(narrow->smoother_form, 0);
    // binary32 values and the smoother catalog, no state of its own.
    EXPECT_EQ(narrow->total_allocations, 2u);
    // Each parameter costs one float and one smoother row. Any list added to the narrow form would
    // break this sum.
    EXPECT_EQ(narrow->total_bytes, n * (sizeof(float) + sizeof(SmootherRow32)));

    // The node changes step by step from here. Binary64 parameters alone do not remove the
    // binary32 values; the signal law has to change as well.
    osc.tier = 3;
    osc.parameter_law = ParameterLaw::Binary64;
    // On a binary32 signal path the oscillator renders from binary32 values.
    EXPECT_EQ(NodeStorageRecipe::plan(osc, 48000.0f, V::Binary64)->binary32_value_count, n);
    osc.signal_law = SignalLaw::Binary64;
    const auto precise = NodeStorageRecipe::plan(osc, 48000.0f, V::Binary64);
    ASSERT_TRUE(precise.has_value());
    EXPECT_EQ(precise->binary32_value_count, 0u);
    // The tier passes through as the secondary value, and 3 is the highest that plans: tier 4 is
    // refused below.
    EXPECT_EQ(precise->secondary, 3);
    EXPECT_EQ(precise->smoother_form, 1);
    // With the binary32 list gone, a parameter costs one double and one wide row.
    EXPECT_EQ(precise->total_bytes, n * (sizeof(double) + sizeof(SmootherRow64)));

    osc.tier = 4;
    EXPECT_FALSE(NodeStorageRecipe::plan(osc, 48000.0f, V::Binary64).has_value());

    // A filter bank has more than 64 parameters: one group word beyond the first.
    const auto bank = NodeStorageRecipe::plan(node_of(NodeKind::filter_bank()), 48000.0f, V::Binary32);
    ASSERT_TRUE(bank.has_value());
    // Rounds up to whole words of 64 and leaves out the first: 64 parameters give 0, 65 give 1.
    EXPECT_EQ(bank->active_set_words, (bank->parameter_count + 63) / 64 - 1);

    // Modulation: the overlay, its bases and domains, and scratch only when a route serves
    // several targets; binary64 bases under binary64 parameters and signals.
    struct RouteCase {
        std::uint32_t routes, targets;
        bool wide, exact;
        ModulationForm form;
        std::uint64_t allocations, expressions;
    };
    // Two routes for two targets serve one each and need no scratch, which leaves three
    // allocations. One route for two targets serves both, so it needs one expression and a fourth
    // allocation.
    const RouteCase cases[] = {
        {2, 2, false, false, ModulationForm::Binary32Targets, 3, 0},
        {1, 2, false, false, ModulationForm::Binary32Targets, 4, 1},
        {2, 2, true, false, ModulationForm::Binary64Targets, 3, 0},
        {1, 2, true, true, ModulationForm::Binary64Targets, 4, 1},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.routes << " routes, " << c.targets << " targets, wide " << c.wide);
        CompiledNode routed = node_of(NodeKind::vca());
        if (c.wide) {
            routed.parameter_law = ParameterLaw::Binary64;
            routed.signal_law = SignalLaw::Binary64;
        }
        // Copied after the laws are set and before the routes are, so the two recipes differ by
        // the modulation alone.
        CompiledNode plain_node = routed;
        routed.modulation_routes = c.routes;
        routed.modulation_targets = c.targets;
        routed.modulation_exact = c.exact;
        const V precision = c.wide ? V::Binary64 : V::Binary32;
        const auto plain = NodeStorageRecipe::plan(plain_node, 48000.0f, precision);
        const auto modulated = NodeStorageRecipe::plan(routed, 48000.0f, precision);
        ASSERT_TRUE(plain && modulated);
        EXPECT_EQ(modulated->modulation.form, c.form);
        EXPECT_EQ(modulated->modulation.expressions, c.expressions);
        EXPECT_EQ(modulated->modulation.domains, c.targets);
        EXPECT_EQ(modulated->modulation_allocations, c.allocations);
        // Modulation must only add to the plain node; a change in any other list would show up in
        // these differences.
        EXPECT_EQ(modulated->total_allocations, plain->total_allocations + c.allocations);
        EXPECT_EQ(modulated->total_bytes - plain->total_bytes, modulated->modulation_bytes);
    }
    // The exact law has no binary32 form.
    CompiledNode exact = node_of(NodeKind::vca());
    // One route to one target is a plain shape, so the refusal comes from the exact law on a
    // binary32 path.
    exact.modulation_routes = exact.modulation_targets = 1;
    exact.modulation_exact = true;
    EXPECT_EQ(NodeStorageRecipe::plan(exact, 48000.0f, V::Binary32).error(), StorageError::InvalidShape);
}

TEST(NodeStoragePlan, EveryKindPlansAtItsSmallestAndLargestCount) {
    // Walks the discriminants as a gapless range from 0, so a new kind is reached here as soon as
    // the count includes it.
    for (std::uint8_t d = 0; d < node_discriminant_count; ++d) {
        const auto range = count_range(d);
        // A kind without a count range gets 0 twice and is planned the same way in both passes.
        const std::uint8_t counts[2] = {range ? range->minimum : std::uint8_t{0}, range ? range->maximum : std::uint8_t{0}};
        for (std::uint8_t count : counts) {
            NodeKind kind;
            // There is no default case. A discriminant without its own case would leave the
            // default-made kind in place and test that instead, so a new kind needs a line here.
            // Kinds built with a fixed argument, such as the comb at 40 Hz, do not use the count.
            switch (static_cast<NodeDiscriminant>(d)) {
                case NodeDiscriminant::Oscillator: kind = NodeKind::oscillator(Waveform::Sine); break;
                case NodeDiscriminant::SyncOscillator: kind = NodeKind::sync_oscillator(Waveform::Saw); break;
                case NodeDiscriminant::MultiWaveOscillator: kind = NodeKind::multi_wave_oscillator(); break;
                case NodeDiscriminant::Wavefolder: kind = NodeKind::wavefolder(); break;
                case NodeDiscriminant::CombResonator: kind = NodeKind::comb_resonator(40, CombMode::Feedback); break;
                case NodeDiscriminant::Unison: kind = NodeKind::unison(Waveform::Saw, count); break;
                case NodeDiscriminant::FmOperator: kind = NodeKind::fm_operator(); break;
                case NodeDiscriminant::Additive: kind = NodeKind::additive(count); break;
                case NodeDiscriminant::Wavetable: kind = NodeKind::wavetable(WavetableId{0}); break;
                case NodeDiscriminant::Lfo: kind = NodeKind::lfo(LfoShape::Sine); break;
                case NodeDiscriminant::Envelope: kind = NodeKind::envelope(); break;
                case NodeDiscriminant::Filter: kind = NodeKind::filter(FilterMode::Lowpass); break;
                case NodeDiscriminant::StateVariableFilter: kind = NodeKind::state_variable_filter(); break;
                case NodeDiscriminant::LadderFilter: kind = NodeKind::ladder_filter(LadderMode::Lowpass); break;
                case NodeDiscriminant::FilterBank: kind = NodeKind::filter_bank(); break;
                case NodeDiscriminant::Mixer: kind = NodeKind::mixer(); break;
                case NodeDiscriminant::Vca: kind = NodeKind::vca(); break;
                case NodeDiscriminant::Math: kind = NodeKind::math(MathOperation::Add); break;
                case NodeDiscriminant::Noise: kind = NodeKind::noise(); break;
                case NodeDiscriminant::ColoredNoise: kind = NodeKind::colored_noise(4); break;
                case NodeDiscriminant::PhysicalNoise: kind = NodeKind::physical_noise(4); break;
                case NodeDiscriminant::SampleHold: kind = NodeKind::sample_hold(); break;
                case NodeDiscriminant::SampleHoldBank: kind = NodeKind::sample_hold_bank(count); break;
                case NodeDiscriminant::TriggerDelay: kind = NodeKind::trigger_delay(count); break;
                case NodeDiscriminant::Slew: kind = NodeKind::slew(SlewMode::Linear); break;
                case NodeDiscriminant::StepSequencer: kind = NodeKind::step_sequencer(); break;
                case NodeDiscriminant::MusicalClock: kind = NodeKind::musical_clock(); break;
                case NodeDiscriminant::SequentialSwitch: kind = NodeKind::sequential_switch(count); break;
                case NodeDiscriminant::ControlSequencer: kind = NodeKind::control_sequencer(count); break;
                case NodeDiscriminant::UnitDelay: kind = NodeKind::unit_delay(); break;
                case NodeDiscriminant::Constant: kind = NodeKind::constant(); break;
                case NodeDiscriminant::Output: kind = NodeKind::output(); break;
                case NodeDiscriminant::ContourEnvelope: kind = NodeKind::contour_envelope(); break;
                case NodeDiscriminant::FunctionGenerator: kind = NodeKind::function_generator(count, FunctionMode::Gated); break;
                case NodeDiscriminant::SpectralMorph:
                    kind = NodeKind::spectral_morph(count, SpectrumId{0}, MorphInterpolation::Polar);
                    break;
                case NodeDiscriminant::SamplePlayer: kind = NodeKind::sample_player(SampleId{0}); break;
                case NodeDiscriminant::Granular: kind = NodeKind::granular(SampleId{0}, count); break;
                case NodeDiscriminant::Performance: kind = NodeKind::performance(); break;
            }
            SCOPED_TRACE(std::string(node_kind_name(d)) + " " + std::to_string(count));
            const auto recipe = NodeStorageRecipe::plan(node_of(kind), 48000.0f, V::Binary32);
            ASSERT_TRUE(recipe.has_value());
            // The state is one part of the node's total, so neither of its figures may exceed the
            // total.
            EXPECT_GE(recipe->total_allocations, recipe->state_allocations);
            EXPECT_GE(recipe->total_bytes, recipe->state_bytes);
            EXPECT_LT(static_cast<std::size_t>(recipe->family), state_family_count);
        }
    }
}

TEST(RenderStatistics, CountersSaturateAndSetTheFlag) {
    RenderStatistics total;
    MomentReadRecord read;
    // This is 2 to the power 32, one more than 32 bits can hold, so a counter that narrowed the
    // value would read 0.
    read.wide = 0x1'0000'0000ull;
    // Each figure gets its own value, so a figure added to the wrong counter changes a sum that is
    // checked.
    for (std::size_t i = 0; i < read.figures.size(); ++i) read.figures[i] = static_cast<std::uint32_t>(100 + i);
    RenderStatistics::from_moment_read(read, total);
    RenderStatistics::from_moment_read(read, total);
    // Counter 0 counts the reads. Figures 0 to 9 go to counters 1 to 10, the wide value to counter
    // 11, and the figures from 10 on continue at counter 12. Counter 10 is therefore twice 109,
    // counter 12 twice 110 and counter 32 twice 130.
    EXPECT_EQ(total.counters[0], 2u);
    EXPECT_EQ(total.counters[1], 200u);
    EXPECT_EQ(total.counters[10], 218u);
    EXPECT_EQ(total.counters[11], 0x2'0000'0000ull);
    EXPECT_EQ(total.counters[12], 220u);
    EXPECT_EQ(total.counters[32], 260u);
    EXPECT_FALSE(total.saturated);

    RenderStatistics big;
    // Counter 5 already holds twice 104, which is 208, and only 100 are left below the maximum.
    // The sum would pass it by 108, so it must stop there and not wrap to a small number.
    big.counters[5] = std::numeric_limits<std::uint64_t>::max() - 100;
    total.accumulate(big);
    EXPECT_EQ(total.counters[5], std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(total.saturated);
    EXPECT_EQ(total.counters[0], 2u);

    RenderStatistics flagged;
    flagged.saturated = true;
    RenderStatistics clean;
    // No counter overflows here: the flag alone has to carry over, so a total made of partial
    // totals still shows that one of them was cut off.
    clean.accumulate(flagged);
    EXPECT_TRUE(clean.saturated);
}

// A plan asks for its window's length: nine pairwise different plans of 10000 values each, nine
// equal ones, and plans without a window or longer than the pool.
TEST(GrainPool, GrantsFirstComeFirstServedAndSharesEqualPlans) {
    const auto hann = [](std::uint64_t length, float width = 0.5f) { return GrainWindowPlan{length, 0, width, 0.5f}; };
    std::vector<GrainWindowPlan> distinct;
    // The widths run from 0.1 to 0.5 in steps of 0.05. One differing field is enough to keep plans
    // of equal length from sharing.
    for (int i = 0; i < 9; ++i) distinct.push_back(hann(10000, 0.1f + 0.05f * static_cast<float>(i)));
    const GrainPool pool = plan_grain_pool(distinct);
    ASSERT_EQ(pool.count, 9u);
    // Six full grants use 60000 of the 65536 values. The seventh plan gets the 5536 that remain,
    // and the last two get nothing, though they still have their entries.
    const std::uint64_t expected[9] = {10000, 10000, 10000, 10000, 10000, 10000, 5536, 0, 0};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(pool.entries[i].granted, expected[i]) << i;
        EXPECT_FALSE(pool.entries[i].shares_with.has_value());
    }
    // Seven lists with two allocations each make 14; the two empty grants cost nothing.
    EXPECT_EQ(pool.storage(), (dsp::StorageSize{6 * grain_list_size(10000).bytes + grain_list_size(5536).bytes, 14}));

    // The first of the equal plans owns the list. The other eight name entry 0 and are granted 0
    // themselves, so the pool is charged once.
    const GrainPool shared = plan_grain_pool(std::vector<GrainWindowPlan>(9, hann(10000)));
    EXPECT_EQ(shared.entries[0].granted, 10000u);
    for (int i = 1; i < 9; ++i) {
        EXPECT_EQ(shared.entries[i].shares_with, std::optional<std::size_t>(0));
        EXPECT_EQ(shared.entries[i].granted, 0u);
    }
    EXPECT_EQ(shared.storage(), grain_list_size(10000));

    // A default plan has no window and is skipped, and it takes nothing from the pool: the plan
    // after it still gets the full size, cut down from 70000.
    const GrainPool capped = plan_grain_pool(std::vector<GrainWindowPlan>{{}, hann(70000)});
    EXPECT_TRUE(capped.entries[0].skipped);
    EXPECT_EQ(capped.entries[1].granted, grain_pool_size);
    EXPECT_EQ(grain_list_size(0), dsp::StorageSize{});
    EXPECT_EQ(grain_list_size(3).allocations, 2u);
    // A list is the window's owner and its values, stored as doubles: three values add 24 bytes to
    // the owner.
    EXPECT_EQ(grain_list_size(3).bytes, grain_window_owner_size().bytes + 3 * sizeof(double));
    // A list size beyond the pool stops the process instead of being capped; the capping belongs
    // to the planning step. A plan list of 129 entries stops as well.
    EXPECT_DEATH((void)grain_list_size(grain_pool_size + 1), "index out of bounds: grain list size");
    EXPECT_DEATH((void)plan_grain_pool(std::vector<GrainWindowPlan>(129)), "index out of bounds: grain pool entries");
}

TEST(BuildPlan, TheProgramsOwnRateFactorAndFixedBlocks) {
    // The internal rate's factor is the program's own, from its oversampling byte.
    for (const auto& [byte, factor] : {std::pair{0, 1u}, std::pair{1, 2u}, std::pair{2, 4u}}) {
        ModularProgram program;
        program.oversampling = static_cast<std::uint8_t>(byte);
        EXPECT_EQ(program.rate_factor(), factor) << byte;
    }

    // Each block is its shared record and its storage.
    const std::vector<CompiledNode> legacy(3, node_of(NodeKind::oscillator(Waveform::Saw)));
    // Three point oscillators share one block, the record, so the node count does not enter the
    // figure.
    EXPECT_EQ(fixed_storage(legacy).allocations, 2u);
    auto moment = legacy;
    // One node in the middle is enough to bring in all four blocks, two allocations each. Under
    // Reconstructed20 the same node needs one block fewer, which gives 6.
    moment[1].source_law = OscillatorNumerics::Moment20;
    EXPECT_EQ(fixed_storage(moment).allocations, 8u);
    moment[1].source_law = OscillatorNumerics::Reconstructed20;
    EXPECT_EQ(fixed_storage(moment).allocations, 6u);
}

}  // namespace
}  // namespace velmora::synth::modular
