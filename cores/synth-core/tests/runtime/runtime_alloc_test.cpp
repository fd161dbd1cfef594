/*
 * Runs six output stages, both forms at each of three rates, and the gathering of node inputs for
 * 2000 frames, and expects no heap allocation in that loop. All setup that may allocate comes
 * before the counter, and the signal is shaped so that stages run linked, then split, then ringing
 * out.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "velmora/synth/modular/nodes/node_resources.hpp"
#include "velmora/synth/modular/program.hpp"
#include "velmora/synth/modular/runtime/output.hpp"
#include "velmora/synth/modular/runtime/wide.hpp"
#include "velmora/testing/alloc_counter.hpp"
#include "output_fixture.hpp"

namespace velmora::synth::modular {
namespace {

// The output stage, through its split and its tail, and the input gathering use no heap.
TEST(RuntimeAllocation, OutputStageAndGatheringAllocateNothing) {
    const PreparedResources filters = testing::shared_return_filters();
    std::vector<OutputStage> stages;
    for (int index = 0; index < 3; ++index) {
        ModularProgram program;
        program.oversampling = static_cast<std::uint8_t>(index);
        stages.push_back(OutputStage::create(program, filters, OutputLayout{true, 16, 0, 0}));
        stages.push_back(OutputStage::create(program, PreparedResources{}, OutputLayout{false, 79, 0, 0}));
    }
    const TimingState timing = TimingState::create({16, 8}, {16, 8});
    const InputConnection connections[] = {{0, 2, 0, 1.0f, 1.0, 0.0f, 0.0, false}, {0, 0, 1, 0.5f, 0.5, 0.0f, 0.0, true}};
    const InputBinding bindings[] = {{0, 2}, {0, 0, 1}, {0, 0, 4, 0}};
    const float sources[] = {0.25f, 0.5f};
    std::array<float, 3> gathered{};
    float sink = 0.0f;
    const velmora::testing::AllocationCounter counter;
    for (int n = 0; n < 2000; ++n) {
        const float x = static_cast<float>(n % 17) * 0.05f;
        // The channels are identical up to frame 499. At frame 500 lane 1 is -0.35 on the left and
        // 0.35 on the right, which splits the stages at factors 2 and 4.
        const std::array<float, 4> l{x, -x, x, 0.5f}, r{x, n < 500 ? -x : x, x, 0.5f};
        // Gain 0 from frame 1500 leaves 500 frames, enough for the longest graph tail, (202 + 16)
        // / 4 = 54 frames, to run out.
        for (OutputStage& s : stages) sink += s.process(l, r, n < 1500 ? 0.8f : 0.0f, 1.0f)[1];
        timing.gather_inputs(bindings, connections, {}, {440.0f, 1.0f}, sources, gathered);
        sink += gathered[2];
    }
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace
}  // namespace velmora::synth::modular
