/*
 * Checks the planning that goes before building an instrument. StorageRecipe::plan either refuses
 * a program's shape or states sizes for one voice, the parameter rows and the whole bank; the
 * allocations counted while building real voices and rows must then equal those numbers exactly.
 * Sizes are pairs of bytes and allocation count, so a single extra or merged allocation fails a
 * test. Later tests reserve such sizes from a memory budget, split the reservation among its
 * owners and check that a refusal or the end of an owner's life returns the shares.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "velmora/dsp/memory.hpp"
#include "velmora/synth/modular/control_law.hpp"
#include "velmora/synth/modular/host/modular_instrument.hpp"
#include "velmora/synth/modular/nodes/node_dispatch.hpp"
#include "velmora/synth/modular/nodes/node_resources.hpp"
#include "velmora/synth/modular/runtime/voice.hpp"
#include "velmora/synth/modular/storage/parameter_rows.hpp"
#include "velmora/synth/modular/storage/storage_recipe.hpp"
#include "velmora/synth/modular/storage/storage_records.hpp"
#include "velmora/synth/modular/storage/template_layout.hpp"
#include "velmora/synth/testing/wavetable_fixture.hpp"
#include "velmora/synth/sample/grain_cloud.hpp"
#include "velmora/synth/sample/grain_window.hpp"
#include "velmora/synth/testing/modular_program_builder.hpp"
#include "velmora/synth/testing/program_resources.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::synth::modular {
namespace {

namespace cat = synth::testing::catalogue;
using dsp::StorageError;

// Default settings, with which the voice count follows the requested polyphony; tests of a mono
// program pass that program's own voice_mode instead.
const MonoSettings poly_mode{};

TEST(StorageRecipe, ProgramsWithoutAConstructionShapeAreRefused) {
    // Copies of the first node, ids included, are enough here, because only the node count is
    // under test. push_back copes with an argument that lives in the same vector.
    ModularProgram many = cat::sine_to_output();
    while (many.nodes.size() < 129) many.nodes.push_back(many.nodes.front());
    ModularProgram short_filter = cat::sine_to_output();
    ProgramNode filter;
    filter.kind = NodeKind::filter(FilterMode::Lowpass);
    // One value fewer than the kind declares. full_filter below adds it back, so the two programs
    // differ in that value alone.
    filter.values.assign(filter.kind.parameter_specs().size() - 1, ParameterValue::binary32(0.5f));
    short_filter.nodes.push_back(filter);
    ModularProgram full_filter = short_filter;
    full_filter.nodes.back().values.push_back(ParameterValue::binary32(0.5f));
    ModularProgram at_limit = cat::sine_to_output();
    while (at_limit.nodes.size() < 128) at_limit.nodes.push_back(at_limit.nodes.front());

    struct Case {
        const char* name;
        const ModularProgram* program;
        std::optional<StorageError> error;
    };
    const Case cases[] = {
        {"129 nodes", &many, StorageError::InvalidShape},
        {"128 nodes", &at_limit, std::nullopt},
        {"a filter storing two values of three", &short_filter, StorageError::InvalidShape},
        {"a filter storing its three values", &full_filter, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto recipe = StorageRecipe::plan(*c.program, 48000.0f, 4, poly_mode);
        if (c.error) {
            ASSERT_FALSE(recipe.has_value());
            EXPECT_EQ(recipe.error(), *c.error);
        } else {
            ASSERT_TRUE(recipe.has_value());
            EXPECT_EQ(recipe->node_rows.size(), c.program->nodes.size());
            EXPECT_EQ(recipe->matrix_rows.size(), c.program->nodes.size());
        }
    }
}

TEST(StorageRecipe, TheTotalsAreComposedWithCheckedArithmetic) {
    StorageParts parts;
    parts.per_voice = {1000, 10};
    parts.voice_count = 3;
    parts.bank = {200, 5};
    parts.matrix = {40, 2};
    parts.lists = {8, 1};
    const auto plain = StorageRecipe::compose(parts);
    ASSERT_TRUE(plain.has_value());
    // The matrix share counts twice: 3 × 1000 + 200 + 2 × 40 + 8 = 3288 bytes and 3 × 10 + 5 + 2 ×
    // 2 + 1 = 40 allocations.
    EXPECT_EQ(plain->base, (dsp::StorageSize{3288, 40}));
    // Staging is a second base plus the staging store, which is one more allocation.
    EXPECT_EQ(plain->staging, (dsp::StorageSize{3288 + staging_store_bytes, 41}));
    EXPECT_EQ(plain->full, plain->base);
    parts.checked_rendering = true;
    const auto checked = StorageRecipe::compose(parts);
    ASSERT_TRUE(checked.has_value());
    // Checked rendering needs the base and the staging side by side: 40 + 41 = 81 allocations.
    EXPECT_EQ(checked->full, (dsp::StorageSize{2 * 3288 + staging_store_bytes, 81}));

    // 2 × 2^63 is 2^64, which wraps to 0 in 64 bits. Unchecked, an enormous program would be
    // planned as a tiny one.
    parts.per_voice.bytes = std::uint64_t{1} << 63;
    parts.voice_count = 2;
    EXPECT_EQ(StorageRecipe::compose(parts).error(), StorageError::CapacityOverflow);
    // With one voice the product fits, and the overflow moves to the sum with the bank: 2^63 +
    // 2^63.
    parts.voice_count = 1;
    parts.bank.bytes = std::uint64_t{1} << 63;
    EXPECT_EQ(StorageRecipe::compose(parts).error(), StorageError::CapacityOverflow);
}

TEST(StorageRecipe, VoiceCountsRatesAndCheckedRendering) {
    struct Case {
        std::uint32_t polyphony;
        std::uint32_t voices;
    };
    // Requests are clamped to 1..64: 0 still yields one voice and 100 yields 64.
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{5, 5}, Case{64, 64}, Case{100, 64}}) {
        const auto recipe = StorageRecipe::plan(cat::sine_to_output(), 48000.0f, c.polyphony, poly_mode);
        ASSERT_TRUE(recipe.has_value());
        EXPECT_EQ(recipe->voice_count, c.voices) << c.polyphony;
    }
    const ModularProgram mono = cat::mono_glide();
    // The program's mono mode wins over the requested 16 voices.
    EXPECT_EQ(StorageRecipe::plan(mono, 48000.0f, 16, mono.voice_mode)->voice_count, 1u);
    // A rate that is not a number falls back to 48000, one above the limit is cut to 384000, and a
    // fraction is dropped, so 44100.4 plans as 44100.
    EXPECT_EQ(StorageRecipe::plan(mono, std::nanf(""), 1, mono.voice_mode)->sample_rate, 48000.0f);
    EXPECT_EQ(StorageRecipe::plan(mono, 1e6f, 1, mono.voice_mode)->sample_rate, 384000.0f);
    EXPECT_EQ(StorageRecipe::plan(mono, 44100.4f, 1, mono.voice_mode)->sample_rate, 44100.0f);

    for (const ModularProgram& program : cat::all()) {
        const auto r = StorageRecipe::plan(program, 48000.0f, 8, poly_mode);
        ASSERT_TRUE(r.has_value());
        // One Moment20 node is enough to make the whole program need checked rendering, and with
        // it the larger full size.
        bool moment = false;
        for (const ProgramNode& n : program.nodes) moment = moment || n.numerics == OscillatorNumerics::Moment20;
        EXPECT_EQ(r->needs_checked_rendering, moment);
        EXPECT_EQ(r->store.allocations, 1u);  // the staging store is one record
        EXPECT_EQ(r->staging, (dsp::StorageSize{r->base.bytes + r->store.bytes, r->base.allocations + 1}));
        const dsp::StorageSize twice{r->base.bytes + r->staging.bytes, r->base.allocations + r->staging.allocations};
        EXPECT_EQ(r->full, moment ? twice : r->base);
        EXPECT_EQ(r->carrier_plan.has_value(), program.signal_precision == ValuePrecision::Binary64);
    }
}

TEST(StorageRecipe, CombLayoutsHoldTheLowestFrequencysPeriod) {
    ModularProgram program = cat::sine_to_output();
    ProgramNode comb;
    comb.kind = NodeKind::comb_resonator(20, CombMode::Feedback);
    program.nodes.push_back(comb);
    const velmora::testing::AllocationCounter counter;
    const CombLayouts combs = CombLayout::plan_all(std::span<const ProgramNode>(program.nodes), 96000.0);
    EXPECT_EQ(counter.allocations(), 0u);
    const auto layouts = combs.view();
    // sine_to_output has two nodes, so the comb is node 2. Layouts are indexed by node, and a node
    // that is no comb leaves its slot empty.
    ASSERT_EQ(layouts.size(), 3u);
    EXPECT_FALSE(layouts[0].has_value());
    ASSERT_TRUE(layouts[2].has_value());
    // One period of 20 Hz at 96000 is 4800 samples; the capacity adds 4, and each sample takes 8
    // bytes.
    EXPECT_EQ(layouts[2]->capacity, 4804u);
    EXPECT_EQ(layouts[2]->bytes, 8u * 4804u);
}

TEST(StorageRecipeDeath, ACombBelow20HzStops) {
    ModularProgram program = cat::sine_to_output();
    ProgramNode comb;
    comb.kind = NodeKind::comb_resonator(19, CombMode::Feedback);
    program.nodes.push_back(comb);
    // Builds the span at each call, so it sees the node list as it stands then.
    const auto nodes = [&] { return std::span<const ProgramNode>(program.nodes); };
    EXPECT_DEATH((void)CombLayout::plan_all(nodes(), 96000.0), "prepared comb construction and bounded internal sample rate");
    // A comb at 20 Hz is accepted, so the second stop comes from the 2 MHz sample rate alone.
    program.nodes.back().kind = NodeKind::comb_resonator(20, CombMode::Feedback);
    EXPECT_DEATH((void)CombLayout::plan_all(nodes(), 2e6), "prepared comb construction and bounded internal sample rate");
}

// Through the instrument: the build without a budget stops with the comb's own text, the
// budgeted build refuses the program's shape and keeps nothing reserved.
TEST(StorageRecipeDeath, AnInstrumentWithACombBelow20HzStopsOrIsRefused) {
    ModularProgram program = cat::sine_to_output();
    ProgramNode comb;
    // A fresh id and default parameter values leave the 19 Hz as the only reason to refuse.
    comb.id = NodeId{program.nodes.back().id.value + 1};
    comb.kind = NodeKind::comb_resonator(19, CombMode::Feedback);
    for (const ParameterSpec& spec : comb.kind.parameter_specs()) comb.values.push_back(ParameterValue::binary32(spec.default_value));
    program.nodes.push_back(comb);
    const auto shared = std::make_shared<const ModularProgram>(program);
    // EXPECT_DEATH runs its statement in a child process, so the handle count checked at the end
    // is not touched by it.
    EXPECT_DEATH((void)ModularInstrument::build(shared, 48000.0f, 2),
                 "prepared comb construction and bounded internal sample rate");
    // Wide limits, 2^34 bytes and 2^24 allocations, so that the refusal comes from the shape and
    // not from the budget.
    const dsp::SynthesisMemoryBudget budget(dsp::ResourceLimits{1ull << 34, 1u << 24});
    const auto refused = ModularInstrument::build_in_budget(shared, 48000.0f, 2, budget, false);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), AdmissionError::from_layout(dsp::StorageError::InvalidShape));
    EXPECT_EQ(budget.in_use(), dsp::StorageSize{});
    // A refused build must let go of its program handle, or the program would outlive its last
    // user.
    EXPECT_EQ(shared.use_count(), 1);
}

TEST(StorageRecipe, SmootherCoefficients) {
    EXPECT_EQ(smoother_coefficient64(48000.0, 0.0), 1.0);
    EXPECT_EQ(smoother_coefficient32(48000.0f, 0.0f), 1.0f);
    // 5 ms at 48000 is 240 samples, and the coefficient is 1 − exp(−1 / samples). A time of zero
    // or less gives 1, which reaches the target in one step.
    EXPECT_NEAR(smoother_coefficient64(48000.0, 5.0), 1.0 - std::exp(-1.0 / 240.0), 1e-16);
    EXPECT_NEAR(smoother_coefficient32(48000.0f, 5.0f), 1.0 - std::exp(-1.0 / 240.0), 1e-9);
    EXPECT_EQ(smoother_coefficient64(48000.0, -3.0), 1.0);
    // An infinite rate also gives 1. The plain formula would tend to 0, a smoother that never
    // moves.
    EXPECT_EQ(smoother_coefficient64(std::numeric_limits<double>::infinity(), 5.0), 1.0);
    EXPECT_NEAR(smoother_coefficient64(0.0, 5000.0), 1.0 - std::exp(-1.0 / 5.0), 1e-15);  // rate counts as 1
}

TEST(StorageRecipe, NodeSeedsFollowVoiceAndSeedWord) {
    EXPECT_EQ(node_seed(0, 1), 0x1bdcb3d3u);
    EXPECT_EQ(node_seed(1, 1), 0xb9853919u);
    EXPECT_EQ(node_seed(0, 2), 0x95e0ed6fu);
    EXPECT_EQ(node_seed(3, 0), 0x78dde6e5u);
    // Covers all 64 possible voices with seed words 0 to 128; no pair may give a zero seed.
    for (std::uint32_t v = 0; v < 64; ++v)
        for (std::uint32_t s = 0; s < 129; ++s) ASSERT_NE(node_seed(v, s), 0u);
}

TEST(StorageRecipe, FunctionSegmentsAreSanitised) {
    // Segments start at slot 10 and take three slots each, duration, target and curvature, so two
    // segments fill slots 10 to 15.
    std::vector<double> values(16, 0.0);
    values[10] = std::nan("");
    values[11] = 2e6;
    values[12] = 12.0;
    values[13] = 70000.0;
    values[14] = -5.0;
    values[15] = -std::numeric_limits<double>::infinity();
    const auto segments = function_segments(values, 2);
    ASSERT_EQ(segments.size(), 2u);
    // Values that are not finite get a default, 100 ms for the duration and 0 for the curvature.
    // Finite ones are clamped, so 70000 ms becomes 60000 and a curvature of 12 becomes 8, while
    // the target −5 is in range.
    EXPECT_EQ(segments[0].duration_ms, 100.0);
    EXPECT_EQ(segments[0].target, 1e6);
    EXPECT_EQ(segments[0].curvature, 8.0);
    EXPECT_EQ(segments[1].duration_ms, 60000.0);
    EXPECT_EQ(segments[1].target, -5.0);
    EXPECT_EQ(segments[1].curvature, 0.0);
    // A third segment would need slots 16 to 18, past the end of the 16 values.
    EXPECT_DEATH((void)function_segments(values, 3), "index out of bounds");
}

TEST(StorageRecipe, BuildAllGivesEachVoiceItsIndexAndHandle) {
    const ModularProgram program = cat::envelope_times_oscillator();
    auto shared = std::make_shared<const ModularProgram>(program);
    auto plan = VoicePlan::build(program, 48000.0f);
    const ResourcePlan resource_plan = synth::testing::resource_plan(program, *plan);
    const auto resources = PreparedResources::build(resource_plan, program.nodes.size(), resource_plan.comb_count);
    const auto voices = ModularVoice::build_all(3, shared, 48000.0f, plan, resources);
    // One handle here and one per voice: 1 + 3 = 4. The voices share the program instead of
    // copying it.
    EXPECT_EQ(shared.use_count(), 4);
    for (std::size_t v = 0; v < 3; ++v) EXPECT_EQ(voices[v].program_handle(), shared);
}

// Building a voice of each catalogue program allocates exactly what the recipe plans per voice:
// the counted bytes and allocations are the plan's (printed as well).
TEST(StorageRecipe, AVoiceAllocatesWhatThePlanCounts) {
    for (const ModularProgram& program : cat::all()) {
        const auto recipe = StorageRecipe::plan(program, 48000.0f, 1, program.voice_mode);
        ASSERT_TRUE(recipe.has_value());
        auto shared = std::make_shared<const ModularProgram>(program);
        auto plan = VoicePlan::build(program, 48000.0f);
        const ResourcePlan resource_plan = synth::testing::resource_plan(program, *plan);
        const auto resources = PreparedResources::build(resource_plan, program.nodes.size(), resource_plan.comb_count);
        // The plan and the resources, which voices share, are built before the counter starts,
        // because per_voice covers only what a voice allocates for itself.
        const velmora::testing::AllocationCounter counter;
        const ModularVoice voice = ModularVoice::create(shared, 48000.0f, 0, plan, resources);
        // Both counters are read before printf, which may allocate as well.
        const dsp::StorageSize counted{counter.bytes(), counter.allocations()};
        std::printf("%3zu nodes: planned %7llu bytes %4llu allocations; counted %7llu bytes %4llu allocations\n",
                    program.nodes.size(), static_cast<unsigned long long>(recipe->per_voice.bytes),
                    static_cast<unsigned long long>(recipe->per_voice.allocations),
                    static_cast<unsigned long long>(counted.bytes), static_cast<unsigned long long>(counted.allocations));
        // A temporary freed during construction would be counted too, although it holds no storage
        // afterwards, so building a voice may not free anything.
        EXPECT_EQ(counter.frees(), 0u) << program.nodes.size() << " nodes";
        EXPECT_EQ(counted, recipe->per_voice) << program.nodes.size() << " nodes";

        // A bank of four: four voices' storage and the list that holds them.
        const velmora::testing::AllocationCounter bank_counter;
        const auto bank = ModularVoice::build_all(4, shared, 48000.0f, plan, resources);
        const dsp::StorageSize list = array_record_size<ModularVoice>(4);
        // build_all keeps the voices themselves in one list, so that list's record comes on top of
        // four times a voice's own storage.
        const dsp::StorageSize four{4 * recipe->per_voice.bytes + list.bytes, 4 * recipe->per_voice.allocations + list.allocations};
        EXPECT_EQ((dsp::StorageSize{bank_counter.bytes(), bank_counter.allocations()}), four);
    }
}

// The node kinds of a program, as the control laws read them.
std::vector<NodeKind> row_test_kinds(const ModularProgram& program) {
    std::vector<NodeKind> kinds;
    for (const ProgramNode& n : program.nodes) kinds.push_back(n.kind);
    return kinds;
}

// An oscillator whose stored level (slot 3) lies above its range, and a macro route of +0.5 to
// its pulse width (slot 4), in both parameter precisions.
TEST(ParameterRows, BaseRowsAdmitAndEffectiveRowsAddTheMacros) {
    for (const ValuePrecision precision : {ValuePrecision::Binary32, ValuePrecision::Binary64}) {
        SCOPED_TRACE(precision == ValuePrecision::Binary64 ? "binary64" : "binary32");
        ModularProgram program = cat::sine_to_output();
        program.parameter_precision = precision;
        // Rewrites every stored value in the chosen precision, so that the values and
        // parameter_precision agree.
        for (ProgramNode& n : program.nodes)
            for (ParameterValue& v : n.values)
                v = precision == ValuePrecision::Binary64 ? ParameterValue::binary64(v.as_f64()) : ParameterValue::binary32(v.as_f32());
        std::size_t osc = 0;
        while (program.nodes[osc].kind.discriminant() != NodeDiscriminant::Oscillator) ++osc;
        program.nodes[osc].values[3] = precision == ValuePrecision::Binary64 ? ParameterValue::binary64(9.0) : ParameterValue::binary32(9.0f);
        const auto recipe = StorageRecipe::plan(program, 48000.0f, 1, poly_mode);
        ASSERT_TRUE(recipe.has_value());

        const std::vector<NodeKind> kinds = row_test_kinds(program);
        const std::vector<MacroMapping> mappings{
            {{MacroRoute{ParameterValue::binary32(0.5f), osc, 4}}, ParameterValue::binary32(1.0f), 0}};
        const ControlProgram control{mappings, precision == ValuePrecision::Binary64, kinds};
        MacroValues macros;
        macros.values[0] = 0.25;
        ParameterRowContext context{&program, {}, &macros, &control, 48000.0f};

        const std::size_t n = program.nodes.size();
        const auto base = ParameterRows::build_base(n, recipe->matrix_rows, context);
        ASSERT_EQ(base.size(), n);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(base[i].precision, precision);
            EXPECT_EQ(base[i].size(), program.nodes[i].values.size());
        }
        EXPECT_EQ(base[osc].at(3).as_f64(), 4.0);  // admitted into 0..4
        EXPECT_EQ(base[osc].at(4).as_f64(), 0.5);

        // The context hands the admitted base rows to the steps below, so it must carry them
        // before build_effective and value_at run.
        context.base = base;
        const auto effective = ParameterRows::build_effective(n, recipe->matrix_rows, context);
        EXPECT_EQ(effective[osc].at(4).as_f64(), 0.625);  // 0.5 + 0.5 × 0.25
        EXPECT_EQ(effective[osc].at(3).as_f64(), 4.0);
        // value_at works out a single value from the same context and must agree with the full
        // row, as a float.
        EXPECT_EQ(ParameterStorage::value_at(context, osc, 4), 0.625f);
        EXPECT_EQ(ParameterStorage::value_at(context, osc, 3), 4.0f);

        const auto twin = ParameterRows::copy_for_twin(n, recipe->matrix_rows, effective);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(twin[i].values32, effective[i].values32);
            EXPECT_EQ(twin[i].values64, effective[i].values64);
        }
    }
}

TEST(ParameterRowsDeath, RowsOfAnotherShapeStop) {
    const ModularProgram program = cat::sine_to_output();
    const auto recipe = StorageRecipe::plan(program, 48000.0f, 1, poly_mode);
    ASSERT_TRUE(recipe.has_value());
    const ParameterRowContext context{&program, {}, nullptr, nullptr, 48000.0f};
    const std::size_t n = program.nodes.size();
    // There are n − 1 rows for n nodes, so the last node has no matrix row to take its shape from.
    const std::span<const MatrixRow> short_matrix(recipe->matrix_rows.data(), n - 1);
    EXPECT_DEATH((void)ParameterRows::build_base(n, short_matrix, context), "compiled matrix row");
    auto rows = ParameterRows::build_base(n, recipe->matrix_rows, context);
    // The last row now holds one value more than its matrix row plans, so a twin of it would no
    // longer fit the planned storage.
    rows.back().values32.push_back(1.0f);
    EXPECT_DEATH((void)ParameterRows::copy_for_twin(n, recipe->matrix_rows, rows), "twin parameter rows of one plan");
    std::vector<MatrixRow> wide = recipe->matrix_rows;
    wide.back().precision = ValuePrecision::Binary64;
    // Takes the extra value out again, so that the precision is the only thing that still differs.
    rows.back().values32.pop_back();
    EXPECT_DEATH((void)ParameterRows::copy_for_twin(n, wide, rows), "admitted parameter domain");
}

// The row list allocates exactly the recipe's matrix share, for every catalogue program.
TEST(ParameterRows, ARowListAllocatesThePlannedMatrix) {
    for (const ModularProgram& program : cat::all()) {
        const auto recipe = StorageRecipe::plan(program, 48000.0f, 1, program.voice_mode);
        ASSERT_TRUE(recipe.has_value());
        // Base rows are built here without macros, so the macro and control pointers may be null.
        const ParameterRowContext context{&program, {}, nullptr, nullptr, 48000.0f};
        const velmora::testing::AllocationCounter counter;
        const auto rows = ParameterRows::build_base(program.nodes.size(), recipe->matrix_rows, context);
        // The matrix share is the size of one row list; the recipe's totals count it twice.
        EXPECT_EQ((dsp::StorageSize{counter.bytes(), counter.allocations()}), recipe->matrix) << program.nodes.size() << " nodes";
    }
}

TEST(StorageRecords, GrainWindowTablesAndIdleGrains) {
    // Tukey with taper 0.5: 1 over the middle half, 0 at entry 0 and from length − 1 on.
    const GrainWindow tukey = GrainWindow::make(3, 0.5f, 0.5f, 101);
    // The table is longer than the window. A length of 101 with taper 0.5 ramps over 0.5 × 100 / 2
    // = 25 entries at each side, which leaves 25 to 75 flat, and entries 100 to 119 stay 0.
    const std::vector<double> table = grain_window_table(120, tukey);
    ASSERT_EQ(table.size(), 120u);
    EXPECT_EQ(table[0], 0.0);
    for (std::size_t i = 25; i <= 75; ++i) EXPECT_EQ(table[i], 1.0) << i;
    EXPECT_GT(table[10], 0.0);
    EXPECT_LT(table[10], 1.0);
    for (std::size_t i = 100; i < 120; ++i) EXPECT_EQ(table[i], 0.0) << i;
    const GrainWindow hann = GrainWindow::make(0, 0.5f, 0.5f, 5);
    // Entry 2 of 5 lies halfway through the window: 2 / (5 − 1) = 0.5.
    EXPECT_DOUBLE_EQ(grain_window_table(5, hann)[2], 1.0);  // the peak, sin²(π/2)

    const std::vector<Grain> idle = idle_grains(3);
    ASSERT_EQ(idle.size(), 3u);
    for (const Grain& g : idle) {
        EXPECT_EQ(g.active, 0);
        EXPECT_EQ(g.window.window.peak, 0.5);
        EXPECT_EQ(g.window.window.shape, 0.5);
        EXPECT_DOUBLE_EQ(g.window.window.floor, 0.1353352832366127);
        EXPECT_EQ(g.gain, 1.0);
        EXPECT_EQ(g.pan_left, 1.0);
        EXPECT_EQ(g.pan_right, 1.0);
    }
}

// One request for the whole build; the instrument's part comes off first, the rest stays for the
// resources; a refusal reserves nothing.
TEST(StorageRecords, TheBuildReservesOnceAndSplitsTheInstrumentFirst) {
    const ModularProgram moment = cat::wavetable_moments();
    const ModularProgram plain = cat::sine_to_output();
    const auto checked = StorageRecipe::plan(moment, 48000.0f, 2, poly_mode);
    const auto unchecked = StorageRecipe::plan(plain, 48000.0f, 2, poly_mode);
    ASSERT_TRUE(checked && unchecked);
    // The full size of a checked recipe already contains the staging, so asking for it changes
    // nothing; a plain recipe adds staging only on request.
    EXPECT_EQ(instrument_part(*checked, false), checked->full);
    EXPECT_EQ(instrument_part(*checked, true), checked->full);
    EXPECT_EQ(instrument_part(*unchecked, false), unchecked->base);
    EXPECT_EQ(instrument_part(*unchecked, true),
              (dsp::StorageSize{unchecked->base.bytes + unchecked->staging.bytes,
                                unchecked->base.allocations + unchecked->staging.allocations}));

    const dsp::StorageSize own = instrument_part(*unchecked, false);
    const dsp::StorageSize resources{4096, 3};
    // The budget fits both parts exactly, so while they are held even one more byte is refused.
    const dsp::SynthesisMemoryBudget budget({own.bytes + resources.bytes, own.allocations + resources.allocations});
    {
        const auto built = reserve_build(budget, own, resources);
        ASSERT_TRUE(built.has_value());
        EXPECT_EQ(built->instrument.size(), own);
        EXPECT_EQ(built->resources.size(), resources);
        EXPECT_EQ(budget.in_use(), (dsp::StorageSize{own.bytes + resources.bytes, own.allocations + resources.allocations}));
        const auto refused = reserve_build(budget, {1, 0}, {});
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().code, dsp::SynthesisMemoryErrorCode::LimitExceeded);
    }
    // built has left its scope, and its two reservations gave their sizes back to the budget.
    EXPECT_EQ(budget.in_use(), dsp::StorageSize{});
    // 2^64 − 1 plus 1 overflows when the parts are added, so the error is reported as a layout
    // code rather than as an exceeded limit.
    const auto overflow = reserve_build(budget, {~0ull, 0}, {1, 0});
    ASSERT_FALSE(overflow.has_value());
    EXPECT_EQ(overflow.error().layout, StorageError::CapacityOverflow);
}

// Absent, inline and planned template entries; the planned one takes its header and its band
// bytes from the reservation, which the split leaves empty.
TEST(TemplateLayout, EntriesSplitTheirExactShares) {
    const auto source = synth::testing::make_template({synth::testing::sine_wave()}, {1});
    std::vector<TemplateEntry> entries(3);
    entries[1].present = true;
    entries[1].inline_value[0] = std::byte{7};
    entries[2].present = true;
    // The last two arguments are the level count and the band storage, 32 bytes for each level.
    entries[2].plan = phase_reconstruction::WavetableMixturePlan::Request{source, 96000.0, source->levels.size(),
                                                                           32 * source->levels.size()};
    const dsp::StorageSize need = resource_layout::template_storage(entries);
    // The backing's header, the plan's record and its bands.
    EXPECT_EQ(need.allocations, 3u);
    // Only a lower bound, because the plan's own record adds bytes that are not spelled out here.
    EXPECT_GT(need.bytes, SharedBacking::layout().bytes + 32 * source->levels.size());
    const dsp::SynthesisMemoryBudget budget({1 << 20, 16});
    std::optional<dsp::SynthesisReservation> reservation = *budget.reserve(need);
    const auto out = resource_layout::split_layout(entries, reservation);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_FALSE(out[0].present);
    EXPECT_TRUE(out[1].present);
    EXPECT_EQ(out[1].inline_value[0], std::byte{7});
    EXPECT_FALSE(out[1].plan);
    ASSERT_TRUE(out[2].plan);
    EXPECT_EQ(out[2].plan->rate, 96000.0);
    EXPECT_TRUE(out[2].backing.has_value());
    // The reservation is empty because its pieces moved into the entries, not back to the budget,
    // so the amount in use stays at need while out lives.
    EXPECT_EQ(reservation->size(), dsp::StorageSize{});
    EXPECT_EQ(budget.in_use(), need);

    std::optional<dsp::SynthesisReservation> none;
    // Without a reservation the plan is still bound; nothing is drawn from a budget.
    EXPECT_TRUE(resource_layout::split_layout(entries, none)[2].plan);
}

// A binding the plan refuses gives every share back and leaves its code in the slot: levels whose
// partial count rises have no band geometry; an entry planned without geometry takes nothing.
TEST(TemplateLayout, ARefusedBindingGivesItsSharesBackAndKeepsItsCode) {
    const auto rising = synth::testing::make_template({synth::testing::saw_wave(16)}, {4, 16});
    std::vector<TemplateEntry> entries(2);
    entries[0].present = true;
    // Two levels at 32 bytes each. Count and size match the template, so the refusal comes from
    // the partial counts, which rise from 4 to 16.
    entries[0].plan = phase_reconstruction::WavetableMixturePlan::Request{rising, 96000.0, 2, 64};
    entries[1].present = true;
    entries[1].geometry = false;
    entries[1].plan = phase_reconstruction::WavetableMixturePlan::Request{rising, 96000.0, 0, 0};
    const dsp::StorageSize need = resource_layout::template_storage(entries);
    EXPECT_EQ(need, resource_layout::template_storage(std::span(entries).first(1)));
    const dsp::SynthesisMemoryBudget budget({1 << 20, 16});
    std::optional<dsp::SynthesisReservation> reservation = *budget.reserve(need);
    const auto out = resource_layout::split_layout(entries, reservation);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_FALSE(out[i].plan) << i;
        EXPECT_FALSE(out[i].backing.has_value()) << i;
        EXPECT_EQ(out[i].failure, phase_reconstruction::PlanBindFailure::BandGeometry) << i;
    }
    // Both are empty: the shares went all the way back to the budget instead of staying in the
    // reservation or in out.
    EXPECT_EQ(reservation->size(), dsp::StorageSize{});
    EXPECT_EQ(budget.in_use(), dsp::StorageSize{});
}

TEST(TemplateLayoutDeath, TooManyEntriesOrTooSmallAShareStop) {
    std::optional<dsp::SynthesisReservation> none;
    // Default entries are absent and need no storage, so 17 of them fail by their number alone.
    const std::vector<TemplateEntry> many(17);
    EXPECT_DEATH((void)resource_layout::split_layout(many, none), "index out of bounds");
    const auto source = synth::testing::make_template({synth::testing::sine_wave()}, {1});
    std::vector<TemplateEntry> one(1);
    one[0].present = true;
    one[0].plan = phase_reconstruction::WavetableMixturePlan::Request{source, 48000.0, source->levels.size(),
                                                                       32 * source->levels.size()};
    const dsp::SynthesisMemoryBudget budget({1 << 20, 16});
    // Only the backing's header is reserved, one of three allocations. The plan's record and the
    // bands have no share to draw on, so the split stops.
    std::optional<dsp::SynthesisReservation> small = *budget.reserve(SharedBacking::layout());
    EXPECT_DEATH((void)resource_layout::split_layout(one, small), "consumed resource layout split");
}

}  // namespace
}  // namespace velmora::synth::modular
