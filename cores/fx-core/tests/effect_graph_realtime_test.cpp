// The render-thread entry points of a running graph allocate and free nothing.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "graph_documents.hpp"
#include "runtime_fixture.hpp"
#include "support/fx_probe.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::fx {
namespace {

// The input is node 0 and the eleven listed kinds follow as nodes 1 to 11, so the fixed indexes
// used in the test depend on this order: 1 is the gain, 4 the plate reverb, 11 the output.
EffectGraphDocument every_basic_kind() {
    EffectGraphDocument d = test::series(
        {EffectNodeKind::of(EffectNodeTag::Gain), EffectNodeKind::eq_band(2), EffectNodeKind::echo(300.0f),
         EffectNodeKind::of(EffectNodeTag::PlateReverb), EffectNodeKind::of(EffectNodeTag::StereoImage),
         EffectNodeKind::of(EffectNodeTag::StereoBus), EffectNodeKind::of(EffectNodeTag::Compressor),
         EffectNodeKind::drive(2), EffectNodeKind::of(EffectNodeTag::Chorus), EffectNodeKind::phaser(8),
         EffectNodeKind::of(EffectNodeTag::Output)});
    // A second connection, straight from the input, gives the output two links to sum.
    d.nodes[11].add_input(0, -0.25);
    return d;
}

TEST(EffectGraphRealTime, BlocksResetIdleAndHandOverNeverAllocate) {
    EffectGraphRuntime a = test::runtime_of(every_basic_kind());
    EffectGraphRuntime b = test::runtime_of(every_basic_kind());
    for (EffectGraphRuntime* rt : {&a, &b}) {
        // There is one alignment line per connection of the output, and the direct link gets a
        // ring of 7 frames. This allocates, so it has to happen before the counter exists.
        rt->nodes[11].alignment.resize(2);
        rt->nodes[11].alignment[1].ring.assign(7, StereoFrame{});
    }
    const std::vector<double> noise = probe::noise(4096, 21, 0.7);
    std::vector<float> left(8), right(8);
    EffectGraphRuntime* running = &a;
    EffectGraphRuntime* spare = &b;
    std::size_t idle = 0;
    // Counting starts once the graphs, noise and buffers exist, so only the loop is measured.
    const testing::AllocationCounter counter;
    for (std::size_t block = 0; block < 100'000; ++block) {
        for (std::size_t i = 0; i < left.size(); ++i) {
            left[i] = static_cast<float>(noise[(block * 8 + i) % noise.size()]);
            right[i] = -left[i];
        }
        // Parameters glide while the blocks run.
        const RuntimeNode& plate = running->nodes[4];
        ASSERT_TRUE(running->set_parameter(running->nodes[1].identity, running->nodes[1].parameters[0].key,
                                           (block % 2) ? 0.5 : 0.9));
        ASSERT_TRUE(running->set_parameter(plate.identity, plate.parameters[1].key, static_cast<double>(block % 3) * 0.3));
        ASSERT_TRUE(running->process_block(left, right).has_value());
        idle += running->is_idle() ? 1 : 0;
        // After the swap the spare processes the next block, so both runtimes take both roles.
        ASSERT_TRUE(EffectGraphRuntime::hand_over_state(*spare, *running));
        std::swap(running, spare);
        if (block % 1000 == 999) running->reset();
    }
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(counter.frees(), 0u);
    // Guards against a run that passes because the graph never sounded.
    EXPECT_LT(idle, 100'000u);
}

}  // namespace
}  // namespace velmora::fx
