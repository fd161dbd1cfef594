/*
 * Checks that a voice pool's state can be captured, restored and copied to a twin, and that a
 * prepared program change is accepted only by voices it fits. Pools here are twins when they share
 * one program handle, one plan and one set of resources; equal program contents under another
 * handle do not count. A capture takes the live pool first and the frame second, while
 * copy_checkpoint and copy_twin take the destination first. The mapping tests put one request to a
 * pool and to a mono voice and expect the same answer from both.
 */
#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <vector>

#include "velmora/synth/modular/nodes/node_resources.hpp"
#include "velmora/synth/modular/runtime/voice.hpp"
#include "velmora/synth/testing/modular_program_builder.hpp"
#include "velmora/synth/testing/program_resources.hpp"
#include "velmora/synth/voice/mono_voice.hpp"
#include "velmora/synth/voice/voice_mapping.hpp"
#include "velmora/synth/voice/voice_pool.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::synth {
namespace {

using modular::ModularProgram;
using modular::ModularVoice;
using ModularPool = VoicePool<ModularVoice>;

constexpr float pool_rate = 48000.0f;

// Pools whose voices share one program handle, plan and resources, as an instrument's twins do.
struct PoolTwins {
    std::shared_ptr<const ModularProgram> program;
    std::shared_ptr<const modular::VoicePlan> plan;
    modular::PreparedResources resources;

