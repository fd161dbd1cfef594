/*
 * Drives a step clock, a musical clock, a switch, a hold bank, a trigger delay and a step
 * sequencer through 100,000 passes, with wide-value versions of the switch and bank and a wide
 * single hold beside them. States, controls and twins are built before the counter starts, so that
 * rendering, checkpoint copies and resets are what it measures. Most renders write into two shared
 * output buffers, and the run passes if the counter stays at zero.
 */
#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/synth/modular/node_kind.hpp"
#include "velmora/synth/modular/nodes/control_sequencer.hpp"
#include "velmora/synth/modular/nodes/musical_clock_node.hpp"
#include "velmora/synth/modular/nodes/sample_hold_bank.hpp"
#include "velmora/synth/modular/nodes/sequential_switch.hpp"
#include "velmora/synth/modular/nodes/step_clock.hpp"
#include "velmora/synth/modular/nodes/wide_value_state.hpp"
#include "velmora/synth/trigger_delay/trigger_clock.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::synth::modular {
namespace {

// Every event and wide value node renders, resets and copies its checkpoint with no heap use,
// clocks, triggers and controls moving all the while.
TEST(EventNodeAllocation, RendersResetsAndCheckpointsAllocateNothing) {
    std::array<float, 35> step_controls{8, 8, 0.5f};
    StepClock step;
    MusicalClockState clock = MusicalClockState::make(1);
    TransportState transport;
    std::vector<float> switch_controls{4, 1, 2, 0.5f, 0.2f, 1, 1, 0, 1, 1, 1, 1};
    // The float values are widened, so 0.2f keeps its float rounding here instead of becoming the
    // double 0.2.
    std::vector<double> switch_controls64(switch_controls.begin(), switch_controls.end());
    const std::array<bool, 4> switch_inputs{true, true, false, false};
    SwitchState sw = SwitchState::make(switch_controls, switch_inputs);
    WideValueState wide_switch = WideValueState::build(NodeKind::sequential_switch(4), switch_controls64, switch_inputs);
    std::vector<float> bank_controls{1};
    // One leading value and four groups of six make 25 controls. Both banks read this float vector
    // while the wide switch reads doubles, so the wide adapter runs with both control types.
    for (int k = 0; k < 4; ++k) bank_controls.insert(bank_controls.end(), {static_cast<float>(k), 0.5f, 0.1f, 2, 1, -1});
    const std::array<bool, 15> bank_inputs{false, true, false, false, true, false};
    HoldBank32 bank = HoldBank32::make(4, bank_inputs), bank_twin = bank;
    WideValueState wide_bank = WideValueState::build(NodeKind::sample_hold_bank(4), bank_controls, bank_inputs);
    // Built ahead of the counter, so the checkpoint copies below have a second state to work with
    // and no construction is counted.
    WideValueState wide_bank_twin = WideValueState::build(NodeKind::sample_hold_bank(4), bank_controls, bank_inputs);
    WideValueState hold = WideValueState::build(NodeKind::sample_hold(), std::span<const double>{}, {});
    std::vector<float> delay_controls{2, 1};
    for (int k = 0; k < 3; ++k) delay_controls.insert(delay_controls.end(), {0.5f * static_cast<float>(k), 1, 0.5f, 0, static_cast<float>(k), 1});
    TriggerClock delay = TriggerClock::make(48000.0f, 3, {}), delay_twin = delay;
    std::vector<float> sequence_controls{200, 4, 0, 2, 0.5f, 0, 1, 1, 1, 1, 1, 0, 0, 0};
    for (int i = 0; i < 4; ++i) sequence_controls.insert(sequence_controls.end(), {1, 2, 3, 0.25f, 0.5f, i == 2 ? 1.0f : 0.0f});
    // Marks inputs 1, 5 and 8; the loop pulses 5 and 8 and holds 1 at zero.
    const std::array<bool, 11> sequence_inputs{false, true, false, false, false, true, false, false, true};
    ControlSequencer sequence = ControlSequencer::make(48000.0f, 4, sequence_controls, sequence_inputs), sequence_twin = sequence;
    std::array<float, 18> out{};
    std::array<double, 18> out64{};
    double sink = 0.0;

    const velmora::testing::AllocationCounter counter;
    for (int n = 0; n < 100000; ++n) {
        // Stays low for 29 passes, then high for 29: n = 28 gives 0, n = 29 gives 1 and n = 58
        // gives 0 again. The ramp repeats after 101 passes, so the edges meet it at changing
        // heights.
        const float edge = (n / 29) % 2 == 0 ? 0.0f : 1.0f;
        const float ramp = static_cast<float>(n % 101) / 100.0f;
        sink += step.tick(std::array<float, 2>{edge, 1}, step_controls, n % 2 == 0, 48000.0f)[0];
        // The position leaps 977 frames a pass instead of moving by one: n = 2 gives 1954.
        transport.frames = static_cast<uint128>(n) * 977;
        clock.render(transport, std::array<float, 3>{3, 0.25f, 0.5f}, std::span<float>(out).first(6));
        const std::array<float, 8> si{edge, n % 1000 == 0 ? 1.0f : 0.0f, 1, 0, ramp, 2, 3, 4};
        const std::array<double, 8> si64{edge, 0, 1, 0, ramp, 2, 3, 4};
        SwitchAdapter::render(sw, si, switch_controls, std::span<float>(out).first(8));
        WideValueAdapter::render(wide_switch, si64, std::span<const double>(switch_controls64), std::span<double>(out64).first(8));
        std::array<float, 15> bi{edge, n % 777 == 0 ? 1.0f : 0.0f, 1};
        std::array<double, 15> bi64{edge, 0, 1};
        for (std::size_t k = 3; k < 15; ++k) bi64[k] = bi[k] = ramp;
        SampleHoldAdapter::render(bank, bi, bank_controls, out);
        WideValueAdapter::render(wide_bank, bi64, std::span<const float>(bank_controls), out64);
        WideValueAdapter::render(hold, std::array<double, 2>{ramp, edge}, std::span<const double>{}, std::span<double>(out64).first(1));
        std::array<float, 11> ti{0, 1, edge, ramp, -ramp};
        TriggerDelayAdapter::render(delay, ti, delay_controls, std::span<float>(out).first(11));
        std::array<float, 11> qi{0, 0, 1, 0, 0, n % 5000 == 0 ? 1.0f : 0.0f, 0, 0, n % 3000 == 0 ? 1.0f : 0.0f};
        StepSequenceAdapter::render(sequence, qi, sequence_controls, std::span<float>(out).first(14));
        // Several renders above reuse these buffers, so sink takes what stands in them after the
        // last write, not a sum over the nodes.
        sink += out[0] + out64[0];
        // Runs ten times, the first at n = 0. The copies come before the resets, so the live
        // states still hold what rendering left in them when the copies run.
        if (n % 10000 == 0) {
            HoldBank32::copy_checkpoint(bank_twin, bank);
            WideValueState::copy_checkpoint(wide_bank, wide_bank_twin);
            TriggerClock::copy_checkpoint(delay_twin, delay);
            ControlSequencer::copy_checkpoint(sequence_twin, sequence);
            step.reset();
            clock.reset();
            sw.reset(switch_controls);
            wide_switch.reset(switch_controls64);
            bank.reset();
            wide_bank.reset(std::span<const float>(bank_controls));
            delay.reset();
            sequence.reset(sequence_controls);
        }
    }
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_TRUE(sink == sink);
}

}  // namespace
}  // namespace velmora::synth::modular
