/*
 * Runs SyncOscillatorNode frame by frame with constant inputs and reads the wrap and sync flags
 * from its outputs. A node is made from a list of control values and keeps its phases, filter and
 * trigger history between render calls, so earlier frames affect later ones. The tests cover
 * internal against external sync, triggers and resets that act on their rise, the limits on mode
 * and sample rate, a note start in mid-run, and checkpoint copies between nodes.
 */
#include <array>
#include <cmath>
#include <limits>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/synth/modular/nodes/sync_oscillator_node.hpp"
#include "velmora/synth/testing/modular_program_builder.hpp"

namespace velmora::synth::modular {
namespace {

// A sync oscillator's table defaults (both phases restart, the follower at 2.5 times the
// leader, hard sync, full pull) with the follower starting a quarter cycle in.
std::vector<float> controls(float mode = 1.0f) {
    synth::testing::ModularProgramBuilder b;
    const auto osc = b.node(NodeKind::sync_oscillator(modular::Waveform::Saw));
    b.set(osc, RoleId::FollowingStartPhase, 0.25).set(osc, RoleId::SyncMode, mode);
    return synth::testing::controls32(b.build().value().nodes[osc]);
}

// Positions matter: 0 is the base frequency, 8 the sync trigger, 9 the time of that sync within
// the frame and 11 the reset. The rest stay 0.
std::array<float, 12> inputs(float base_hz, float sync_trigger = 0.0f, float sync_time = 0.5f, float reset = 0.0f) {
    return {base_hz, 0, 0, 0, 0, 0, 0, 0, sync_trigger, sync_time, 0, reset};
}

struct Counts {
    int wraps = 0, syncs = 0;
};

Counts run(SyncOscillatorNode& n, int frames, const std::array<float, 12>& in, std::span<const float> c) {
    Counts k;
    std::array<float, 11> out{};
    for (int f = 0; f < frames; ++f) {
        n.render(in, c, std::span<float>(out).first(n.multi_wave ? 11 : 9));
        // A multi-wave node has 11 outputs instead of 9, with the two extra ones at the front, so
        // the same flags sit two places later: wrap at 6 instead of 4, sync at 8 instead of 6.
        const std::size_t at = n.multi_wave ? 4 : 2;
        k.wraps += out[at + 2] == 1.0f;
        k.syncs += out[at + 4] == 1.0f;
    }
    return k;
}

TEST(SyncOscillatorNode, InternalSyncFollowsEveryLeadingWrapAndExternalIgnoresThem) {
    for (bool multi : {false, true}) {
        const auto c = controls();
        SyncOscillatorNode internal = SyncOscillatorNode::make(48000.0f, multi, synth::Waveform::Saw, false, false, c);
        const Counts a = run(internal, 4800, inputs(1000.0f), c);
        EXPECT_GT(a.wraps, 0);
        EXPECT_EQ(a.syncs, a.wraps) << multi;
        // The fifth argument selects external sync. The trigger input stays 0, so the leader's
        // roughly 100 wraps in 4800 frames cause no sync.
        SyncOscillatorNode external = SyncOscillatorNode::make(48000.0f, multi, synth::Waveform::Saw, true, true, c);
        const Counts b = run(external, 4800, inputs(1000.0f), c);
        EXPECT_GT(b.wraps, 0);
        EXPECT_EQ(b.syncs, 0) << multi;
    }
}

TEST(SyncOscillatorNode, HeldTriggersActOnce) {
    const auto c = controls();
    SyncOscillatorNode n = SyncOscillatorNode::make(48000.0f, false, synth::Waveform::Saw, false, true, c);
    EXPECT_EQ(run(n, 50, inputs(100.0f, 1.0f), c).syncs, 1);
    // One frame with the trigger low is enough to arm it again.
    run(n, 1, inputs(100.0f, 0.0f), c);
    EXPECT_EQ(run(n, 5, inputs(100.0f, 1.0f), c).syncs, 1) << "a fallen trigger rises again";

    SyncOscillatorNode r = SyncOscillatorNode::make(48000.0f, false, synth::Waveform::Saw, false, false, c);
    std::array<float, 9> out{};
    // 100 frames at 1000 Hz are about 2.08 cycles, so the leading phase is away from 0 and the
    // reset below has a visible effect.
    for (int f = 0; f < 100; ++f) r.render(inputs(1000.0f), c, out);
    r.render(inputs(1000.0f, 0, 0.5f, 1.0f), c, out);
    EXPECT_EQ(out[2], 0.0f) << "the reset frame starts the leading phase at its start phase";
    // With the input still high the phase runs on to 20/48, about 0.42. A reset repeated on these
    // frames would leave it at 0.
    const float after_one = [&] {
        for (int f = 0; f < 20; ++f) r.render(inputs(1000.0f, 0, 0.5f, 1.0f), c, out);
        return out[2];
    }();
    EXPECT_GT(after_one, 0.0f) << "a held reset does not reset again";
}

TEST(SyncOscillatorNode, ModeAndRateBounds) {
    const auto c7 = controls(7.0f);
    SyncOscillatorNode soft = SyncOscillatorNode::make(2000000.0f, false, synth::Waveform::Saw, false, false, c7);
    // Rates above 1536000 are cut to that limit, and a NaN rate falls back to 48000.
    EXPECT_EQ(soft.voice.phase.rate, 1536000.0f);
    EXPECT_EQ(SyncOscillatorNode::make(std::numeric_limits<float>::quiet_NaN(), true, synth::Waveform::Saw, false, false, c7)
                  .voice.phase.rate,
              48000.0f);
    // Soft with full pull lands on the target like hard; mode 7 syncs, a negative mode runs free.
    SyncOscillatorNode seven = SyncOscillatorNode::make(48000.0f, false, synth::Waveform::Saw, false, false, c7);
    EXPECT_GT(run(seven, 4800, inputs(1000.0f), c7).syncs, 0);
    const auto negative = controls(-2.0f);
    SyncOscillatorNode free = SyncOscillatorNode::make(48000.0f, false, synth::Waveform::Saw, false, false, negative);
    EXPECT_EQ(run(free, 4800, inputs(1000.0f), negative).syncs, 0);
}

TEST(SyncOscillatorNode, FirstFrameAfterARestartingNoteRunsFree) {
    const auto c = controls();
    SyncOscillatorNode n = SyncOscillatorNode::make(48000.0f, false, synth::Waveform::Saw, false, false, c);
    // At 24 kHz-ish the leader wraps almost every frame; the first frame after note start must not sync.
    const auto in = inputs(20000.0f);
    // 20000 Hz is about 0.417 cycles per frame, so the third frame takes the leader past 1 and the
    // note starts on a voice that has already synced.
    run(n, 3, in, c);
    n.note_start(c);
    std::array<float, 9> out{};
    n.render(in, c, out);
    EXPECT_EQ(out[6], 0.0f);
    EXPECT_EQ(out[8], 1.0f);
}

TEST(SyncOscillatorNodeDeathTest, CheckpointOfAnotherLawStops) {
    const auto c = controls();
    SyncOscillatorNode linear = SyncOscillatorNode::make(48000.0f, false, synth::Waveform::Saw, false, false, c);
    // The fourth argument selects the cubic filter and is the one difference from the node above.
    const SyncOscillatorNode cubic = SyncOscillatorNode::make(48000.0f, false, synth::Waveform::Saw, true, false, c);
    // The sync laws' copy makes the check.
    EXPECT_DEATH(SyncOscillatorNode::copy_checkpoint(linear, cubic),
                 "entered unreachable code: checkpoint construction law");
    SyncOscillatorNode twin = SyncOscillatorNode::make(48000.0f, false, synth::Waveform::Saw, true, false, c);
    SyncOscillatorNode::copy_checkpoint(twin, cubic);
    EXPECT_TRUE(std::holds_alternative<CubicSyncFilter>(twin.voice.filter));
}

}  // namespace
}  // namespace velmora::synth::modular
