/*
 * Renders event-driven nodes on random, NaN, infinite and huge values and asserts frame by frame
 * that indices, countdowns, phases and flag outputs stay within bounds. Each test owns one Garbage
 * generator, which supplies inputs, controls and connection flags. The node states are kept while
 * the controls are replaced every 300 frames, so an index or countdown reached under old controls
 * has to stay valid under new ones. Only ranges are checked; no output is compared with a
 * reference.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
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

namespace velmora::synth::modular {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan32 = std::numeric_limits<float>::quiet_NaN();

// Inputs from anywhere; controls within their table rows or NaN (the one value that passes the
// modulation clamp), changing every few hundred frames.
struct Garbage {
    // The fixed seed repeats the same sequence on every run, so a failure can be reproduced;
    // adding or removing a draw shifts all later values.
    std::mt19937_64 rng{0x9a7b};

    float input() {
        static constexpr float palette[] = {0, 1, 0.5f, -1, nan32, inf, -inf, 1e30f, -1e30f, 0.4999999f};
        // Ten of the sixteen picks index the palette, so the 10 below must equal its length; the
        // other six give an ordinary value between -2 and 2. The pair 0.4999999f and 0.5f lands on
        // both sides of a threshold at one half.
        const auto pick = rng() % 16;
        if (pick < 10) return palette[pick];
        return std::uniform_real_distribution<float>(-2.0f, 2.0f)(rng);
    }
    void fill(std::span<float> values) {
        for (float& v : values) v = input();
    }
    std::vector<float> controls(NodeType type) {
        std::vector<float> c;
        for (const ParameterSpec& row : NodeKind::parameter_specs(type)) {
            if (rng() % 20 == 0) {
                c.push_back(nan32);
            } else {
                c.push_back(std::uniform_real_distribution<float>(row.minimum, row.maximum)(rng));
            }
        }
        return c;
    }
    // A vector<bool> packs its bits and cannot be viewed as a span of bool, so the callers copy
    // the flags into a std::array<bool> first.
    std::vector<bool> connections(std::size_t n) {
        std::vector<bool> v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = rng() % 2 == 0;
        return v;
    }
};

constexpr int frames = 40000;

TEST(EventNodesWithGarbage, StepAndMusicalClocksStayInRange) {
    Garbage g;
    StepClock step;
    MusicalClockState clock = MusicalClockState::make(1);
    std::vector<float> c;
    std::array<float, 3> mc{};
    std::array<float, 2> in{};
    std::array<float, 6> out{};
    TransportState t;
    for (int n = 0; n < frames; ++n) {
        if (n % 300 == 0) {
            c = g.controls(NodeKind::step_sequencer().node_type());
            const std::vector<float> m = g.controls(NodeKind::musical_clock().node_type());
            // The copy has no bound of its own, so the clock's table may have at most the three
            // rows that mc can hold.
            std::copy(m.begin(), m.end(), mc.begin());
            t.anchor_beat = static_cast<double>(g.input()) * 1e3;
            t.tempo_bpm = static_cast<double>(g.input()) * 200.0;
            t.running = static_cast<std::uint8_t>(n / 300 % 2);
        }
        g.fill(in);
        step.tick(in, c, n % 600 < 300, g.input());
        ASSERT_LT(step.index, 32u);
        // About three frames in four advance the count by one; the rest add a random 64-bit jump,
        // so the phase must hold up at very large counts.
        t.frames += 1 + (g.rng() % 4 == 0 ? g.rng() : 0);
        clock.render(t, mc, out);
        // A NaN fails this comparison as well, so the two bounds also show that the phase is a
        // number.
        ASSERT_GE(clock.phase, 0.0);
        ASSERT_LT(clock.phase, 1.0);
    }
}

TEST(EventNodesWithGarbage, SwitchesAndBanksKeepTheirIndicesAndFlags) {
    Garbage g;
    for (std::uint8_t channels : std::array<std::uint8_t, 3>{1, 4, 16}) {
        const NodeType switch_type = NodeKind::sequential_switch(channels).node_type();
        const NodeType bank_type = NodeKind::sample_hold_bank(channels).node_type();
        const std::vector<bool> connected = g.connections(3 + 3 * channels);
        std::vector<bool> switch_connected = g.connections(4);
        std::array<bool, 4> sflags{switch_connected[0], switch_connected[1], switch_connected[2], switch_connected[3]};
        // The room is 3 + 3 × 32; the 16-channel case fills 51 entries, and the spans below are
        // cut to that length.
        std::array<bool, 99> bflags{};
        for (std::size_t i = 0; i < connected.size(); ++i) bflags[i] = connected[i];
        std::vector<float> sc = g.controls(switch_type), bc = g.controls(bank_type);
        SwitchState sw = SwitchState::make(sc, sflags);
        WideValueState wide_switch = WideValueState::build(NodeKind::sequential_switch(channels), sc, sflags);
        HoldBank32 bank = HoldBank32::make(channels, std::span<const bool>(bflags).first(connected.size()));
        WideValueState wide_bank = WideValueState::build(NodeKind::sample_hold_bank(channels), bc,
                                                         std::span<const bool>(bflags).first(connected.size()));
        // With 4 channels the switch has 8 inputs and 8 outputs, the bank 15 inputs and 18
        // outputs.
        std::vector<float> sin(4 + channels), bin(3 + 3 * channels), sout(4 + channels), bout(2 + 4 * channels);
        std::vector<double> sin64(sin.size()), bin64(bin.size()), sout64(sout.size()), bout64(bout.size());
        for (int n = 0; n < frames / 4; ++n) {
            if (n % 300 == 0) {
                sc = g.controls(switch_type);
                bc = g.controls(bank_type);
            }
            g.fill(sin);
            g.fill(bin);
            // Widening float to double is exact and keeps NaN and infinity, so both precisions see
            // the same signal.
            std::copy(sin.begin(), sin.end(), sin64.begin());
            std::copy(bin.begin(), bin.end(), bin64.begin());
            std::fill(sout.begin(), sout.end(), 0.0f);  // the dispatcher clears before every render
            SwitchAdapter::render(sw, sin, sc, sout);
            WideValueAdapter::render(wide_switch, sin64, std::span<const float>(sc), sout64);
            ASSERT_LT(sw.index, sw.count);
            ASSERT_LE(sw.count, channels);
            int hot = 0;
            // The outputs after the first four are one per channel. NaN differs from zero and
            // counts as hot, while a channel that carries zero counts as cold, so the check is at
            // most one.
            for (std::size_t i = 4; i < sout.size(); ++i) hot += sout[i] != 0.0f ? 1 : 0;
            ASSERT_LE(hot, 1);
            SampleHoldAdapter::render(bank, bin, bc, bout);
            WideValueAdapter::render(wide_bank, bin64, std::span<const float>(bc), bout64);
            for (std::size_t k = 0; k < channels; ++k) {
                ASSERT_TRUE(bout[4 + 4 * k] == 0.0f || bout[4 + 4 * k] == 1.0f);
                ASSERT_TRUE(bout64[4 + 4 * k] == 0.0 || bout64[4 + 4 * k] == 1.0);
            }
            // The resets follow frames 999, 1999 and so on. After frame 2999 the controls are
            // redrawn at once, so a state reset with one set meets another on its next render.
            if (n % 1000 == 999) {
                sw.reset(sc);
                bank.reset();
                wide_switch.reset(sc);
                wide_bank.reset(bc);
            }
        }
    }
}

TEST(EventNodesWithGarbage, TriggerDelaysAndSequencersStayBounded) {
    Garbage g;
    for (std::uint8_t count : std::array<std::uint8_t, 3>{1, 3, 32}) {
        const NodeType delay_type = NodeKind::trigger_delay(count).node_type();
        const NodeType seq_type = NodeKind::control_sequencer(count).node_type();
        // Both flag arrays fit the largest count, 2 + 3 × 32 = 98 and 7 + 32 = 39, and are passed
        // whole for the smaller ones.
        std::array<bool, 98> dflags{};
        std::array<bool, 39> qflags{};
        for (bool& b : dflags) b = g.rng() % 2 == 0;
        for (bool& b : qflags) b = g.rng() % 3 == 0;
        std::vector<float> dc = g.controls(delay_type), qc = g.controls(seq_type);
        const float rate = g.rng() % 2 == 0 ? 44100.0f : 8000.0f;
        TriggerClock delay = TriggerClock::make(rate, count, dflags);
        ControlSequencer seq = ControlSequencer::make(rate, count, qc, qflags);
        std::vector<float> din(2 + 3 * count), dout(2 + 3 * count), qin(7 + count), qout(10 + count);
        // Sixty seconds in samples, 2646000 at 44100 Hz or 480000 at 8000 Hz, is the ceiling for
        // both countdowns of a lane.
        const std::uint64_t longest = static_cast<std::uint64_t>(std::ceil(static_cast<double>(rate) * 60.0));
        for (int n = 0; n < frames / 4; ++n) {
            if (n % 300 == 0) {
                dc = g.controls(delay_type);
                qc = g.controls(seq_type);
            }
            g.fill(din);
            g.fill(qin);
            TriggerDelayAdapter::render(delay, din, dc, dout);
            for (std::size_t i = 0; i < count; ++i) {
                ASSERT_LE(delay.lanes[i].delay_left, longest);
                ASSERT_LE(delay.lanes[i].pulse_left, longest);
            }
            StepSequenceAdapter::render(seq, qin, qc, qout);
            ASSERT_LT(seq.index, seq.count);
            ASSERT_LE(static_cast<int>(seq.run_state), 4);
            ASSERT_TRUE(std::isfinite(seq.phase));
            if (n % 1000 == 999) {
                delay.reset();
                seq.reset(qc);
            }
        }
    }
}

}  // namespace
}  // namespace velmora::synth::modular
