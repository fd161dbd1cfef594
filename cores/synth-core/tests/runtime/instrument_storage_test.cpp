/*
 * Checks that an instrument built within a memory budget reserves exactly the storage it allocates
 * and keeps, and gives it back when destroyed. Sizes predicted by the storage recipe and the build
 * plan are compared with an allocation counter and with the budget's own figures. Further tests
 * cover refusals that must keep nothing, source tables shared by voices, grain windows drawn from
 * a limited pool, and wavetable templates bound during the build. Order matters throughout:
 * programs and assets are made before the counter starts, and figures are read while the
 * instrument is alive.
 */
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "velmora/dsp/memory.hpp"
#include "velmora/synth/modular/host/instrument_plan.hpp"
#include "velmora/synth/modular/host/modular_instrument.hpp"
#include "velmora/synth/modular/host/staged_render.hpp"
#include "velmora/synth/modular/nodes/moment_plant.hpp"
#include "velmora/synth/modular/nodes/fm_operator.hpp"
#include "velmora/synth/modular/nodes/moment_source.hpp"
#include "velmora/synth/modular/runtime/voice.hpp"
#include "velmora/synth/modular/program.hpp"
#include "velmora/synth/modular/source_kernel_tables.hpp"
#include "velmora/synth/modular/storage/storage_recipe.hpp"
#include "velmora/synth/modular/storage/storage_records.hpp"
#include "velmora/synth/testing/modular_program_builder.hpp"
#include "velmora/synth/testing/program_resources.hpp"
#include "velmora/synth/testing/wavetable_fixture.hpp"
#include "velmora/synth/wavetable/mixture_plan.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::synth::modular {
namespace {

namespace cat = synth::testing::catalogue;

// The precision text is only a label for failure messages; the program already carries its own
// precision.
struct StorageBuildCase {
    ModularProgram program;
    const char* precision;
    bool staging;
};

// Each catalogue program gives four cases: its own precision and the widened one, each with and
// without staging.
std::vector<StorageBuildCase> storage_build_cases() {
    std::vector<StorageBuildCase> cases;
    for (const ModularProgram& program : cat::all()) {
        for (const bool staging : {false, true}) {
            cases.push_back({program, "binary32", staging});
            cases.push_back({synth::testing::widened(program), "binary64", staging});
        }
    }
    return cases;
}

constexpr std::uint32_t storage_test_voices = 3;

// Bytes and allocations are added separately, since the budget limits each on its own.
dsp::StorageSize storage_sum(dsp::StorageSize a, dsp::StorageSize b) {
    return {a.bytes + b.bytes, a.allocations + b.allocations};
}

// One request pays for the whole build: the instrument keeps the recipe's part (the staging
// store's share of it apart when the build makes the store), the node resources the rest. Every
// allocation of the build is planned: what it allocates, and keeps, is exactly what it reserved.
TEST(InstrumentStorage, ABudgetedBuildHoldsTheRecipesPartAndTheResources) {
    for (const StorageBuildCase& c : storage_build_cases()) {
        SCOPED_TRACE(::testing::Message() << c.program.nodes.size() << " nodes, " << c.precision
                                          << (c.staging ? ", staging" : ""));
        // Planned apart from the build, this supplies the share that the instrument should report
        // as its own, while plan_build below predicts the total including resources.
        const auto recipe = StorageRecipe::plan(c.program, 48000.0f, storage_test_voices, c.program.voice_mode);
        ASSERT_TRUE(recipe.has_value());
        // Made before the counter exists, so the program's own storage is not taken for part of
        // the build.
        const auto program = std::make_shared<const ModularProgram>(c.program);
        const NodeAssets& assets = synth::testing::stand_in_assets();
        // The limits are 16 GiB and 16777216 allocations. They are only ceilings for the
        // bookkeeping, and no such memory is taken.
        const dsp::SynthesisMemoryBudget budget(dsp::ResourceLimits{1ull << 34, 1u << 24});
        const auto plan = ModularInstrument::plan_build(c.program, 48000.0f, {storage_test_voices, &assets, c.staging});
        ASSERT_TRUE(plan.has_value());
        // Declared outside the block so that they outlive the instrument. It dies at the closing
        // brace, and the checks after that can see whether its reservation came back.
        dsp::StorageSize counted;
        dsp::StorageSize retained;
        dsp::StorageSize planned;
        {
            const velmora::testing::AllocationCounter counter;
            auto built = ModularInstrument::build_in_budget(program, 48000.0f, storage_test_voices, budget, c.staging, &assets);
            // Read straight after the build, before test macros or messages can allocate and add
            // to the count.
            counted = {counter.bytes(), counter.allocations()};
            retained = {counter.retained_bytes(), counter.retained_allocations()};
            ASSERT_TRUE(built.has_value());
            planned = budget.in_use();
            // The staging store exists when the caller asks for it or when the program needs
            // checked rendering. A build with staging off can therefore still have one.
            const bool store = c.staging || recipe->needs_checked_rendering;
            EXPECT_EQ((*built)->has_staging(), store);
            EXPECT_EQ(storage_sum((*built)->reserved(), (*built)->staging_reserved()), instrument_part(*recipe, c.staging));
            // Without a store this share must be an empty size, not merely a small one.
            EXPECT_EQ((*built)->staging_reserved(), store ? recipe->staging : dsp::StorageSize{});
            EXPECT_GT(planned.bytes, instrument_part(*recipe, c.staging).bytes);  // the resources hold the rest
        }
        // Three figures have to meet: what the plan foretold, what the budget held and what the
        // counter saw.
        EXPECT_EQ(planned, (dsp::StorageSize{plan->totals.bytes, plan->totals.allocations}));
        EXPECT_EQ(counted.bytes, planned.bytes);
        EXPECT_EQ(counted.allocations, planned.allocations);
        EXPECT_EQ(retained, counted);  // nothing allocated on the way was freed again
        EXPECT_EQ(budget.in_use(), dsp::StorageSize{});
        // A count of 1 leaves only the local handle, so neither the plan nor the destroyed
        // instrument still holds the program.
        EXPECT_EQ(program.use_count(), 1);
    }
}

// The source-kernel tables are built once, inside the resource plan's block: every voice's
// reconstructed operator reads that block, and it holds the built tables.
TEST(InstrumentStorage, TheSourceKernelTablesAreBuiltOnceInsideTheirBlock) {
    const auto program = std::make_shared<const ModularProgram>(cat::fm_operator_reconstructed());
    const auto instrument = ModularInstrument::build(program, 48000.0f, 2);
    const SharedItem& block = instrument->voice(0).resources().source_tables;
    ASSERT_TRUE(block);
    const auto tables = source_kernel_tables(block);
    // Comparing addresses shows that the tables lie at the start of the block's own storage. Equal
    // contents alone would also be true of a second copy.
    EXPECT_EQ(static_cast<const void*>(tables.get()), static_cast<const void*>(block->storage.get()));
    const auto fresh = std::make_unique<SourceKernelTables>();
    SourceKernel::tables_init(*fresh);
    // memcmp compares the whole object, any padding included, so the tables in the block must
    // match a new build byte for byte.
    EXPECT_EQ(std::memcmp(tables.get(), fresh.get(), sizeof(SourceKernelTables)), 0);
    // Counts the operators the loop really reached. If the lookup matched no node, the address
    // checks would be skipped in silence and the test would pass without testing.
    std::size_t operators = 0;
    for (const std::size_t v : {0u, 1u}) {
        EXPECT_EQ(instrument->voice(v).resources().source_tables, block);
        for (const NodeRuntime& node : instrument->voice(v).nodes()) {
            const auto* fm = std::get_if<Fm64Source>(&node.state.value);
            if (fm == nullptr) continue;
            ASSERT_TRUE(fm->plant);
            EXPECT_EQ(&fm->plant->tables(), tables.get());
            ++operators;
        }
    }
    EXPECT_EQ(operators, 2u);
}

// A budget one byte or one allocation short of the build refuses it with the request, what
// others hold and the limits, and keeps nothing.
TEST(InstrumentStorage, ABudgetJustShortRefusesTheBuildAndKeepsNothing) {
    for (const StorageBuildCase& c : storage_build_cases()) {
        SCOPED_TRACE(::testing::Message() << c.program.nodes.size() << " nodes, " << c.precision
                                          << (c.staging ? ", staging" : ""));
        const auto program = std::make_shared<const ModularProgram>(c.program);
        const NodeAssets& assets = synth::testing::stand_in_assets();
        // The exact need is measured by one real build in a wide budget, for each case afresh, as
        // precision and staging change it. That build is destroyed before the tight budget is
        // tried.
        dsp::StorageSize needed;
        {
            const dsp::SynthesisMemoryBudget roomy(dsp::ResourceLimits{1ull << 34, 1u << 24});
            auto built = ModularInstrument::build_in_budget(program, 48000.0f, storage_test_voices, roomy, c.staging, &assets);
            ASSERT_TRUE(built.has_value());
            needed = roomy.in_use();
        }
        // A holding other than zero lets the error's retained figure be told from an empty one,
        // and shifts both limits by a known amount.
        const dsp::StorageSize held{64, 1};  // another owner's reservation
        // The first limits lack one byte but have all the allocations, the second the reverse, so
        // each dimension has to cause a refusal by itself.
        for (const dsp::ResourceLimits limits : {dsp::ResourceLimits{held.bytes + needed.bytes - 1, held.allocations + needed.allocations},
                                                 dsp::ResourceLimits{held.bytes + needed.bytes, held.allocations + needed.allocations - 1}}) {
            const dsp::SynthesisMemoryBudget tight(limits);
            // The result is kept in a variable so that the reservation lasts through the refused
            // build and the checks after it.
            const auto other = tight.reserve(held);
            ASSERT_TRUE(other.has_value());
            auto refused = ModularInstrument::build_in_budget(program, 48000.0f, storage_test_voices, tight, c.staging, &assets);
            ASSERT_FALSE(refused.has_value());
            EXPECT_EQ(refused.error().code, AdmissionErrorCode::LimitExceeded);
            // The error names the whole request and not the shortfall, which would be 1 in both
            // cases.
            EXPECT_EQ(refused.error().required, needed);
            EXPECT_EQ(refused.error().retained, held);
            EXPECT_EQ(refused.error().limits, limits);
            // The other owner's share is all that is left, and the handle count below shows that
            // the refused build let go of the program as well.
            EXPECT_EQ(tight.in_use(), held);
            EXPECT_EQ(program.use_count(), 1);
        }
    }
}

// A Granular node's grain window is planned from its duration as the voices hold it: a macro
// route of +40 ms at default 0.5 plans the same window as a stored duration 20 ms longer.
TEST(InstrumentStorage, AGrainWindowIsPlannedFromTheEffectiveDuration) {
    // This index serves both as the place of the duration among the node's values and as the
    // target of the macro route.
    constexpr std::size_t duration_slot = 9;
    const auto granular_program = [](double extra_stored, bool routed) {
        synth::testing::ModularProgramBuilder b;
        const auto grains = b.node(NodeKind::granular(SampleId{1}, 8));
        b.edge(grains, b.node(NodeKind::output()));
        // The macro at its default adds 0.5 × 40 = 20 ms, the same as the stored extension used
        // for comparison.
        if (routed) b.mapping(0, 0.5, {MacroRoute{ParameterValue::binary32(40.0f), 0, duration_slot}});
        ModularProgram program = b.build().value();
        ParameterValue& duration = program.nodes[0].values[duration_slot];
        // The stored value is changed on the finished program, so the extended variant has no
        // mapping and differs from the plain one in this number only.
        duration = ParameterValue::binary32(duration.as_f32() + static_cast<float>(extra_stored));
        return std::make_shared<const ModularProgram>(std::move(program));
    };
    const auto reserved = [](const std::shared_ptr<const ModularProgram>& program) {
        const dsp::SynthesisMemoryBudget budget(dsp::ResourceLimits{1ull << 34, 1u << 24});
        auto built = ModularInstrument::build_in_budget(program, 48000.0f, 1, budget, false, &synth::testing::stand_in_assets());
        // EXPECT is used because ASSERT returns without a value, which a lambda returning a size
        // does not allow.
        EXPECT_TRUE(built.has_value());
        // The resource part: the mapping's own lists are the instrument's.
        const dsp::StorageSize all = budget.in_use(), own = (*built)->reserved();
        return dsp::StorageSize{all.bytes - own.bytes, all.allocations - own.allocations};
    };
    const dsp::StorageSize plain = reserved(granular_program(0.0, false));
    const dsp::StorageSize routed = reserved(granular_program(0.0, true));
    const dsp::StorageSize longer = reserved(granular_program(20.0, false));
    // The longer duration must change the size first. If it did not, the equality below would hold
    // even with the route ignored.
    EXPECT_NE(longer, plain);
    EXPECT_EQ(routed, longer);
}

NodeAssets with_template(std::shared_ptr<const phase_reconstruction::WavetableTemplate> source) {
    NodeAssets assets = synth::testing::stand_in_assets();
    assets.moment_templates = {std::move(source)};
    return assets;
}

// The moment plant of the program's first node (its Moment20 wavetable) in voice 0.
const MomentPlant& first_plant(const ModularInstrument& instrument) {
    auto& voice = const_cast<ModularVoice&>(instrument.voice(0));
    const auto& table = std::get<std::unique_ptr<WavetableSourceState>>(voice.nodes()[0].state.value);
    if (table->moment() == nullptr) std::abort();
    return *table->moment();
}

// What a budgeted build reserved, allocated and kept, and the instrument.
struct CountedBuild {
    dsp::StorageSize planned, counted, retained;
    std::unique_ptr<ModularInstrument> instrument;
};

CountedBuild counted_build(const ModularProgram& program, const NodeAssets& assets,
                           const dsp::SynthesisMemoryBudget& budget, unsigned control_word) {
    CountedBuild out;
    // The shared program is made ahead of the counter, which keeps its allocation out of the
    // figures.
    const auto shared = std::make_shared<const ModularProgram>(program);
    const velmora::testing::AllocationCounter counter;
    // The processor's floating-point control word is replaced for the build alone and put back at
    // once, so later code, including renders by the caller, runs in the mode it had before.
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(control_word);
    auto built = ModularInstrument::build_in_budget(shared, 48000.0f, 2, budget, false, &assets);
    _mm_setcsr(saved);
    out.counted = {counter.bytes(), counter.allocations()};
    out.retained = {counter.retained_bytes(), counter.retained_allocations()};
    // This is everything the budget holds, so it equals the build's share only when nobody else
    // has reserved from that budget.
    out.planned = budget.in_use();
    if (built) out.instrument = std::move(*built);
    return out;
}

// Nine Granular nodes whose windows of 10000 values differ in their peak: the build takes their
// windows from one pool of 65536 values, the seventh gets what is left and the last two none, so
// they compute their weights directly. What it reserves, allocates and keeps is the plan's totals.
TEST(InstrumentStorage, TheBuildTakesItsGrainWindowsFromThePlansPool) {
    constexpr std::size_t duration_slot = 9, peak_slot = 20;
    synth::testing::ModularProgramBuilder b;
    std::vector<std::uint64_t> granular;
    // The granular nodes are added first and so take indices 0 to 8, which the loops below use
    // directly.
    for (int i = 0; i < 9; ++i) granular.push_back(b.node(NodeKind::granular(SampleId{1}, 8)));
    const auto out = b.node(NodeKind::output());
    for (const std::uint64_t g : granular) b.edge(g, out);
    ModularProgram program = b.build().value();
    for (std::size_t i = 0; i < granular.size(); ++i) {
        // The duration is in milliseconds. At 48 frames per millisecond, 10000 / 48 ms gives a
        // window of 10000 values.
        program.nodes[i].values[duration_slot] = ParameterValue::binary32(10000.0f / 48.0f);
        // Peaks from 0.1 to 0.9 make nine different windows, and the plan is expected to list nine
        // entries.
        program.nodes[i].values[peak_slot] = ParameterValue::binary32(0.1f * static_cast<float>(i + 1));
    }
    const NodeAssets& assets = synth::testing::stand_in_assets();
    // Voices, rate and staging have to match those in counted_build, or the totals would describe
    // another build.
    const auto plan = ModularInstrument::plan_build(program, 48000.0f, {2, &assets, false});
    ASSERT_TRUE(plan.has_value());
    // Six full windows use 60000 of the 65536 values, which leaves 5536 for the seventh and
    // nothing for the last two.
    const std::uint64_t granted[9] = {10000, 10000, 10000, 10000, 10000, 10000, 5536, 0, 0};
    ASSERT_EQ(plan->grains.count, 9u);
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(plan->grains.entries[i].window.length, 10000u) << i;
        EXPECT_EQ(plan->grains.entries[i].granted, granted[i]) << i;
    }
    // Each list is counted once although two voices read windows, and the two nodes without a
    // grant add nothing.
    EXPECT_EQ(plan->totals.grain_bytes, 6 * grain_list_size(10000).bytes + grain_list_size(5536).bytes);

