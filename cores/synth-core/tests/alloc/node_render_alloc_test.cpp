/*
 * Renders oscillator, sync and utility nodes side by side for 200000 samples and expects no
 * allocation. All nodes are made before the counter, and the pitch input moves with each sample
 * while oscillator notes restart at intervals. Results are added to one sum, which is tested for
 * NaN at the end.
 */
#include <array>
#include <cstdint>

#include <gtest/gtest.h>

#include "velmora/synth/modular/nodes/oscillator_node.hpp"
#include "velmora/synth/modular/nodes/render_contract.hpp"
#include "velmora/synth/modular/nodes/sync_oscillator_node.hpp"
#include "velmora/synth/modular/nodes/utility_node.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::synth::modular {
namespace {

// Oscillator tiers, both sync kinds and every utility kind render with no heap use, notes
// starting and pitch moving all the while.
TEST(NodeRenderAllocation, OscillatorSyncAndUtilityNodesAllocateNothing) {
    std::array<OscillatorNode, 4> oscillators{};
    // The loop index is passed as the tier, so the array holds tiers 0 to 3, one of each.
    for (std::uint8_t t = 0; t < 4; ++t) oscillators[t] = OscillatorNode::make(48000.0f, PreciseOscillator::Triangle, 0.3, t);
    const std::array<float, 15> sc{1, 0, 0, 1, 0.5f, 0, 1, 2.5f, 0, 0, 0.25f, 1, 0, 1, 0.5f};
    SyncOscillatorNode sync = SyncOscillatorNode::make(48000.0f, false, Waveform::Pulse, true, false, sc);
    SyncOscillatorNode multi = SyncOscillatorNode::make(48000.0f, true, Waveform::Saw, false, true, sc);
    const std::array<float, 3> vp{1, 0.1f, 4};
    std::array<UtilityNode, 6> utility{UtilityNode::make(0, {}), UtilityNode::make(16, {}), UtilityNode::make(17, vp),
                                       UtilityNode::make(18 | (3 << 8), {}), UtilityNode::make(31, {}), UtilityNode::make(32, {})};
    const std::array<float, 4> up{1, 0.5f, 0.25f, 1};
    const std::array<double, 8> perf{};
    std::array<double, 8> uout{};
    std::array<float, 11> out{};
    double sink = 0.0;

    const velmora::testing::AllocationCounter counter;
    for (int n = 0; n < 200000; ++n) {
        // Cycles through 97 steps from 0 to 9.6, so the value differs from one sample to the next.
        const float pitch = static_cast<float>(n % 97) * 0.1f;
        const std::array<float, 4> in{220.0f, pitch, 0, 0};
        const std::array<float, 7> oc{1, 0, 0, 1, 0.5f, 0.2f, 1};
        const std::array<double, 4> in64{220.0, pitch, 0, 0};
        for (OscillatorNode& o : oscillators) {
            // At 48000 Hz this restarts the notes every 100 ms, starting with the first sample.
            if (n % 4800 == 0) o.note_start(oc, {});
            // Tiers 0 and 1 take the float path and tiers 2 and 3 the double path; in and in64
            // carry the same values for both.
            sink += o.tier < 2 ? o.render(in, oc) : o.render_f64(in64, oc, {});
        }
        // The ninth input is 1 for the first two samples of every 300 and 0 otherwise, giving a
        // short repeated pulse.
        const std::array<float, 12> si{220.0f, 0, 0, 0, pitch, 0, 0, 0, n % 300 < 2 ? 1.0f : 0.0f, 0.3f, 0.1f, 0};
        // This node gets nine of the eleven output slots, while the next takes them all. Both
        // write to the same buffer, so the sum reads it after the second has run.
        sync.render(si, sc, std::span<float>(out).first(9));
        multi.render(si, sc, out);
        sanitise_outputs<float>(out);
        sink += out[0];
        const std::array<double, 4> ui{0.5, 0.25 + pitch * 0.01, 1, 1};
        for (UtilityNode& u : utility) {
            u.render(std::span<const double>(ui), std::span<const float>(up), perf, uout);
            sink += uout[0];
        }
    }
    EXPECT_EQ(counter.allocations(), 0u);
    // NaN is the only value that differs from itself, so this fails if a NaN entered the sum.
    EXPECT_TRUE(sink == sink);
}

}  // namespace
}  // namespace velmora::synth::modular
