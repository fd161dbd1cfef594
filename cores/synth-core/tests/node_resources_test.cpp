/*
 * Follows the storage that the nodes of a program share, from its size to its release. The order
 * is fixed: fixed_storage sizes the blocks from the nodes' source laws, the budget reserves that
 * size, and ResourcePlan::build takes the reservation over and makes the blocks.
 * PreparedResources::build then draws shared references from the plan. The reservation stays
 * charged to the budget while a reference lives, so budget.in_use() shows the lifetime from
 * outside.
 */
#include <gtest/gtest.h>

#include <vector>

#include "velmora/synth/modular/nodes/build_plan.hpp"
#include "velmora/synth/modular/nodes/node_resources.hpp"
#include "velmora/synth/phase_reconstruction/moment_prefilter.hpp"

namespace velmora::synth::modular {
namespace {

using dsp::StorageSize;

std::vector<CompiledNode> oscillators(std::size_t n, OscillatorNumerics law) {
    std::vector<CompiledNode> nodes(n);
    for (auto& node : nodes) {
        node.kind = NodeKind::oscillator(Waveform::Saw);
        node.source_law = law;
    }
    return nodes;
}

// Takes the reservation out of the result so that the caller, and then the plan, owns it. The size
// has to fit the budget's bytes and allocations.
dsp::SynthesisReservation reserve(const dsp::SynthesisMemoryBudget& budget, StorageSize size) {
    auto r = budget.reserve(size);
    EXPECT_TRUE(r.has_value());
    return std::move(*r);
}

// Point sources need the record alone: the three optional blocks stay null, and the budget is
// charged for the record and nothing more.
TEST(NodeResources, PointSourcesReserveNothingForTheSharedBlocks) {
    const auto nodes = oscillators(4, OscillatorNumerics::LegacyPoint);
    EXPECT_EQ(fixed_storage(nodes), ResourceSizes::record());
    const dsp::SynthesisMemoryBudget budget({1 << 20, 100});
    const ResourcePlan plan = ResourcePlan::build(nodes, 48000.0, reserve(budget, fixed_storage(nodes)));
    EXPECT_FALSE(plan.source_tables);
    EXPECT_FALSE(plan.return_plan);
    EXPECT_FALSE(plan.prefilter);
    ASSERT_TRUE(plan.record);
    EXPECT_EQ(budget.in_use(), ResourceSizes::record());
}

TEST(NodeResources, MomentSourcesBuildEveryBlockOnce) {
    // Nodes 0 and 1 are point oscillators and nodes 2 to 4 are Moment20 wavetables, so the items
    // must differ by node while the blocks are built once for the plan.
    auto nodes = oscillators(2, OscillatorNumerics::LegacyPoint);
    for (int i = 0; i < 3; ++i) {
        CompiledNode table;
        table.kind = NodeKind::wavetable(WavetableId{0});
        table.asset = 0;
        table.source_law = OscillatorNumerics::Moment20;
        nodes.push_back(table);
    }
    const StorageSize fixed = fixed_storage(nodes);
    EXPECT_EQ(fixed.allocations, 8u);  // four blocks, each a shared record and its storage
    const dsp::SynthesisMemoryBudget budget({1 << 24, 100});
    const ResourcePlan plan = ResourcePlan::build(nodes, 48000.0, reserve(budget, fixed));
    ASSERT_TRUE(plan.source_tables && plan.return_plan && plan.prefilter);
    EXPECT_EQ(plan.source_tables.use_count(), 1);
    // The prefilter block holds the one kernel, and each Moment20 wavetable's items refer to it.
    EXPECT_EQ(plan.prefilter.use_count(), 4);
    const auto* kernel = plan.items[2].prefilter.get();
    ASSERT_NE(kernel, nullptr);
    // An item points straight at the kernel inside the block yet shares the block's ownership.
    // That gives the count of 4 above: the plan's own reference and one for each of the three
    // wavetables.
    EXPECT_EQ(static_cast<const void*>(kernel), static_cast<const void*>(plan.prefilter->storage.get()));
    for (std::size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(plan.items[i].prefilter.get(), i < 2 ? nullptr : kernel) << i;
    EXPECT_EQ(kernel->point_taps, phase_reconstruction::Prefilter::build_kernel().point_taps);
    EXPECT_EQ(budget.in_use(), fixed);
    // The return plan's taps: the oversampling lowpass is symmetric about tap 39.
    const auto& taps = plan.return_plan->return_plan->oversample();
    EXPECT_EQ(taps[0], taps[78]);
    EXPECT_GT(taps[39], taps[38]);
}

TEST(NodeResources, ASharedItemOutlivesADroppedVoice) {
    const auto nodes = oscillators(2, OscillatorNumerics::Reconstructed20);
    const dsp::SynthesisMemoryBudget budget({1 << 24, 100});
    // Both holders are optionals so that the test can end their lives early, the plan first and
    // then one of the two voices.
    std::optional<ResourcePlan> plan = ResourcePlan::build(nodes, 48000.0, reserve(budget, fixed_storage(nodes)));
    std::optional<PreparedResources> first = PreparedResources::build(*plan, 2);
    const PreparedResources second = PreparedResources::build(*plan, 2);
    plan.reset();
    first.reset();
    ASSERT_TRUE(second.source_tables);
    // The surviving voice is the sole owner, yet the whole fixed size is still charged: the
    // reservation is not given back in parts as holders go.
    EXPECT_EQ(second.source_tables.use_count(), 1);
    EXPECT_EQ(budget.in_use(), fixed_storage(nodes));
}

TEST(NodeResources, TheBudgetShareGoesBackWithTheLastReference) {
    const auto nodes = oscillators(1, OscillatorNumerics::Reconstructed20);
    const dsp::SynthesisMemoryBudget budget({1 << 24, 100});
    {
        const ResourcePlan plan = ResourcePlan::build(nodes, 48000.0, reserve(budget, fixed_storage(nodes)));
        EXPECT_EQ(budget.in_use(), fixed_storage(nodes));
    }
    EXPECT_EQ(budget.in_use(), StorageSize{});
}

class NodeResourcesDeathTest : public ::testing::Test {
protected:
    // The threadsafe style runs each death statement in a freshly started process instead of
    // carrying on from a fork. What the statement reserves there never reaches this process's
    // budget.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The reservation is held to the plan before anything is split from it: one byte more, one byte
// less or one allocation less stops at once.
TEST_F(NodeResourcesDeathTest, AReservationOfAnotherSizeStops) {
    const auto nodes = oscillators(1, OscillatorNumerics::Moment20);
    const dsp::SynthesisMemoryBudget budget({1 << 24, 100});
    StorageSize larger = fixed_storage(nodes);
    larger.bytes += 1;
    EXPECT_DEATH((void)ResourcePlan::build(nodes, 48000.0, reserve(budget, larger)), "resource reservation matches the plan");
    StorageSize smaller = fixed_storage(nodes);
    smaller.bytes -= 1;
    EXPECT_DEATH((void)ResourcePlan::build(nodes, 48000.0, reserve(budget, smaller)), "resource reservation matches the plan");
    StorageSize fewer = fixed_storage(nodes);
    fewer.allocations -= 1;
    EXPECT_DEATH((void)ResourcePlan::build(nodes, 48000.0, reserve(budget, fewer)), "resource reservation matches the plan");
    // Without a reservation there is no size to compare, so the plan builds. It holds one node,
    // and asking for resources for two must stop.
    const ResourcePlan plan = ResourcePlan::build(nodes, 48000.0, std::nullopt);
    EXPECT_DEATH((void)PreparedResources::build(plan, 2), "prepared resource node count");
}

}  // namespace
}  // namespace velmora::synth::modular
