// A binary of its own: the allocation counter must see nothing but the render loop.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/fx/graph/parameter_keys.hpp"
#include "velmora/synth/engine/engine.hpp"
#include "velmora/synth/engine/insert_chain.hpp"
#include "velmora/synth/engine/offline_render.hpp"
#include "velmora/synth/instruments/fm/fm_settings.hpp"
#include "velmora/synth/instruments/piano/piano_settings.hpp"
#include "velmora/testing/alloc_counter.hpp"
#include "velmora/synth/testing/pass_through_chain.hpp"

namespace velmora::synth {
namespace {

// Voices that ring for a fixed number of frames after their note-off, each adding a decaying
// value; a modelled work profile so that the work budget runs too. Fixed storage only.
class BusyInstrument final : public Instrument {
public:
    explicit BusyInstrument(float latency) : latency_(latency) {}
    std::optional<WorkProfile> work_profile() const override {
        WorkProfile p;
        p.components[0] = 1;
        return p;
    }
    float latency_frames() const override { return latency_; }
    // One voice per key: a second note on a held key replaces its level and refills its tail. Keys
    // above 127 share the last slot, which keeps the index inside the arrays.
    void note_on(std::uint8_t key, float, float velocity) override {
        key = key > 127 ? std::uint8_t{127} : key;
        level_[key] = velocity;
        held_[key] = true;
        tail_[key] = 64;
    }
    // Only marks the key as released; the voice stays active until render() has used up its tail.
    void note_off(std::uint8_t key) override { held_[key > 127 ? 127 : key] = false; }
    void release_all() override { held_.fill(false); }
    void silence_all() override { tail_.fill(0); }
    void update_settings(const InstrumentSpec&) override {}
    void render(std::span<float> left, std::span<float> right) override {
        for (std::size_t k = 0; k < 128; ++k) {
            if (tail_[k] == 0) continue;
            // Voices add to what the buffers already hold, and the right channel gets the negated
            // value.
            for (std::size_t i = 0; i < left.size(); ++i) {
                left[i] += level_[k] * 0.01f;
                right[i] -= level_[k] * 0.01f;
            }
            // The tail runs down only once the key is released, so a held note sounds without end.
            // It drops by the whole block length and stops at 0, since the unsigned subtraction
            // would wrap: a tail of 64 is gone after one block of 512.
            if (!held_[k]) tail_[k] = tail_[k] > left.size() ? tail_[k] - left.size() : 0;
        }
    }
    bool is_silent() const override { return active_voice_count() == 0; }
    // A voice counts as active while it has tail left, whether held or released; is_silent() rests
    // on the same count.
    std::uint64_t active_voice_count() const override {
        std::uint64_t n = 0;
        for (std::uint64_t t : tail_) n += t > 0 ? 1 : 0;
        return n;
    }
    bool is_note_active(std::uint8_t key) const override { return tail_[key > 127 ? 127 : key] > 0; }
    void reset() override { tail_.fill(0); }

private:
    float latency_;
    std::array<float, 128> level_{};
    std::array<bool, 128> held_{};
    std::array<std::uint64_t, 128> tail_{};
};

// Two tracks: the first with 3.5 frames of latency, so the second plays through a fractional
// delay line.
InstrumentBuild busy_factory(float, const InstrumentSpec& spec, std::uint32_t, const dsp::SynthesisMemoryBudget*,
                             bool) {
    return std::make_unique<BusyInstrument>(spec.model == InstrumentModel::Piano ? 3.5f : 0.0f);
}

// Drives the engine directly for 10000 blocks, with the counters started after the setup and a
// first render. The checks at the end also show that there were voices to render, since an idle
// engine would pass the heap checks without proving much.
TEST(EngineRenderAllocation, TenThousandBlocksWithBusyVoicesAllocateNothing) {
    EngineRequest request;
    request.initial_action = PlaybackAction::play();
    request.voice_limit = 1024;
    for (int t = 0; t < 2; ++t) {
        TrackSpec& track = request.tracks.emplace_back();
        track.instrument.model = t == 0 ? InstrumentModel::Piano : InstrumentModel::Fm;
        std::vector<ScheduledNote> notes;
        // 24 notes held over the whole loop per track, and short notes coming and going.
        for (std::uint8_t k = 0; k < 24; ++k) notes.push_back({0, 1u << 30, 0.0f, 0.7f, static_cast<std::uint8_t>(30 + k)});
        // A 90-frame note starts every 37 frames, so two or three overlap. Their keys run from 70
        // to 109, clear of the held keys 30 to 53, so a short note's release cannot end a held
        // one.
        for (std::uint64_t f = 0; f < 20000; f += 37) {
            notes.push_back({f, 90, 3.0f, 0.5f, static_cast<std::uint8_t>(70 + f % 40)});
        }
        std::stable_sort(notes.begin(), notes.end(),
                         [](const ScheduledNote& a, const ScheduledNote& b) { return a.start_frame < b.start_frame; });
        track.content_end_frame = 1u << 30;
        track.notes = std::move(notes);
    }
    auto built = InstrumentContract::construct(std::move(request), 48000.0f, std::nullopt, &busy_factory);
    ASSERT_TRUE(built);
    Engine engine = std::move(*built);
    WorkLimits limits;
    // The ceiling sits at index 0, the same index as the one component set in BusyInstrument's
    // work profile.
    limits.ceilings[0] = 1000;
    engine.set_work_limits(limits);
    ASSERT_TRUE(engine.install_master_chain(std::make_unique<testing::PassThroughChain>(16)));
    std::vector<float> left(512);
    std::vector<float> right(512);
    engine.render(left, right);  // first call outside the count: nothing lazy may hide in it either
    // The short notes start before frame 20000, so looping over 24000 frames brings them back for
    // the whole run, which covers about 4.8 million frames.
    engine.apply_playback(PlaybackAction::loop(0, 24000));

    std::uint64_t busiest = 0;
    // Both counters count from their construction, so anything that may allocate or lock during
    // setup has to stay above these lines.
    const velmora::testing::AllocationCounter counter;
    const velmora::testing::LockCounter locks;
    for (int block = 0; block < 10000; ++block) {
        // A cycle of 500 blocks, run 20 times: track 1 is held from block 100 to 140, playback
        // jumps at 250, and it is stopped from 300 to 310. The commands fall inside the counted
        // span, so they must not touch the heap either.
        switch (block % 500) {
            case 100: engine.set_track_hold(1, true); break;
            case 140: engine.set_track_hold(1, false); break;
            // The remainder keeps the target below 20000, inside the loop and where short notes
            // still start; block 250 seeks to frame 1750.
            case 250: engine.apply_playback(PlaybackAction::seek(static_cast<std::uint64_t>(block) * 7 % 20000)); break;
            case 300: engine.apply_playback(PlaybackAction::stop()); break;
            case 310: engine.apply_playback(PlaybackAction::play()); break;
            default: break;
        }
        // Every seventh block is shorter, so block edges do not keep falling at multiples of 512.
        // The right span stays at 512 even then, so the two lengths differ.
        const std::size_t n = block % 7 == 0 ? 300 : 512;
        engine.render(std::span(left.data(), n), right);
        busiest = std::max<std::uint64_t>(busiest, engine.shared()->counters.active_voices);
    }
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(counter.frees(), 0u);
    EXPECT_EQ(locks.locks(), 0u);
    EXPECT_EQ(locks.waits(), 0u);
    // Two tracks with 24 held notes each make 48 voices, so this fails if the held notes were not
    // sounding together.
    EXPECT_GE(busiest, 48u);
    // The 10000 counted blocks and the one rendered before the count.
    EXPECT_EQ(engine.render_count(), 10001u);
    EXPECT_TRUE(std::isfinite(left[0]));
}

// Builds two tracks with a 700-frame note every 53 frames, so 13 or 14 overlap on each. The keys
// repeat only after 60 notes, or 3180 frames, so overlapping notes on a track do not share a key.
EngineRequest busy_request(std::uint64_t content_end) {
    EngineRequest request;
    request.voice_limit = 1024;
    for (int t = 0; t < 2; ++t) {
        TrackSpec& track = request.tracks.emplace_back();
        track.instrument.model = t == 0 ? InstrumentModel::Piano : InstrumentModel::Fm;
        std::vector<ScheduledNote> notes;
        for (std::uint64_t f = 0; f < content_end; f += 53) {
            notes.push_back({f, 700, 0.0f, 0.6f, static_cast<std::uint8_t>(40 + f % 60)});
        }
        PreparedNotes prepared = NoteList::prepare(std::move(notes));
        // The end comes from the prepared notes and not from the argument, which only bounds where
        // notes may start.
        track.content_end_frame = prepared.content_end_frame;
        track.notes = std::move(prepared.notes);
    }
    return request;
}

// The counter starts once the output is reserved; every later block is counted.
struct BlockCount {
    // Optional because the count has to begin in the middle of the render, when the hook first
    // runs, and not when this struct is made.
    std::optional<velmora::testing::AllocationCounter> counter;
    std::uint64_t allocations = 0;
    std::uint64_t frees = 0;
    std::uint64_t blocks = 0;
};

// A block hook's count: the counter starts at the first call, each later block reads it.
void count_block(BlockCount& b, std::uint64_t frames) {
    // A frame count of 0 marks the first call, so it must come before any other: the lines below
    // read the counter without checking that it exists.
    if (frames == 0) {
        b.counter.emplace();
        return;
    }
    // The counter's totals run from its start, so they are stored and not added up; the last block
    // leaves the figure for the whole loop.
    b.allocations = b.counter->allocations();
    b.frees = b.counter->frees();
    ++b.blocks;
}

TEST(OfflineRenderAllocation, TheBlockLoopAllocatesNothingAfterTheReservation) {
    BlockCount count;
    OfflineRenderEnvironment env;
    env.factory = &busy_factory;
    env.hook_context = &count;
    // The lambda captures nothing, so its state comes in through hook_context, which must point to
    // a BlockCount here.
    env.block_hook = [](void* c, std::uint64_t frames) { count_block(*static_cast<BlockCount*>(c), frames); };
    const auto audio = EngineControl::render_offline(44100.0f, busy_request(200000), std::nullopt, {512, 1.35f, 60.0f},
                                                     nullptr, env);
    ASSERT_TRUE(audio);
    // 200000 frames in blocks of 512 make just over 390. Without this check, a hook that never ran
    // would leave the zeros below in place and the test would pass.
    EXPECT_GE(count.blocks, 390u);
    EXPECT_EQ(count.allocations, 0u);
    EXPECT_EQ(count.frees, 0u);
}

// The same loop with the sources on a second thread: counted on both threads, neither touches
// the heap once the output is reserved. Each thread's counter lives on that thread.
struct TwoThreadCount {
    BlockCount master;
    std::uint64_t sources_allocations = 0;
    std::uint64_t sources_frees = 0;
    std::uint64_t sources_locks = 0;
    std::uint64_t sources_blocks = 0;
};

void count_sources(void* c, std::uint64_t frames) {
    // Thread-local so that the counters are built and read on the sources' own thread; the shared
    // struct receives only the plain totals.
    thread_local std::optional<velmora::testing::AllocationCounter> counter;
    thread_local std::optional<velmora::testing::LockCounter> locks;
    auto& t = *static_cast<TwoThreadCount*>(c);
    if (frames == 0) {
        counter.emplace();
        locks.emplace();
        return;
    }
    t.sources_allocations = counter->allocations();
    t.sources_frees = counter->frees();
    // Locks and waits are added together, as the test requires both to be zero.
    t.sources_locks = locks->locks() + locks->waits();
    ++t.sources_blocks;
}

// The render thread's count, from its first block on.
void count_master(void* c, std::uint64_t frames) { count_block(static_cast<TwoThreadCount*>(c)->master, frames); }

TEST(OfflineRenderAllocation, WithTheSourcesOnASecondThreadNeitherThreadAllocates) {
    TwoThreadCount count;
    OfflineRenderEnvironment env;
    env.factory = &busy_factory;
    env.hook_context = &count;
    env.block_hook = count_master;
    env.sources_hook = count_sources;
    // The thread is detached because no handle is kept to join it. Returning true reports that it
    // was started.
    env.start_thread = [](std::move_only_function<void()> body) {
        std::thread(std::move(body)).detach();
        return true;
    };
    const auto audio = EngineControl::render_offline(44100.0f, busy_request(200000), std::nullopt, {512, 1.35f, 60.0f},
                                                     nullptr, env);
    ASSERT_TRUE(audio);
    EXPECT_GE(count.master.blocks, 390u);
    EXPECT_GE(count.sources_blocks, count.master.blocks);
    EXPECT_EQ(count.master.allocations, 0u);
    EXPECT_EQ(count.master.frees, 0u);
    EXPECT_EQ(count.sources_allocations, 0u);
    EXPECT_EQ(count.sources_frees, 0u);
    EXPECT_EQ(count.sources_locks, 0u);
    count.master.counter.reset();
}

// Every render thread's heap and lock use over its body's run, counted on it.
struct HelperCounts {
    // Atomic because several helpers may finish and add their totals at the same time.
    std::atomic<std::uint64_t> allocations{0};
    std::atomic<std::uint64_t> frees{0};
    std::atomic<std::uint64_t> locks{0};
    std::atomic<int> helpers{0};
    std::atomic<int> running{0};
};

// Global because the thread-starting function receives only the body and has no context to carry a
// pointer. Nothing sets the totals back to zero, so another test using them must allow for what is
// already there.
HelperCounts helper_counts;

bool counted_helper(std::move_only_function<void()> body) {
    // Raised on the starting thread before the new one exists, so a waiter cannot see 0 while a
    // started helper has yet to run.
    helper_counts.running.fetch_add(1);
    std::thread([body = std::move(body)]() mutable {
        {
            // Built on the helper's own thread just before the body. The inner scope ends them
            // before the body is destroyed, so freeing what it captured is not counted as part of
            // the run.
            const velmora::testing::AllocationCounter counter;
            const velmora::testing::LockCounter locks;
            body();
            helper_counts.allocations.fetch_add(counter.allocations());
            helper_counts.frees.fetch_add(counter.frees());
            helper_counts.locks.fetch_add(locks.locks() + locks.waits());
            helper_counts.helpers.fetch_add(1);
        }
        // Destroys the body before the running count drops, so once the count reads 0 the helpers
        // have also let go of what their bodies owned.
        body = nullptr;
        helper_counts.running.fetch_sub(1);
    }).detach();
    return true;
}

// The sources' thread plain (its hook counts it from its first block: a thread-local's first
// use on a thread registers its destructor on the heap), every master stage's thread counted.
bool sources_then_counted_stages(std::move_only_function<void()> body) {
    // fetch_add returns the value before the addition, so only the first start in the process sees
    // 0 and gets the plain thread. This relies on the sources' thread being the first one started;
    // later starts go to counted_helper.
    static std::atomic<int> starts{0};
    if (starts.fetch_add(1) != 0) return counted_helper(std::move(body));
    std::thread(std::move(body)).detach();
    return true;
}

// The piano and the FM model with their voices on three helpers beside the sources' thread, a
// master graph cut into three stages on threads of their own, and commands for the sources,
// the stages and the master side: no thread allocates, frees or locks once the render is set up
// (the stages' threads counted over their whole lives like the helpers).
TEST(OfflineRenderAllocation, WithTheVoicesOnHelpersNoThreadAllocates) {
    // Unlike the tests above, this one sets no factory in the environment and gives the tracks
    // real piano and FM settings.
    EngineRequest request;
    request.voice_limit = 128;
    for (int t = 0; t < 2; ++t) {
        TrackSpec& track = request.tracks.emplace_back();
        track.instrument = t == 0 ? InstrumentSpec{InstrumentModel::Piano, acoustic_piano_settings, {}}
                                  : InstrumentSpec{InstrumentModel::Fm, electric_fm_settings, {}};
        std::vector<ScheduledNote> notes;
        // A 3000-frame note every 211 frames keeps 14 or 15 sounding per track, about 30 in all
        // and well under the limit of 128, so there are voices to share out among the helpers.
        for (std::uint64_t f = 0; f < 88200; f += 211) {
            notes.push_back({f, 3000, 0.0f, 0.6f, static_cast<std::uint8_t>(40 + f % 50)});
        }
        PreparedNotes prepared = NoteList::prepare(std::move(notes));
        track.content_end_frame = prepared.content_end_frame;
        track.notes = std::move(prepared.notes);
    }
    fx::EffectGraphDocument graph;
    graph.add_node(0, fx::EffectNodeKind::of(fx::EffectNodeTag::Input));
    graph.add_node(1, fx::EffectNodeKind::of(fx::EffectNodeTag::Gain)).add_input(0, 1.0);
    graph.add_node(2, fx::EffectNodeKind::of(fx::EffectNodeTag::Chorus)).add_input(1, 1.0);
    graph.add_node(3, fx::EffectNodeKind::of(fx::EffectNodeTag::PlateReverb)).add_input(2, 1.0);
    graph.add_node(4, fx::EffectNodeKind::of(fx::EffectNodeTag::Gain)).add_input(3, 1.0);
    graph.output = 4;
    // Taken from the graph itself, so it has to follow the last node that is added.
    graph.schema = graph.required_schema();
    using C = EngineCommand;
    // In frame order, and all before the last notes at about frame 88200. None falls on a multiple
    // of 512: 30001 is 58·512 + 305, so it lies inside a block. The effect parameters name nodes 1
    // and 2, the first gain and the chorus in the graph above.
    const std::vector<TimedEngineCommand> commands = {
        {20000, C{C::Transport{std::nullopt, 97.0, true}}},
        {30001, C{C::EffectParameter{1, fx::keys::gain::kLevel, 0.7, EffectTarget::master_chain()}}},
        {30001, C{C::EffectParameter{2, fx::keys::chorus::kDepth, 0.2, EffectTarget::master_chain()}}},
        {40000, C{C::TrackGain{0.8f, 1}}},
        {50000, C{C::EffectReset{EffectTarget::master_chain()}}},
        {60000, C{C::MasterGain{0.9f}}},
    };
    TwoThreadCount count;
    OfflineRenderEnvironment env;
    env.commands = commands;
    env.hook_context = &count;
    env.block_hook = count_master;
    env.sources_hook = count_sources;
    // Two separate starters: this one serves the sources and the master stages, while the voice
    // helpers go straight to counted_helper, so they do not disturb the first-start rule.
    env.start_thread = sources_then_counted_stages;
    env.cut_master_graph = true;
    env.voice_helpers = 3;
    env.start_voice_thread = counted_helper;
    const auto audio = EngineControl::render_offline(44100.0f, std::move(request), graph, {512, 0.5f, 60.0f},
                                                     nullptr, env);
    ASSERT_TRUE(audio);
    // The totals are already copied into plain fields, so the counter can go before the wait
    // begins.
    count.master.counter.reset();
    // Detached threads cannot be joined, and they add their totals only after their bodies return,
    // so the checks must wait for them. The wait is bounded at 2000 sleeps of a millisecond, so a
    // stuck thread cannot hang the test here.
    for (int i = 0; i < 2000 && helper_counts.running.load() != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GE(count.master.blocks, 170u);
    EXPECT_EQ(count.master.allocations, 0u);
    EXPECT_EQ(count.master.frees, 0u);
    EXPECT_EQ(count.sources_allocations, 0u);
    EXPECT_EQ(count.sources_frees, 0u);
    EXPECT_EQ(count.sources_locks, 0u);
    // Three voice helpers and three master stages. An exact count shows that each of those threads
    // ran to its end and added its totals before the zeros below are trusted.
    EXPECT_EQ(helper_counts.helpers.load(), 3 + 3);
    EXPECT_EQ(helper_counts.allocations.load(), 0u);
    EXPECT_EQ(helper_counts.frees.load(), 0u);
    EXPECT_EQ(helper_counts.locks.load(), 0u);
}

// Plays, renders a first block, then `blocks` blocks of 512 frames with `between(block)` before
// each, none of which may touch the heap.
template <class Between>
void expect_no_heap_while_playing(Engine& engine, int blocks, Between between) {
    // busy_request() sets no initial action, so playback has to be started here; otherwise the
    // blocks might render no notes.
    engine.apply_command(EngineCommand{EngineCommand::Playback{PlaybackAction::play()}});
    std::vector<float> left(512);
    std::vector<float> right(512);
    engine.render(left, right);
    const velmora::testing::AllocationCounter counter;
    for (int block = 0; block < blocks; ++block) {
        // Runs inside the count, so the commands it sends are held to the same rule as the
        // rendering.
        between(block);
        engine.render(left, right);
    }
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(counter.frees(), 0u);
}

// Track 0's chain lags by 3 frames, so track 1 plays through a bus delay.
class LaggingEffects final : public EffectRuntimeBuilder {
public:
    std::expected<EffectSetup, fx::EffectGraphError> set_up(const fx::EffectBus& bus, float) const override {
        // The graph is ignored and only the target matters: a track's chain reports 3 frames and
        // the master's 0. compile() then builds the chain from the latency stored here, so the
        // reported and the actual delay agree.
        return EffectSetup{64, 1, bus.target.kind == fx::EffectBusTargetKind::Track ? 3u : 0u};
    }
    std::expected<std::unique_ptr<EffectChain>, fx::EffectGraphError> compile(const fx::EffectBus&,
                                                                              EffectSetup& setup,
                                                                              float) const override {
        // The chain exposes a single parameter, numbered 1 and 2, which is the one the test below
        // changes.
        return std::make_unique<testing::PassThroughChain>(setup.latency,
                                                  std::vector<testing::PassThroughChain::Parameter>{{1, 2, 0.0, 1.0, 0.0}});
    }
};

TEST(InsertChainAllocation, TrackChainsAndBusDelaysAllocateNothing) {
    auto built = InstrumentContract::construct(busy_request(20000), 48000.0f, std::nullopt, &busy_factory);
    ASSERT_TRUE(built);
    fx::EffectGraphDocument identity;
    identity.add_node(0, fx::EffectNodeKind::of(fx::EffectNodeTag::Input));
    const std::vector<fx::EffectBus> buses{{identity, fx::EffectBusTarget::track(0)},
                                           {identity, fx::EffectBusTarget::master()}};
    auto engine = InsertChain::install_buses(std::move(*built), buses, LaggingEffects{});
    ASSERT_TRUE(engine);
    // Shows that track 1 really has a delay line; without one, the run would pass and leave the
    // bus delay unexercised.
    ASSERT_TRUE(engine->master_chain()->bus_alignments[1].line());
    expect_no_heap_while_playing(*engine, 1000, [&](int block) {
        engine->apply_command(EngineCommand{EngineCommand::EffectParameter{1, 2, 0.5, EffectTarget::track_chain(0)}});
        // The gain alternates between 0.5 and 1, so each block brings a real change.
        engine->apply_command(EngineCommand{EngineCommand::TrackGain{block % 2 == 0 ? 0.5f : 1.0f, 1}});
    });
}

// Compiled graphs through the standard builder: a track chain with every node kind in series
// (the expander and limiter delay it, so the other track plays through a bus delay) and a plate
// on the master, under parameter changes and resets between blocks.
TEST(InsertChainAllocation, GraphChainsOfEveryKindAllocateNothing) {
    auto built = InstrumentContract::construct(busy_request(20000), 48000.0f, std::nullopt, &busy_factory);
    ASSERT_TRUE(built);
    fx::EffectGraphDocument every;
    every.add_node(0, fx::EffectNodeKind::of(fx::EffectNodeTag::Input));
    std::uint32_t last = 0;
    // The tag value doubles as the node's id, and each node takes its input from the one before,
    // which `last` remembers. Tags 0 and 1 are left out, and the two ends of the series are added
    // by hand.
    for (std::uint32_t t = 2; t < fx::effect_node_tag_count; ++t) {
        const auto tag = static_cast<fx::EffectNodeTag>(t);
        fx::EffectNodeKind kind = fx::EffectNodeKind::of(tag);
        if (tag == fx::EffectNodeTag::Expander) kind = fx::EffectNodeKind::expander(3);
        if (tag == fx::EffectNodeTag::Echo) kind = fx::EffectNodeKind::echo(300.0f);
        if (tag == fx::EffectNodeTag::Phaser) kind = fx::EffectNodeKind::phaser(6);
        every.add_node(t, kind).add_input(last, 1.0);
        last = t;
    }
    // The id 99 must stay clear of the tag values used as ids in the loop.
    every.add_node(99, fx::EffectNodeKind::of(fx::EffectNodeTag::Output)).add_input(last, 1.0);
    every.output = 99;
    every.schema = every.required_schema();
    fx::EffectGraphDocument plate;
    plate.add_node(0, fx::EffectNodeKind::of(fx::EffectNodeTag::Input));
    plate.add_node(1, fx::EffectNodeKind::of(fx::EffectNodeTag::PlateReverb)).add_input(0, 1.0);
    plate.output = 1;
    plate.schema = plate.required_schema();
    const std::vector<fx::EffectBus> buses{{every, fx::EffectBusTarget::track(0)},
                                           {plate, fx::EffectBusTarget::master()}};
    auto engine = InsertChain::install_buses(std::move(*built), buses);
    ASSERT_TRUE(engine) << fx::message(engine.error());
    ASSERT_TRUE(engine->master_chain()->bus_alignments[1].line());
    expect_no_heap_while_playing(*engine, 60, [&](int block) {
        const double wet = block % 2 == 0 ? 0.2 : 0.6;
        // Node 1 on the master is the plate. The next command reaches node 5 on the track chain,
        // which is the kind whose tag is 5, so renumbering the tags would change what it
        // addresses.
        engine->apply_command(EngineCommand{EngineCommand::EffectParameter{1, 7, wet, EffectTarget::master_chain()}});
        engine->apply_command(EngineCommand{EngineCommand::EffectParameter{5, 7, wet, EffectTarget::track_chain(0)}});
        engine->apply_command(EngineCommand{EngineCommand::Transport{std::nullopt, 90.0 + block, true}});
        // Over 60 blocks this resets the track chain three times, before blocks 19, 39 and 59.
        if (block % 20 == 19) engine->apply_command(EngineCommand{EngineCommand::EffectReset{EffectTarget::track_chain(0)}});
    });
}

}  // namespace
}  // namespace velmora::synth