    // The resources are filled in the body because they are derived from the finished plan. Two
    // PoolTwins made from the same program still hold separate handles, which the mismatch tests
    // rely on.
    explicit PoolTwins(const ModularProgram& p)
        : program(std::make_shared<const ModularProgram>(p)), plan(modular::VoicePlan::build(p, pool_rate)) {
        const auto r = testing::resource_plan(p, *plan);
        resources = modular::PreparedResources::build(r, p.nodes.size(), r.comb_count);
    }
    ModularVoice voice(std::uint64_t index, float rate = pool_rate) const {
        return ModularVoice::create(program, rate, index, plan, resources);
    }
    // The pool is created at its final size and its voices are then replaced in place. The false
    // is the setting that ledger().separate_restrikes() reports.
    ModularPool pool(std::size_t count) const {
        ModularPool p(count, false);
        for (std::size_t i = 0; i < count; ++i) p.voice(i) = voice(i);
        return p;
    }
};

// Rendering advances the voice, so the order of calls matters when outputs are compared. The right
// channel is rendered but dropped, so comparisons cover the left one.
std::vector<float> render_voice(ModularVoice& v, std::size_t frames) {
    std::vector<float> l(frames), r(frames);
    v.render_block(l, r);
    return l;
}

TEST(PoolCheckpoint, CaptureAndRestoreGiveTheSameSamples) {
    const PoolTwins twins(testing::catalogue::envelope_times_oscillator());
    ModularPool pool = twins.pool(3);
    ModularPool frame = twins.pool(3);
    pool.voice(0).start_note(60, 0.0f, 0.9f);
    pool.voice(2).start_note(67, 10.0f, 0.5f);
    // Moves the sounding voices 300 frames into their notes, so the capture has to carry running
    // state and not just a fresh start. Voice 1 stays idle.
    for (std::size_t i = 0; i < 3; ++i) (void)render_voice(pool.voice(i), 300);

    VoiceActivity activity{};
    // Created after the pools and buffers exist, so only allocations made by the capture are
    // counted.
    const velmora::testing::AllocationCounter counter;
    ModularPool::capture_frame(pool, frame, activity, false);
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_TRUE(activity[0]);
    EXPECT_FALSE(activity[1]);
    EXPECT_TRUE(activity[2]);
    std::vector<std::vector<float>> first;
    // These renders move the live pool on from the captured point and serve as the reference for
    // the replay.
    for (std::size_t i = 0; i < 3; ++i) first.push_back(render_voice(pool.voice(i), 2048));
    // The pool is now the destination, and the activity filled by the capture goes back in with
    // the frame. All three voices must then repeat their 2048 frames exactly, the idle one
    // included.
    ModularPool::copy_checkpoint(pool, frame, activity, false);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(render_voice(pool.voice(i), 2048), first[i]) << "voice " << i;
}

TEST(PoolCheckpoint, IdleVoicesGiveOnlyTheirTransportWhenAsked) {
    const PoolTwins twins(testing::catalogue::sine_to_output());
    ModularPool pool = twins.pool(2);
    ModularPool frame = twins.pool(2);
    // Gives the idle voice a transport position that differs from the frame's 0, so a copy can be
    // seen.
    pool.voice(1).transport().elapsed_samples = 12345;
    VoiceActivity activity{};
    ModularPool::capture_frame(pool, frame, activity, false);
    EXPECT_EQ(frame.voice(1).transport().elapsed_samples, 0u);
    ModularPool::capture_frame(pool, frame, activity, true);
    EXPECT_EQ(frame.voice(1).transport().elapsed_samples, 12345u);

    // The same check in the other direction: without the flag the pool keeps its 0, with it the
    // idle voice takes the 99.
    frame.voice(0).transport().elapsed_samples = 99;
    ModularPool::copy_checkpoint(pool, frame, activity, false);
    EXPECT_EQ(pool.voice(0).transport().elapsed_samples, 0u);
    ModularPool::copy_checkpoint(pool, frame, activity, true);
    EXPECT_EQ(pool.voice(0).transport().elapsed_samples, 99u);
}

TEST(PoolCheckpoint, TheFullCopyTakesVoicesAndBookkeeping) {
    const PoolTwins twins(testing::catalogue::sine_to_output());
    ModularPool pool = twins.pool(2);
    ModularPool twin = twins.pool(2);
    pool.voice(1).start_note(72, 0.0f, 1.0f);
    // Sets the pedal state that sustain() reports, which belongs to the pool and not to a voice.
    pool.set(true);
    ModularPool::copy_twin(twin, pool);
    EXPECT_TRUE(twin.sustain());
    EXPECT_TRUE(twin.voice(1).gate());
    EXPECT_EQ(render_voice(twin.voice(1), 512), render_voice(pool.voice(1), 512));

    // No voices: only the bookkeeping.
    ModularPool empty(0, true), empty_twin(0, false);
    ModularPool::copy_twin(empty_twin, empty);
    EXPECT_TRUE(empty_twin.ledger().separate_restrikes());
}

// Each block builds its own pools because the statement runs in a child process that is expected
// to die. The counts in the messages name the destination first: copying three voices into two
// reads 2 != 3.
TEST(PoolCheckpointDeath, ShapeMismatchesStop) {
    const PoolTwins twins(testing::catalogue::sine_to_output());
    const PoolTwins others(testing::catalogue::sine_to_output());
    EXPECT_DEATH(
        {
            ModularPool pool = twins.pool(3);
            ModularPool twin = twins.pool(2);
            ModularPool::copy_twin(twin, pool);
        },
        "checkpoint voice counts must match: 2 != 3");
    // Both pools have two voices of the same program contents, so only the separate handles and
    // resources can cause the stop.
    EXPECT_DEATH(
        {
            ModularPool pool = twins.pool(2);
            ModularPool twin = others.pool(2);
            ModularPool::copy_twin(twin, pool);
        },
        "all voices admitted before copying any state");
    EXPECT_DEATH(
        {
            ModularPool pool = twins.pool(2);
            ModularPool frame = twins.pool(1);
            VoiceActivity activity{};
            ModularPool::capture_frame(pool, frame, activity, false);
        },
        "cold frame voice counts: 1 != 2");
    EXPECT_DEATH(
        {
            ModularPool pool = twins.pool(1);
            ModularPool frame = others.pool(1);
            pool.voice(0).start_note(60, 0.0f, 1.0f);
            VoiceActivity activity{};
            ModularPool::capture_frame(pool, frame, activity, false);
        },
        "private frame twins retain exact resources");
}

// The defaults describe a request that fits, so a row lists only the values up to the one it
// changes. Rows are filled by position, so the field order must not change without them.
struct MappingCase {
    const char* name;
    bool expected;
    std::uint64_t stamp = 7;
    float rate = pool_rate;
    bool other_program = false;
    std::vector<std::uint64_t> changed = {0};
    // Has to equal the number of changed nodes.
    std::size_t overlays = 1;
    // One entry per node; a nonzero entry marks a node the new program modulates, which then needs
    // an overlay.
    std::vector<std::uint64_t> new_targets = {0, 0};
};

TEST(PoolMapping, TheMappingCheckTable) {
    const PoolTwins twins(testing::catalogue::sine_to_output());
    const PoolTwins others(testing::catalogue::sine_to_output());
    const std::size_t nodes = twins.program->nodes.size();
    // The table is written for two nodes: the valid indices are 0 and 1, and new_targets has two
    // entries.
    ASSERT_EQ(nodes, 2u);
    const MappingCase cases[] = {
        {"the prepared shape", true},
        {"several changed nodes", true, 7, pool_rate, false, {0, 1}, 2},
        {"another instance", false, 8},
        {"another rate", false, 7, 44100.0f},
        {"another old program", false, 7, pool_rate, true},
        {"a changed index equal to the node count", false, 7, pool_rate, false, {0, nodes}, 2},
        {"an overlay count other than the changed nodes", false, 7, pool_rate, false, {0}, 2},
        {"no overlay for a node the new program modulates", false, 7, pool_rate, false, {0}, 1, {1, 0}},
    };
    ModularPool pool = twins.pool(2);
    // Matches the default stamp of the table, so only the row with stamp 8 fails on the instance.
    for (std::size_t i = 0; i < pool.size(); ++i) pool.voice(i).set_instance_stamp(7);
    MonoVoice mono(twins.voice(0), modular::MonoSettings{});
    mono.voice().set_instance_stamp(7);
    // The entries are null, which passes while the targets are 0 and fails in the last row, where
    // node 0 has target 1. The items hold spans into this vector, so it must outlive them.
    const std::vector<const modular::EffectiveOverlay*> overlays(2, nullptr);
    const std::vector<std::uint64_t> old_targets(nodes, 0);
    for (const MappingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const VoiceMappingItem item{others.program, std::span(overlays.data(), c.overlays)};
        const std::vector<VoiceMappingItem> items(2, item);
        // The first member is the program the voices run now, while the item names the one to
        // change to. That is why others.program here makes the request fail.
        const VoiceMappingRequest request{c.other_program ? others.program : twins.program, c.stamp, c.rate, c.changed,
                                          items, old_targets, c.new_targets};
        EXPECT_EQ(voices_match_mapping(pool, request), c.expected);
        EXPECT_EQ(mono.voice_matches_mapping(request), c.expected);
    }
    // An empty pool passes whatever it is asked.
    const ModularPool empty(0, false);
    // An empty pool has no voice that could refuse, but a mono voice is always there to be
    // checked, so the same blank request fails for it.
    const VoiceMappingRequest nothing{};
    EXPECT_TRUE(voices_match_mapping(empty, nothing));
    EXPECT_FALSE(mono.voice_matches_mapping(nothing));
}

// The node loop resumes from its cursor.
TEST(PoolMapping, TheNodeLoopKeepsItsCursor) {
    const PoolTwins twins(testing::catalogue::sine_to_output());
    const ModularVoice voice = twins.voice(0);
    const std::vector<const modular::EffectiveOverlay*> overlays(3, nullptr);
    // With two nodes, entry 0 passes, entry 1 names node 5 and is out of range, and entry 2
    // passes.
    const std::vector<std::uint64_t> changed = {0, 5, 1};
    const std::vector<std::uint64_t> targets = {0, 0};
    const VoiceMappingItem item{twins.program, overlays};
    const VoiceMappingRequest request{twins.program, 0, pool_rate, changed, {}, targets, targets};
    std::size_t cursor = 0;
    EXPECT_TRUE(any_voice_changed(voice, item, request, cursor));
    EXPECT_EQ(cursor, 1u);
    // The cursor stays on the entry that was found, so the caller has to step past it or it would
    // be found again. The second call then checks only entry 2 and ends at 3, the length of the
    // list.
    ++cursor;
    EXPECT_FALSE(any_voice_changed(voice, item, request, cursor));
    EXPECT_EQ(cursor, 3u);
}

}  // namespace
}  // namespace velmora::synth