    // Clears flush-to-zero (0x8000) and denormals-are-zero (0x0040), whatever mode the test
    // process happens to be in.
    const unsigned default_word = _mm_getcsr() & ~0x8040u;
    const dsp::SynthesisMemoryBudget budget(dsp::ResourceLimits{1ull << 34, 1u << 24});
    const CountedBuild built = counted_build(program, assets, budget, default_word);
    ASSERT_NE(built.instrument, nullptr);
    EXPECT_EQ(built.planned, (dsp::StorageSize{plan->totals.bytes, plan->totals.allocations}));
    EXPECT_EQ(built.counted, built.planned);
    EXPECT_EQ(built.retained, built.counted);
    for (const std::size_t v : {0u, 1u}) {
        const auto& nodes = built.instrument->voice(v).nodes();
        for (std::size_t i = 0; i < 9; ++i) {
            SCOPED_TRACE(::testing::Message() << "voice " << v << ", node " << i);
            const auto* grains = std::get_if<std::unique_ptr<GranularAdapter>>(&nodes[i].state.value);
            ASSERT_TRUE(grains != nullptr && *grains != nullptr);
            const PreparedGrainWindow* window = (*grains)->cloud.memo().prepared();
            // A node without a grant must have no prepared window at all, not an empty one.
            if (granted[i] == 0) {
                EXPECT_EQ(window, nullptr);
                continue;
            }
            ASSERT_NE(window, nullptr);
            // The seventh node keeps the first figure at 5536 while its window still spans 10000:
            // a short grant limits the stored values and not the window.
            EXPECT_EQ(window->values.size(), granted[i]);
            EXPECT_EQ(window->window.length, 10000u);
        }
    }
}

