/*
 * Renders a compact filter, state variable and ladder filters in two precisions and a filter bank
 * for 50,000 passes under an allocation counter. The nodes and fixed-size arrays are set up before
 * counting begins, and each pass feeds them one sawtooth sample plus a modulation value that
 * climbs in small steps. The test passes when no allocation was counted and the summed output is
 * not NaN.
 */
#include <array>

#include <gtest/gtest.h>

#include "velmora/synth/modular/nodes/filter_bank_node.hpp"
#include "velmora/synth/modular/nodes/filter_nodes.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::synth::modular {
namespace {

// Every filter node renders with no heap use while its cutoff, Q, drive and band centres move.
TEST(NodeRenderAllocation, FilterNodesAllocateNothing) {
    FilterNode compact = FilterNode::make(48000.0f, 1);
    auto svf = StateVariableFilterNode::make(48000.0f);
    auto svf64 = StateVariableFilterNode64::make(48000.0f);
    auto ladder = LadderFilterNode::make(48000.0f, 0);
    auto ladder64 = LadderFilterNode64::make(48000.0f, 1);
    FilterBankNode bank = FilterBankNode::make(48000.0f);
    std::array<float, 34> bp{0, 7, 1, 100, 7500, 0, 1, 0};
    for (std::size_t j = 8; j < 22; ++j) bp[j] = 1;
    // Indexes 22 to 33 get 200, 300 and so on up to 1300; index 24 begins at 400 and is
    // overwritten in the loop.
    for (std::size_t j = 22; j < 34; ++j) bp[j] = 100.0f * static_cast<float>(j - 20);
    std::array<float, 8> out{};
    std::array<double, 8> out64{};
    std::array<float, 15> bank_out{};
    std::array<float, 18> bank_in{};
    float sink = 0.0f;

    const velmora::testing::AllocationCounter counter;
    for (int n = 0; n < 50000; ++n) {
        // The periods 211 and 120 share no factor, so a pair of move and x recurs only after
        // 25,320 passes.
        const float move = static_cast<float>(n % 211) * 0.01f;
        const float x = static_cast<float>(n % 120) / 60.0f - 1.0f;
        const std::array<float, 4> in{x, move, move, move};
        const std::array<double, 4> in64{x, move, move, move};
        sink += compact.render(in, std::array<float, 3>{800.0f, 0.5f, 0.1f}, 64.0f);
        svf.render(in, std::array<float, 8>{900.0f, 2, 0.5f, 1, 0, 0, 3, 0}, 64.0f, std::span<float>(out).first(7));
        svf64.render(in64, std::array<double, 8>{900, 2, 0.5, 1, 0, 0, 3, 0}, 64.0, std::span<double>(out64).first(7));
        ladder.render(in, std::array<float, 8>{1200.0f, 0.8f, 0, 12, 1, 0.5f, 15, 0}, 64.0f, out);
        ladder64.render(in64, std::array<double, 8>{1200, 0.8, 0, 12, 1, 0.5, 15, 0}, 64.0, out64);
        // Ranges from 300 to 302.1 between neighbours at 300 and 500, so the ascending order is
        // kept.
        bp[24] = 300.0f + move;
        bank_in[0] = x;
        bank_in[1] = move;
        bank.render(bank_in, bp, 64.0f, bank_out);
        sink += out[0] + static_cast<float>(out64[0]) + bank_out[0];
    }
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_TRUE(sink == sink);
}

}  // namespace
}  // namespace velmora::synth::modular
