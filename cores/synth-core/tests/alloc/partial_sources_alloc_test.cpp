/*
 * Runs the LFO, FM operator, unison and additive nodes together for 4800 samples, restarting them
 * and copying checkpoints on the way, and expects no allocation. The parameter vectors and the
 * twins that take part in the copies are complete before counting starts. The nodes are not
 * independent: the running sum of the outputs feeds an input of the double FM operator.
 */
#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/synth/modular/nodes/additive_node.hpp"
#include "velmora/synth/modular/nodes/fm_operator.hpp"
#include "velmora/synth/modular/nodes/lfo_node.hpp"
#include "velmora/synth/modular/nodes/unison_node.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::synth::modular {
namespace {

// The LFO, FM operator, unison and additive nodes render, restart and copy checkpoints with
// no heap use once built.
TEST(PartialSourceAllocation, RenderingAllocatesNothing) {
    const std::array<float, 4> lc{5, 1, 0, 1};
    LfoNode lfo = LfoNode::make(48000.0f, LfoState::Triangle, true, lc), lfo_twin = lfo;
    Fm64Source fm = Fm64Source::make(48000.0f, 0.1, 0), fm_twin = fm;
    FmSource fm32 = FmSource::make(0.1f, 0);
    std::vector<float> uc{1, 0, 0, 1, 0.5f, 0, 1, 15, 0.6f, 0.5f, 1};
    // Adds six values for each of the eight voices to the 11 shared ones, 59 in total; the voice
    // count must agree with the 8 passed to make.
    for (int k = 0; k < 8; ++k) uc.insert(uc.end(), {1, 2, 1, 0.1f, 0.2f, 0});
    UnisonState unison = UnisonAdapter::make(8, 48000.0f, 1, uc), unison_twin = unison;
    std::vector<float> pc{1, 0, 0, 1, 1, 0.2f, 1};
    for (int k = 0; k < 16; ++k) pc.insert(pc.end(), {float(k + 1), 0.5f, 0, 1, 1, 2, 0, 10, 0.5f, 5, 3, -2, 1, 1});
    // The span points into pc, so pc must not grow once it is taken.
    const std::span<const float> pcs(pc);
    // Building takes only the values after the shared slots, while render and note_start below
    // take the whole of pc.
    PartialBank bank = PartialAdapter::make(16, pcs.subspan(partial_slot::shared), 48000.0f), bank_twin = bank;
    const std::array<double, 7> fc{1, 0, 0, 1, 2, 0.3, 1};
    const std::array<float, 7> fc32{1, 0, 0, 1, 2, 0.3f, 1};
    std::array<float, 10> out{};
    double sink = 0.0;

    const velmora::testing::AllocationCounter counter;
    for (int n = 0; n < 4800; ++n) {
        // High for 600 samples and low for the next 600, so the additive node meets four gate
        // cycles in the run.
        const float gate = (n / 600) % 2 == 0 ? 1.0f : 0.0f;
        sink += lfo.render(lc);
        // The sum is scaled by 1e-6 to keep the feedback small.
        sink += fm.render(std::array<double, 4>{220, 0, 0, sink * 1e-6}, fc);
        sink += fm32.render(std::array<float, 4>{220, 0, 0, 0.5f}, fc32, 48000.0f);
        UnisonAdapter::render(unison, std::array<float, 6>{110, 0, 1, 0, 0, 0}, uc, out);
        sink += out[0];
        sink += PartialAdapter::render(bank, std::array<float, 5>{110, 0, 0, 0.1f, gate}, pc, 48000.0f, n % 100 == 0);
        // True at n = 0, 1000, 2000, 3000 and 4000. The gate is low at three of these and high at
        // the first and last, so restarts occur in both states.
        if (n % 1000 == 0) {
            lfo.note_start(lc);
            fm.note_start(fc);
            fm32.note_start(fc32);
            UnisonAdapter::note_start(unison, uc);
            PartialAdapter::note_start(bank, pc, false);
            LfoNode::copy_checkpoint(lfo, lfo_twin);
            Fm64Source::copy_checkpoint(fm_twin, fm);
            UnisonAdapter::copy_checkpoint(unison_twin, unison);
            PartialAdapter::copy_checkpoint(bank_twin, bank);
        }
    }
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_TRUE(sink == sink);
}

}  // namespace
}  // namespace velmora::synth::modular
