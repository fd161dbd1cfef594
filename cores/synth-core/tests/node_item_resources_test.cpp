/*
 * Checks how one resource plan prepares the combs, tables, spectra, samples and grain windows of a
 * program's nodes, and how voices then build and render from it. Most tests follow one path: bind
 * nodes, fill a ResourceRequest, build a ResourcePlan, then initialise a NodeState or NodeRuntime
 * from the plan's items and render it frame by frame. Grain windows go into the request one per
 * granular node, in node order, and must be planned at the rate the plan is built for. The last
 * tests withhold or resize one input at a time and expect the process to stop with a message
 * naming the failed check.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "velmora/synth/modular/nodes/build_plan.hpp"
#include "velmora/synth/modular/nodes/node_dispatch.hpp"
#include "velmora/synth/modular/nodes/node_resources.hpp"
#include "velmora/synth/modular/nodes/note_start.hpp"
#include "velmora/synth/modular/source_kernel_tables.hpp"
#include "velmora/synth/testing/program_resources.hpp"
#include "velmora/testing/alloc_counter.hpp"

// The per-node resources of the comb, wavetable, spectral and sample kinds: planned once, shared
// by every voice, and read when each voice builds its node state.
namespace velmora::synth::modular {
namespace {

using dsp::StorageSize;

// A sine table, a two-frame spectrum of 64 partials and a second of looping tone.
const NodeAssets& one_of_each() { return synth::testing::stand_in_assets(); }

// Asset index 0 points at the first entry of the matching asset list in the request. The comb
// passes false because its delay memory is planned from its lowest frequency, not taken from an
// asset.
CompiledNode bound(NodeKind kind, std::uint8_t inputs, std::uint8_t outputs, bool asset = true) {
    CompiledNode node;
    node.kind = kind;
    node.inputs = inputs;
    node.outputs = outputs;
    if (asset) node.asset = 0;
    return node;
}

// The lowest frequency sets the delay length: at 48 kHz a 20 Hz comb needs 2400 samples per
// period, a 1000 Hz one only 48.
CompiledNode comb_node(std::uint16_t lowest = 20) {
    return bound(NodeKind::comb_resonator(lowest, CombMode::Feedback), 9, 10, false);
}
CompiledNode table_node() { return bound(NodeKind::wavetable(WavetableId{0}), 5, 1); }
CompiledNode spectral_node(std::uint8_t partials = 4) {
    return bound(NodeKind::spectral_morph(partials, SpectrumId{0}, MorphInterpolation::Polar), 6, 1);
}
CompiledNode player_node() { return bound(NodeKind::sample_player(SampleId{0}), 10, 4); }
CompiledNode granular_node(std::uint8_t grains = 8) { return bound(NodeKind::granular(SampleId{0}, grains), 12, 5); }

// The values stand in the order of the kind's parameter specs, so an index into the result is a
// parameter slot. Tests rely on this when they overwrite a single slot.
std::vector<float> default_values(const NodeKind& kind) {
    std::vector<float> values;
    for (const ParameterSpec& spec : kind.parameter_specs()) values.push_back(spec.default_value);
    return values;
}

// Plans the window from the default controls, with the grain count taken from the kind. The rate
// is the 48 kHz that the plans here are built with; another rate would give a length in samples
// that no longer fits them.
GrainWindowPlan window_of(const CompiledNode& node) {
    return GranularAdapter::prepare(node.kind.grains().value_or(node.kind.item_count().value_or(1)),
                                    default_values(node.kind), 48000.0);
}

// The reservation is moved out to the caller, and from there into a plan. How long its final
// holder lives decides when the budget gets the storage back.
dsp::SynthesisReservation reserve(const dsp::SynthesisMemoryBudget& budget, StorageSize size) {
    auto r = budget.reserve(size);
    EXPECT_TRUE(r.has_value());
    return std::move(*r);
}

// Two granular nodes with the default controls plan one window; the third asks for another.
struct Program {
    // The tests address these nodes by index: 0 comb, 1 wavetable, 2 spectral, 3 sample player, 4
    // to 6 granular. Reordering them breaks the row, item and window checks below.
    std::vector<CompiledNode> nodes{comb_node(), table_node(), spectral_node(), player_node(),
                                    granular_node(8),  granular_node(8), granular_node(16)};
    ResourceRequest request;
    Program() {
        request.assets = one_of_each();
        // Halving the length makes this window differ from the other two whatever the grain count
        // does to the plan, so it can't be merged with them.
        GrainWindowPlan shorter = window_of(nodes[6]);
        shorter.length /= 2;
        // Three windows for seven nodes: the entries match nodes 4, 5 and 6 in that order, and the
        // other kinds get no entry.
        request.grain_windows = {window_of(nodes[4]), window_of(nodes[5]), shorter};
    }
    // Both the reservation and the plan must start from this same figure, since a build stops on a
    // reservation that is even one byte off.
    StorageSize storage() const { return resource_storage(nodes, plan_grain_pool(request.grain_windows)); }
};

// Follows one plan through its items, its rows and its storage count. The rows tell whether a node
// owns a window, refers to an earlier row's window, or has none.
TEST(NodeItemResources, ThePlanPreparesEachNodesItemsAndSharesEqualWindows) {
    const Program p;
    ASSERT_EQ(p.request.grain_windows[0].length, 4800u);  // Hann, 100 ms at 48 kHz
    const dsp::SynthesisMemoryBudget budget({1 << 26, 100});
    const ResourcePlan plan = ResourcePlan::build(p.nodes, 48000.0, reserve(budget, p.storage()), p.request);
    // The plan took over the reservation, so the budget shows exactly the planned size for as long
    // as something holds it.
    EXPECT_EQ(budget.in_use(), p.storage());
    EXPECT_EQ(plan.comb_count, 1u);
    ASSERT_TRUE(plan.items[0].comb.has_value());
    // One period at 20 Hz is 48000 / 20 = 2400 samples; the planned capacity is 4 samples above
    // that.
    EXPECT_EQ(plan.items[0].comb->capacity, 2404u);
    // These three checks compare pointers: the plan must hand on the request's own assets rather
    // than equal copies.
    EXPECT_EQ(plan.items[1].wavetable, p.request.assets.wavetables[0]);
    EXPECT_EQ(plan.items[2].spectrum, p.request.assets.spectra[0]);
    EXPECT_EQ(plan.items[3].sample.sample, p.request.assets.samples[0].sample);

    using K = ResourceRow::Kind;
    // Only granular nodes get a window row. Row 5 has the same window plan as row 4, so it refers
    // back to it, while the halved window of row 6 is an owner again.
    const K kinds[] = {K::None, K::None, K::None, K::None, K::Window, K::Refers, K::Window};
    for (std::size_t i = 0; i < std::size(kinds); ++i) EXPECT_EQ(plan.rows[i].kind, kinds[i]) << "row " << i;
    EXPECT_EQ(plan.rows[5].refers_to, 4u);
    // Pointer equality again: nodes 4 and 5 must hold the same prepared object, not two windows
    // with equal contents.
    EXPECT_EQ(plan.items[4].grain_window, plan.items[5].grain_window);
    EXPECT_NE(plan.items[4].grain_window, plan.items[6].grain_window);
    ASSERT_TRUE(plan.items[4].grain_window);
    const PreparedGrainWindow& w = *plan.items[4].grain_window;
    ASSERT_EQ(w.values.size(), 4800u);
    // The cached weight at the middle of the window must equal the one computed on demand, so a
    // grain may use either source.
    EXPECT_EQ(w.values[2400], w.window.value(2400));
    EXPECT_EQ(w.values[0], 0.0);
    // Two windows of their own, each an owner record and its values.
    EXPECT_EQ(p.storage().allocations, fixed_storage(p.nodes).allocations + 4);
    // Only windows 0 and 2 add bytes. Window 1 equals window 0 and is stored once, so counting it
    // too would make the reservation too large.
    EXPECT_EQ(p.storage().bytes, fixed_storage(p.nodes).bytes + grain_list_size(p.request.grain_windows[0].length).bytes +
                                     grain_list_size(p.request.grain_windows[2].length).bytes);
}

// Drops the request, the plan and one voice in turn, and checks that the remaining voice alone
// keeps the sample, the window and the reservation alive.
TEST(NodeItemResources, ASharedSampleSurvivesADroppedVoice) {
    const Program p;
    // Weak pointers watch the shared objects without adding to their use counts, so they don't
    // disturb what is measured.
    std::weak_ptr<const PreparedSample> sample = p.request.assets.samples[0].sample;
    const long outside = sample.use_count();  // the stand-in assets and the test's own request
    std::weak_ptr<const PreparedGrainWindow> window;
    const dsp::SynthesisMemoryBudget budget({1 << 26, 100});
    std::optional<PreparedResources> kept;
    {
        // Works on a copy of the request so that it can be emptied below while the program stays
        // const.
        ResourceRequest request = p.request;
        std::optional<ResourcePlan> plan = ResourcePlan::build(p.nodes, 48000.0, reserve(budget, p.storage()), request);
        // Emptying the copy takes its references away, which leaves the plan to hold the assets
        // before the voices are built.
        request = {};
        window = plan->items[4].grain_window;
        std::optional<PreparedResources> dropped = PreparedResources::build(*plan, p.nodes.size(), 1);
        kept = PreparedResources::build(*plan, p.nodes.size(), 1);
        // The plan goes first, so from here on only the two voices can hold the resources. The
        // next line then removes one of them.
        plan.reset();
        dropped.reset();
    }
    EXPECT_GT(sample.use_count(), outside);
    EXPECT_FALSE(window.expired());
    // The reservation outlives the plan that received it: its storage is returned with the last
    // holder, not when the plan ends.
    EXPECT_EQ(budget.in_use(), p.storage());
    kept.reset();
    // With the last voice gone the window is freed, the sample count is back at its starting
    // value, and the budget is empty.
    EXPECT_TRUE(window.expired());
    EXPECT_EQ(sample.use_count(), outside);
    EXPECT_EQ(budget.in_use(), StorageSize{});
}

// A Granular node's plan comes from its controls; the triangle window keeps no cache.
TEST(NodeItemResources, AGrainPlanFollowsTheNodesControls) {
    const Program p;
    // The plan derived from a node and its controls must equal the one the adapter prepares
    // directly, because equality decides whether two nodes share a window.
    EXPECT_EQ(grain_plan(p.nodes[4], default_values(p.nodes[4].kind), 48000.0), p.request.grain_windows[0]);
    std::vector<float> triangle = default_values(p.nodes[4].kind);
    // Changing this one slot is enough to turn the plan's shape into no_window.
    triangle[18] = 1.0f;
    EXPECT_EQ(grain_plan(p.nodes[4], triangle, 48000.0).shape, GrainWindowPlan::no_window);
    // The function accepts granular nodes only. A sample player also reads a sample, yet it stops
    // here.
    EXPECT_DEATH((void)grain_plan(p.nodes[3], default_values(p.nodes[3].kind), 48000.0), "grain plan of a granular node");
}

// A window longer than the pool keeps the pool's values, and a grain reads the same weight from
// the cache as it computes past it.
TEST(NodeItemResources, AWindowPastThePoolKeepsThePoolsValues) {
    const CompiledNode node = granular_node(8);
    GrainWindowPlan huge = window_of(node);
    // No cache could hold 2^62 values, so storage and build must both go by the pool limit rather
    // than the window length.
    huge.length = std::uint64_t{1} << 62;
    ResourceRequest request;
    request.assets = one_of_each();
    request.grain_windows = {huge};
    const std::vector<CompiledNode> nodes{node};
    const StorageSize storage = resource_storage(nodes, plan_grain_pool(request.grain_windows));
    // The planned bytes cover grain_pool_size values, not the full length, and the two allocations
    // are the owner record and its value list.
    EXPECT_EQ(storage.bytes, fixed_storage(nodes).bytes + grain_list_size(grain_pool_size).bytes);
    EXPECT_EQ(storage.allocations, fixed_storage(nodes).allocations + 2);
    const dsp::SynthesisMemoryBudget budget({1 << 26, 100});
    const ResourcePlan plan = ResourcePlan::build(nodes, 48000.0, reserve(budget, storage), request);
    ASSERT_TRUE(plan.items[0].grain_window);
    const PreparedGrainWindow& w = *plan.items[0].grain_window;
    EXPECT_EQ(w.values.size(), grain_pool_size);
    // Only the cache is cut short. The window keeps its full length, because the weights past the
    // cache are computed from it.
    EXPECT_EQ(w.window.length, huge.length);
    // Checks the last cached index, the border where a grain changes from reading weights to
    // computing them.
    EXPECT_EQ(w.values[grain_pool_size - 1], w.window.value(grain_pool_size - 1));
}

// Each kind builds from its items and renders in both precisions; the narrowed path gives the
// binary32 path's bits.
TEST(NodeItemResources, EveryItemKindRendersThroughBothDispatchers) {
    struct Case {
        CompiledNode node;
        std::vector<float> in;
    };
    // The sizes match the input counts given to bound(): 9 for the comb, 10 for the player and 12
    // for the granular node.
    std::vector<float> comb_in(9, 0.0f), player_in(10, 0.0f), grain_in(12, 0.0f);
    comb_in[1] = 220.0f;
    player_in[0] = 440.0f;
    player_in[5] = 1.0f;  // gate
    player_in[8] = 1.0f;  // gain
    // Ports 7 and 11 are the granular gate and gain. With both at 1 the grains start and can be
    // heard.
    grain_in[0] = 440.0f;
    grain_in[7] = 1.0f;
    grain_in[11] = 1.0f;
    const std::vector<Case> cases = {{comb_node(), comb_in},
                                     {table_node(), {220, 0, 0, 0, 0}},
                                     {spectral_node(), {220, 0, 0, 0, 0, 1}},
                                     {player_node(), player_in},
                                     {granular_node(), grain_in}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(node_kind_name(static_cast<std::uint8_t>(c.node.kind.discriminant()))));
        const std::vector<CompiledNode> nodes{c.node};
        ResourceRequest request;
        request.assets = one_of_each();
        // A plan wants exactly one window per granular node, so the other kinds must leave this
        // list empty.
        if (c.node.kind.discriminant() == NodeDiscriminant::Granular) request.grain_windows = {window_of(c.node)};
        // With nullopt in place of a reservation the plan is built without a budget, and the size
        // check does not apply.
        const ResourcePlan plan = ResourcePlan::build(nodes, 48000.0, std::nullopt, request);
        const PreparedResources voice = PreparedResources::build(plan, 1, plan.comb_count);
        const auto recipe = NodeStorageRecipe::plan(c.node, 48000.0f, ValuePrecision::Binary32);
        ASSERT_TRUE(recipe.has_value());
        std::vector<ParameterValue> values;
        for (float v : default_values(c.node.kind)) values.push_back(ParameterValue::binary32(v));
        const bool connected[12] = {true, true, true, true, true, true, true, true, true, true, true, true};
        // Both runtimes are initialised with the same arguments, so any difference in their output
        // comes from the dispatcher. They are separate because rendering moves a node's state
        // forward.
        NodeRuntime narrow = init_all(*recipe, c.node, 48000.0, values, 3, connected, {}, voice.node(0));
        NodeRuntime wide = init_all(*recipe, c.node, 48000.0, values, 3, connected, {}, voice.node(0));
        // Sixteen scratch values cover the widest case, which is 12 inputs for the granular node
        // and 10 outputs for the comb.
        std::vector<float> out32(c.node.outputs), scratch_in(16), scratch_out(16);
        std::vector<double> out64(c.node.outputs);
        std::vector<double> in64(c.in.begin(), c.in.end());
        RenderStatistics stats;
        double energy = 0.0;
        for (int f = 0; f < 4000; ++f) {
            std::vector<float> in = c.in;
            std::vector<double> wide_in = in64;
            // The comb's signal input is otherwise silent, so a single 1.0 in the first frame sets
            // it ringing. Both precisions must get the same impulse.
            if (f == 0 && c.node.kind.discriminant() == NodeDiscriminant::CombResonator) in[0] = 1.0f, wide_in[0] = 1.0;
            ASSERT_TRUE(Binary32Dispatch::render_node(narrow, in, false, {}, false, 48000.0f, out32, stats));
            ASSERT_TRUE(WideDispatch::render_node(wide, wide_in, false, {}, false, 48000.0f, out64, scratch_in,
                                                  scratch_out, stats, true));
            for (std::size_t o = 0; o < out32.size(); ++o) {
                ASSERT_TRUE(std::isfinite(out32[o]));
                // Every float converts to double without loss, so this comparison has no hidden
                // tolerance and a difference in the last bit fails.
                ASSERT_EQ(static_cast<double>(out32[o]), out64[o]) << "frame " << f << " output " << o;
            }
            energy += static_cast<double>(out32[0]) * out32[0];
        }
        // Two silent outputs would also agree, so the first output must carry some energy over the
        // 4000 frames.
        EXPECT_GT(energy, 1e-3);
        // The state is a variant over node kinds, so the lookup gives null for the others and the
        // grain check is skipped.
        if (auto* granular = std::get_if<std::unique_ptr<GranularAdapter>>(&narrow.state.value)) {
            // The grains read the window the program's resources prepared.
            const auto& grains = (*granular)->cloud.grains();
            EXPECT_TRUE(std::any_of(grains.begin(), grains.end(),
                                    [](const Grain& g) { return g.active != 0 && g.window.prepared; }));
        }
    }
}

// The typed state of each item kind takes exactly what its recipe counts, at its smallest and
// largest count.
TEST(NodeItemResources, TheItemStatesTakeWhatTheirRecipesCount) {
    // The comb rows vary the lowest frequency instead of an item count: 20 Hz needs the long delay
    // line and 1000 Hz the short one.
    const std::vector<CompiledNode> cases = {comb_node(20),     comb_node(1000),   table_node(),     spectral_node(1),
                                             spectral_node(64), player_node(),     granular_node(1), granular_node(3),
                                             granular_node(4),  granular_node(64)};
    const NodeAssets& assets = one_of_each();
    const bool connected[12] = {};
    for (const CompiledNode& node : cases) {
        // The label ends with the item count or, failing that, the lowest frequency, so a failing
        // row can be told from another row of the same kind.
        SCOPED_TRACE(std::string(node_kind_name(static_cast<std::uint8_t>(node.kind.discriminant()))) + " " +
                     std::to_string(node.kind.item_count().value_or(node.kind.minimum_frequency_hz().value_or(0))));
        ResourceRequest request;
        request.assets = assets;
        if (node.kind.discriminant() == NodeDiscriminant::Granular) request.grain_windows = {window_of(node)};
        const std::vector<CompiledNode> nodes{node};
        const ResourcePlan plan = ResourcePlan::build(nodes, 48000.0, std::nullopt, request);
        const auto recipe = NodeStorageRecipe::plan(node, 48000.0f, ValuePrecision::Binary32);
        ASSERT_TRUE(recipe.has_value());
        const std::vector<float> values = default_values(node.kind);
        // The counter starts after the plan, recipe and values exist, so that their allocations
        // are not charged to the node state.
        velmora::testing::AllocationCounter counter;
        const NodeState state =
            NodeState::init_kind(*recipe, node, 48000.0f, values, 7, connected, {}, {}, &plan.items[0]);
        // Equality, not an upper bound: a recipe that counts too much fails just as one that
        // counts too little.
        EXPECT_EQ(counter.allocations(), recipe->state_allocations);
        EXPECT_EQ(counter.bytes(), recipe->state_bytes);
    }
}

// Works only for a wavetable node whose source is the point form. For any other state std::get
// throws, which fails the test.
double point_phase(const NodeRuntime& node) {
    return std::get<WavetableSource>(std::get<std::unique_ptr<WavetableSourceState>>(node.state.value)->value).phase;
}

// A note start reaches the sample kinds only while their gate port has no routed terms; then
// their next render starts as on a rising gate. A wavetable restarts its phase when asked to.
TEST(NodeItemResources, NoteStartsOfTheItemKinds) {
    struct Case {
        CompiledNode node;
        // The port numbers differ by kind: 5 and 8 on the player, 7 and 11 on the granular node.
        std::size_t gate_port, gain_port;
        bool routed;
        bool starts;
    };
    const std::vector<Case> cases = {{player_node(), 5, 8, false, true},
                                     {player_node(), 5, 8, true, false},
                                     {granular_node(), 7, 11, false, true},
                                     {granular_node(), 7, 11, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(node_kind_name(static_cast<std::uint8_t>(c.node.kind.discriminant()))) +
                     (c.routed ? " routed" : " unrouted"));
        ResourceRequest request;
        request.assets = one_of_each();
        if (c.node.kind.discriminant() == NodeDiscriminant::Granular) request.grain_windows = {window_of(c.node)};
        const std::vector<CompiledNode> nodes{c.node};
        const ResourcePlan plan = ResourcePlan::build(nodes, 48000.0, std::nullopt, request);
        const auto recipe = NodeStorageRecipe::plan(c.node, 48000.0f, ValuePrecision::Binary32);
        std::vector<ParameterValue> values;
        for (float v : default_values(c.node.kind)) values.push_back(ParameterValue::binary32(v));
        NodeRuntime node = init_all(*recipe, c.node, 48000.0, values, 3, {}, {}, &plan.items[0]);
        bool routed[12] = {};
        // Only the gate port is ever marked as routed, so the two rows of each kind differ in
        // nothing else.
        routed[c.gate_port] = c.routed;
        note_start(node, c.node.kind, node.controls, routed);
        if (auto* player = std::get_if<std::unique_ptr<SamplePlayerAdapter>>(&node.state.value)) {
            // A player that has not started plays from its first render anyway; the mark is what differs.
            EXPECT_EQ((*player)->pending_note_start, c.starts);
            continue;
        }
        // The gate input stays at 0 throughout, so any sound must come from the note start and not
        // from a rising gate.
        std::vector<float> in(c.node.inputs, 0.0f), out(c.node.outputs);
        in[0] = 440.0f;
        in[c.gain_port] = 1.0f;
        RenderStatistics stats;
        double energy = 0.0;
        for (int f = 0; f < 2000; ++f) {
            ASSERT_TRUE(Binary32Dispatch::render_node(node, in, false, {}, false, 48000.0f, out, stats));
            energy += static_cast<double>(out[0]) * out[0];
        }
        // An unrouted gate must give sound, while a routed one must leave the output at exactly
        // zero for all 2000 frames.
        EXPECT_EQ(energy > 0.0, c.starts);
    }

    const CompiledNode table = table_node();
    // Built by hand with only the wavetable filled in, which is enough for a point wavetable; no
    // plan is needed.
    const NodeItems items{std::nullopt, one_of_each().wavetables[0], nullptr, {}, nullptr};
    const auto recipe = NodeStorageRecipe::plan(table, 48000.0f, ValuePrecision::Binary32);
    std::vector<ParameterValue> values;
    for (float v : default_values(table.kind)) values.push_back(ParameterValue::binary32(v));
    NodeRuntime node = init_all(*recipe, table, 48000.0, values, 3, {}, {}, &items);
    const float in[5] = {1000.0f, 0, 0, 0, 0};
    float out[1];
    RenderStatistics stats;
    // At 1000 Hz a cycle lasts 48 frames, so seven frames advance it by about 0.146 of a cycle and
    // the phase has not wrapped round from there.
    for (int f = 0; f < 7; ++f) ASSERT_TRUE(Binary32Dispatch::render_node(node, in, false, {}, false, 48000.0f, out, stats));
    const double moved = point_phase(node);
    EXPECT_GT(moved, 0.0);
    // The note start reads the restart choice from the values passed in, so the test edits a copy
    // and leaves the node's own controls alone.
    std::vector<float> targets = node.controls;
    targets[wavetable_slot::restart] = 0.0f;
    note_start(node, table.kind, targets, {});
    EXPECT_EQ(point_phase(node), moved);
    // With restart on, the phase jumps to the start phase. 0.25 is exact in binary, so the check
    // needs no tolerance.
    targets[wavetable_slot::restart] = 1.0f;
    targets[wavetable_slot::start_phase] = 0.25f;
    note_start(node, table.kind, targets, {});
    EXPECT_EQ(point_phase(node), 0.25);
}

// Beside a point wavetable, a Moment20 one whose asset holds a compiled moment bank.
struct MomentTablePlan {
    std::vector<CompiledNode> nodes{table_node(), table_node()};
    ResourceRequest request;
    SourceTablesRef tables;
    std::vector<ParameterValue> values;
    MomentTablePlan() {
        // Only the second node changes its law. The first stays a point wavetable, to show that a
        // plan gives it no moment resources.
        nodes[1].source_law = OscillatorNumerics::Moment20;
        request.assets = one_of_each();
        // The template sits at index 0, the same index the node's asset uses for its wavetable.
        request.assets.moment_templates = {synth::testing::stand_in_moment_template()};
        auto t = std::make_shared<SourceKernelTables>();
        SourceKernel::tables_init(*t);
        tables = std::move(t);
        for (float v : default_values(nodes[1].kind)) values.push_back(ParameterValue::binary32(v));
    }
    // Items and tables come from the caller, so a test can pass the wrong ones or leave one out.
    // The node is always the Moment20 one.
    NodeRuntime init(const NodeItems& items, const SourceTablesRef& with) const {
        const auto recipe = NodeStorageRecipe::plan(nodes[1], 48000.0f, ValuePrecision::Binary32);
        // Google Test's ASSERT macros need a function returning void. An abort here prints none of
        // the expected messages, so a death test would not accept it as a match.
        if (!recipe) std::abort();
        return init_all(*recipe, nodes[1], 48000.0, values, 3, {}, with, &items);
    }
};

TEST(NodeItemResources, AMoment20WavetableBuildsItsPlantFromItsItems) {
    const MomentTablePlan m;
    const ResourcePlan plan = ResourcePlan::build(m.nodes, 48000.0, std::nullopt, m.request);
    EXPECT_FALSE(plan.items[0].moment_bank.has_value());
    EXPECT_EQ(plan.items[0].prefilter, nullptr);
    ASSERT_TRUE(plan.items[1].moment_bank.has_value());
    ASSERT_NE(plan.items[1].moment_bank->plan, nullptr);
    // The bank must be built from the very template in the request, and its rate is 32 times the
    // node rate: 32 * 48000 = 1536000.
    EXPECT_EQ(plan.items[1].moment_bank->plan->source, m.request.assets.moment_templates[0]);
    EXPECT_EQ(plan.items[1].moment_bank->plan->rate, 32.0 * 48000.0);
    EXPECT_NE(plan.items[1].prefilter, nullptr);
    NodeRuntime node = m.init(plan.items[1], m.tables);
    const MomentPlant* plant = std::get<std::unique_ptr<WavetableSourceState>>(node.state.value)->moment();
    ASSERT_NE(plant, nullptr);
    // The plant in the node shares the planned bank through the same pointer, so voices don't
    // prepare it again.
    EXPECT_EQ(plant->bank().plan, plan.items[1].moment_bank->plan);
    const float in[5] = {1000.0f, 0, 0, 0, 0};
    float out[1];
    RenderStatistics stats;
    for (int f = 0; f < 8; ++f) ASSERT_TRUE(Binary32Dispatch::render_node(node, in, false, {}, false, 48000.0f, out, stats));
    // Eight rendered frames leave this counter at 8, one for each frame.
    EXPECT_EQ(stats.counters[0], 8u);
}

class NodeItemResourcesDeathTest : public ::testing::Test {
protected:
    // The threadsafe style runs the test again in a fresh child process for each death check,
    // instead of going on from a plain fork.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(NodeItemResourcesDeathTest, MissingOrMismatchedItemsStop) {
    const Program p;
    // One byte above and one byte below the planned size: the reservation has to match exactly, so
    // a surplus is refused as well.
    StorageSize larger = p.storage();
    larger.bytes += 1;
    StorageSize smaller = p.storage();
    smaller.bytes -= 1;
    const dsp::SynthesisMemoryBudget budget({1 << 26, 100});
    // The reservation is made inside the death statement, so it happens in the child and the
    // parent's budget stays untouched.
    EXPECT_DEATH((void)ResourcePlan::build(p.nodes, 48000.0, reserve(budget, larger), p.request),
                 "resource reservation matches the plan");
    EXPECT_DEATH((void)ResourcePlan::build(p.nodes, 48000.0, reserve(budget, smaller), p.request),
                 "resource reservation matches the plan");
    // Two windows remain for three granular nodes. Passing no reservation lets the build reach the
    // window count check.
    ResourceRequest short_windows = p.request;
    short_windows.grain_windows.pop_back();
    EXPECT_DEATH((void)ResourcePlan::build(p.nodes, 48000.0, std::nullopt, short_windows),
                 "resource plan grain window count");
    const ResourcePlan plan = ResourcePlan::build(p.nodes, 48000.0, std::nullopt, p.request);
    // The plan holds one comb, so a voice asked to prepare none must stop.
    EXPECT_DEATH((void)PreparedResources::build(plan, p.nodes.size(), 0), "prepared resource comb count");

    const CompiledNode comb = comb_node();
    const auto recipe = NodeStorageRecipe::plan(comb, 48000.0f, ValuePrecision::Binary32);
    const std::vector<float> values = default_values(comb.kind);
    EXPECT_DEATH((void)NodeState::init_kind(*recipe, comb, 48000.0f, values, 1, {}), "prepared node resources");
    // An empty item set gets past the check for missing resources above, and stops only where the
    // comb looks for its layout.
    const NodeItems nothing;
    EXPECT_DEATH((void)NodeState::init_kind(*recipe, comb, 48000.0f, values, 1, {}, {}, {}, &nothing),
                 "prepared comb layout");
    // A sample node whose asset the request did not hold.
    const CompiledNode player = player_node();
    const auto player_recipe = NodeStorageRecipe::plan(player, 48000.0f, ValuePrecision::Binary32);
    EXPECT_DEATH((void)NodeState::init_kind(*player_recipe, player, 48000.0f, default_values(player.kind), 1, {}, {},
                                            {}, &nothing),
                 "prepared node asset");
}

TEST_F(NodeItemResourcesDeathTest, AMoment20WavetableStopsWithoutItsResources) {
    MomentTablePlan m;
    // The templates are cleared before the build, so the plan still succeeds and the loss shows
    // only when a node is initialised.
    m.request.assets.moment_templates.clear();
    const ResourcePlan plan = ResourcePlan::build(m.nodes, 48000.0, std::nullopt, m.request);
    EXPECT_DEATH((void)m.init(plan.items[1], m.tables), "compiled moment bank");
    // The bank is missing here as well, yet the message names the reconstruction tables, so those
    // are checked first.
    EXPECT_DEATH((void)m.init(plan.items[1], {}), "prepared source reconstruction");
    // Items of the point wavetable hold neither prefilter nor bank; the message shows that the
    // prefilter is checked before the bank.
    EXPECT_DEATH((void)m.init(plan.items[0], m.tables), "prepared moment prefilter");
}

}  // namespace
}  // namespace velmora::synth::modular