// More than 128 nodes or 16 wavetable templates: refused before anything is sized.
TEST(InstrumentStorage, ThePlanRefusesTooManyNodesOrTemplates) {
    synth::testing::ModularProgramBuilder b;
    // 127 amplifiers and one output make 128 nodes, the largest count the plan accepts.
    for (int i = 0; i < 127; ++i) b.node(NodeKind::vca());
    b.node(NodeKind::output());
    ModularProgram wide = b.build().value();
    EXPECT_TRUE(ModularInstrument::plan_build(wide, 48000.0f, {}).has_value());
    wide.nodes.push_back(wide.nodes.front());
    // The copied node brings its source's id along, which would leave two nodes with the same one.
    // It gets the id after that of the former last node, found at size() - 2.
    wide.nodes.back().id.value = wide.nodes[wide.nodes.size() - 2].id.value + 1;
    EXPECT_EQ(ModularInstrument::plan_build(wide, 48000.0f, {}).error(), dsp::StorageError::InvalidShape);

    NodeAssets assets = synth::testing::stand_in_assets();
    // Sixteen entries are still accepted even though they all point to one template. The entry
    // added below is the seventeenth.
    assets.moment_templates.assign(16, synth::testing::stand_in_moment_template());
    EXPECT_TRUE(ModularInstrument::plan_build(cat::wavetable_moments(), 48000.0f, {1, &assets, false}).has_value());
    assets.moment_templates.push_back(synth::testing::stand_in_moment_template());
    EXPECT_EQ(ModularInstrument::plan_build(cat::wavetable_moments(), 48000.0f, {1, &assets, false}).error(),
              dsp::StorageError::InvalidShape);
    const dsp::SynthesisMemoryBudget budget(dsp::ResourceLimits{1ull << 34, 1u << 24});
    // The same excess through the build itself comes back as a layout refusal, and the budget
    // shows that nothing had been reserved by then.
    const auto refused = ModularInstrument::build_in_budget(std::make_shared<const ModularProgram>(cat::wavetable_moments()),
                                                            48000.0f, 1, budget, false, &assets);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, AdmissionErrorCode::Layout);
    EXPECT_EQ(budget.in_use(), dsp::StorageSize{});
}

// The moment bank's template is bound inside the build, out of the build's one reservation: each
// mip level more costs one band row, planned and counted alike, and the bound plan holds the
// share of its bands.
TEST(InstrumentStorage, AMomentTemplateIsBoundOutOfTheBuildsReservation) {
    // The binding is refused when the control word is not in its default state, as the next test
    // shows, so these builds run with both flush bits cleared.
    const unsigned default_word = _mm_getcsr() & ~0x8040u;
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "binary64" : "binary32");
        const ModularProgram program =
            wide ? synth::testing::widened(cat::wavetable_moments()) : cat::wavetable_moments();
        std::vector<dsp::StorageSize> planned;
        // The order counts: the two-level build goes first, so the subtraction at the end gives
        // the cost of one more level.
        for (const std::vector<std::uint32_t>& partials : {std::vector<std::uint32_t>{16, 4},
                                                             std::vector<std::uint32_t>{16, 8, 4}}) {
            SCOPED_TRACE(::testing::Message() << partials.size() << " levels");
            const dsp::SynthesisMemoryBudget budget(dsp::ResourceLimits{1ull << 34, 1u << 24});
            const auto source = synth::testing::make_template({synth::testing::saw_wave(16)}, partials);
            const CountedBuild b = counted_build(program, with_template(source), budget, default_word);
            ASSERT_NE(b.instrument, nullptr);
            EXPECT_EQ(b.counted, b.planned);
            EXPECT_EQ(b.retained, b.counted);
            const MomentPlant& plant = first_plant(*b.instrument);
            ASSERT_NE(plant.bank().plan, nullptr);
            EXPECT_FALSE(plant.bank().failure.has_value());
            // Equal pointers mean that the bound plan refers to the template it was given and not
            // to a copy.
            EXPECT_EQ(plant.bank().plan->source, source);
            ASSERT_TRUE(plant.bank().plan->lease.has_value());
            // The band rows sit in a single allocation. Three levels give 3 × sizeof(LevelBand)
            // bytes and still one allocation.
            EXPECT_EQ(plant.bank().plan->lease->size(),
                      (dsp::StorageSize{partials.size() * sizeof(phase_reconstruction::LevelBand), 1}));
            planned.push_back(b.planned);
        }
        // Between the two builds the whole total may move by one row only. Any other growth with
        // the level count would be storage that the plan misjudged.
        EXPECT_EQ(planned[1].bytes - planned[0].bytes, sizeof(phase_reconstruction::LevelBand));
        EXPECT_EQ(planned[1].allocations, planned[0].allocations);
    }
}

// A template whose binding is refused builds the instrument all the same: the refusal's code
// (1: floating-point control not in its default state, 5: band geometry) reaches the wavetable,
// whose first checked read fails the frame, and what the build keeps is what it holds reserved.
TEST(InstrumentStorage, ARefusedTemplateBindingReachesTheWavetableWithItsCode) {
    const unsigned default_word = _mm_getcsr() & ~0x8040u;
    struct Case {
        std::string name;
        unsigned control_word;
        std::vector<std::uint32_t> partials;
        WavetablePreparationError code;
    };
    // Each case breaks one thing. The first keeps the falling counts 16 and 4 but sets both flush
    // bits; the second has the default mode but lets the counts rise from 4 to 16.
    const std::vector<Case> cases = {
        {"flush-to-zero and denormals-are-zero", default_word | 0x8040u, {16, 4}, WavetablePreparationError::UnsupportedArithmetic},
        {"partial counts rising", default_word, {4, 16}, WavetablePreparationError::NonfiniteBounds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ModularProgram program = cat::wavetable_moments();
        const dsp::SynthesisMemoryBudget budget(dsp::ResourceLimits{1ull << 34, 1u << 24});
        const auto source = synth::testing::make_template({synth::testing::saw_wave(16)}, c.partials);
        const CountedBuild b = counted_build(program, with_template(source), budget, c.control_word);
        ASSERT_NE(b.instrument, nullptr);
        // The reservation is compared with what was kept, not with the count of all allocations as
        // in the tests above.
        EXPECT_EQ(b.retained, b.planned);
        const MomentPlant& plant = first_plant(*b.instrument);
        EXPECT_EQ(plant.bank().plan, nullptr);
        EXPECT_EQ(plant.bank().failure, std::optional<WavetablePreparationError>(c.code));
        // A note has to sound before the render, so that a voice reads the wavetable and meets the
        // stored refusal.
        b.instrument->note_on(57, 0.0f, 0.9f);
        std::vector<float> left(64), right(64);
        // The control word was restored after the build, so this failure comes from the code saved
        // in the plant and not from the mode during rendering.
        const StagedReport report = StagedRender::render(*b.instrument, left, right);
        EXPECT_EQ(report.status, 1u);
        // The failure names the wavetable node, and the frame count of 0 below shows that it
        // struck before a single frame was finished.
        EXPECT_EQ(report.failure.node, program.nodes[0].id);
        EXPECT_EQ(report.frames, 0u);
    }
}

}  // namespace
}  // namespace velmora::synth::modular
