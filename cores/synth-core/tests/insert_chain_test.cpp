/*
 * Checks how effect chains are installed on an engine's tracks and master, how blocks pass through
 * them, and how they are changed while the engine runs. A fake builder supplies pass-through
 * chains with chosen latency and storage, so delays and refusals can be worked out by hand.
 * Installation comes first and must precede the first rendered block; an owner is then attached,
 * and parameter batches or whole replacement programs are checked against that owner, its
 * generation and the chain layout. Replacements travel through a mailbox that the render call
 * polls, and each program comes back to the sender, whether committed, refused or displaced.
 */
#include <cmath>
#include <limits>
#include <atomic>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "engine_fakes.hpp"
#include "velmora/synth/engine/insert_chain.hpp"
#include "velmora/synth/engine/offline_render.hpp"
#include "velmora/synth/testing/pass_through_chain.hpp"

namespace velmora::synth {
namespace {

using test::build_engine;
using test::note;
using test::RecordingInstrument;
using test::render_frames;
using test::track_with;

// Set-up answers per bus (key: track index, or -1 for the master) and pass-through chains with
// one parameter (node 1, key 2, 0..10) whose layout names the bus.
class FakeEffects final : public EffectRuntimeBuilder {
public:
    // The master gets -1, so it cannot collide with track 0.
    static int key(const fx::EffectBus& bus) {
        return bus.target.kind == fx::EffectBusTargetKind::Master ? -1 : bus.target.index;
    }
    std::expected<EffectSetup, fx::EffectGraphError> set_up(const fx::EffectBus& bus, float) const override {
        const auto it = setups.find(key(bus));
        // A bus without an entry gets a default set-up, so tests list only the buses whose latency
        // or storage matters.
        return it == setups.end() ? EffectSetup{} : it->second;
    }
    std::expected<std::unique_ptr<EffectChain>, fx::EffectGraphError> compile(const fx::EffectBus& bus,
                                                                              EffectSetup& setup,
                                                                              float) const override {
        // Counting compilations lets a test show that a refused installation stopped before
        // building any chain.
        ++compiled;
        // The layout word is the key plus 1: 0 for the master, 2 for track 1. Tests that describe
        // or replace a chain rely on this number.
        return std::make_unique<testing::PassThroughChain>(setup.latency,
                                                           std::vector<testing::PassThroughChain::Parameter>{{1, 2, 0.0, 10.0, 5.0}},
                                                           static_cast<std::uint32_t>(key(bus) + 1));
    }
    std::map<int, EffectSetup> setups;
    // Mutable because compile is const in the builder interface.
    mutable int compiled = 0;
};

// A single Input node is the smallest document these tests install; without it a graph is refused.
fx::EffectGraphDocument identity_document() {
    fx::EffectGraphDocument d;
    d.add_node(0, fx::EffectNodeKind::of(fx::EffectNodeTag::Input));
    return d;
}

std::vector<fx::EffectBus> buses(std::initializer_list<fx::EffectBusTarget> targets) {
    std::vector<fx::EffectBus> out;
    for (const fx::EffectBusTarget& t : targets) out.push_back({identity_document(), t});
    return out;
}

// Each track plays one note at level 0.1, so the level of the mix tells how many tracks are
// sounding at a frame.
Engine tracks(std::size_t count) {
    EngineRequest request;
    request.initial_action = PlaybackAction::play();
    std::vector<std::unique_ptr<Instrument>> instruments;
    for (std::size_t i = 0; i < count; ++i) {
        request.tracks.push_back(track_with({note(0, 100)}));
        auto r = std::make_unique<RecordingInstrument>();
        r->level = 0.1f;
        instruments.push_back(std::move(r));
    }
    return build_engine(std::move(request), std::move(instruments));
}

constexpr const char* installed_once = "effects must be installed once during cold construction";

TEST(InsertChainInstall, OnlyOnceAndOnlyBeforeTheFirstBlock) {
    auto once = InsertChain::install(tracks(1), identity_document());
    ASSERT_TRUE(once);
    // Installing consumes the engine and returns it on success, so the second attempt uses the
    // engine from the first result.
    auto twice = InsertChain::install(std::move(*once), identity_document());
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().text, installed_once);
    EXPECT_EQ(fx::message(twice.error()), std::string("invalid effect graph: ") + installed_once);

    Engine rendered = tracks(1);
    // A single rendered block is enough to close the time for installation.
    render_frames(rendered, 16);
    auto late = InsertChain::install(std::move(rendered), identity_document());
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().text, installed_once);
}

TEST(InsertChainInstall, BusesAreDelayedToTheSlowest) {
    FakeEffects fx;
    // The third value is the bus latency in frames. The slowest track bus has 10, so track 0 waits
    // 5, track 1 waits 0 and track 2, which has no chain, waits the full 10. The master's 7 frames
    // come after the tracks are mixed and do not enter this alignment.
    fx.setups[0] = {0, 0, 5};
    fx.setups[1] = {0, 0, 10};
    fx.setups[-1] = {0, 0, 7};
    auto engine = InsertChain::install_buses(
        tracks(3), buses({fx::EffectBusTarget::master(), fx::EffectBusTarget::track(0), fx::EffectBusTarget::track(1)}),
        fx);
    ASSERT_TRUE(engine);
    const MasterChain* master = engine->master_chain();
    ASSERT_NE(master, nullptr);
    ASSERT_EQ(master->bus_alignments.size(), 3u);
    ASSERT_TRUE(master->bus_alignments[0].line());
    EXPECT_EQ(master->bus_alignments[0].line()->length(), 5u);  // 5 frames faster than track 1
    EXPECT_FALSE(master->bus_alignments[1].line());
    ASSERT_TRUE(master->bus_alignments[2].line());  // a track without effects waits for the others
    EXPECT_EQ(master->bus_alignments[2].line()->length(), 10u);
    EXPECT_EQ(master->latency, 7u);
    EXPECT_EQ(engine->shared()->master_latency, 7u);
    EXPECT_EQ(engine->output_latency(), 7u);
    EXPECT_TRUE(engine->tracks()[0].insert_chain);
    EXPECT_FALSE(engine->tracks()[2].insert_chain);
    // One compilation for each of the three buses; the track without a bus adds none.
    EXPECT_EQ(fx.compiled, 3);

    // Equal latencies need no line at all.
    FakeEffects equal;
    equal.setups[0] = {0, 0, 4};
    equal.setups[1] = {0, 0, 4};
    auto level = InsertChain::install_buses(tracks(2), buses({fx::EffectBusTarget::track(0), fx::EffectBusTarget::track(1)}),
                                            equal);
    ASSERT_TRUE(level);
    // When no track has to wait, the list itself stays empty, so code that reads it must not
    // assume one entry per track.
    EXPECT_TRUE(level->master_chain()->bus_alignments.empty());
}

TEST(InsertChainInstall, TracksSoundThroughTheirBusDelay) {
    FakeEffects fx;
    // The fake chain reports 5 frames of latency without delaying its signal, which is why the
    // compensation shows up as a gap between the two tracks.
    fx.setups[1] = {0, 0, 5};
    auto engine = InsertChain::install_buses(tracks(2), buses({fx::EffectBusTarget::track(1)}), fx);
    ASSERT_TRUE(engine);
    std::vector<float> left(64);
    std::vector<float> right(64);
    engine->render(left, right);
    // Track 1 passes at once; track 0 is 5 frames late, so the first frames carry one level only.
    EXPECT_NEAR(left[0], 0.1f, 1e-6f);
    EXPECT_NEAR(left[4], 0.1f, 1e-6f);
    EXPECT_NEAR(left[5], 0.2f, 1e-6f);
    EXPECT_FALSE(engine->is_silent());
}

TEST(InsertChainInstall, StorageLimit) {
    struct Case {
        std::uint64_t graph_bytes;
        std::uint64_t latency;
        bool fits;
    };
    // The budget covers the graphs, the master record and the alignment lines together. A line
    // stores 8 bytes a frame, so 65536 frames take 524288 bytes. The pairs sit exactly on the
    // limit and one byte above it, and the largest 64-bit value checks that the sum does not wrap
    // to something small.
    const std::uint64_t limit = insert_storage_limit_bytes;
    const Case cases[] = {
        {limit - master_chain_record_bytes, 0, true},
        {limit - master_chain_record_bytes + 1, 0, false},
        {std::numeric_limits<std::uint64_t>::max(), 0, false},
        // One track with a 65536-frame bus, the other waiting 512 KiB of line behind it.
        {limit - master_chain_record_bytes - 8 * 65536, 65536, true},
        {limit - master_chain_record_bytes - 8 * 65536 + 1, 65536, false},
        // A bus delay longer than any alignment can hold.
        {0, 65537, false},
    };
    for (const Case& c : cases) {
        FakeEffects fx;
        // Only track 0 has a bus, so track 1 needs a delay line as long as that bus's latency.
        fx.setups[0] = {c.graph_bytes, 1, c.latency};
        auto engine = InsertChain::install_buses(tracks(2), buses({fx::EffectBusTarget::track(0)}), fx);
        EXPECT_EQ(engine.has_value(), c.fits) << c.graph_bytes;
        if (!engine) {
            EXPECT_EQ(fx::message(engine.error()), "effect graph exceeds its document/node/connection/history limit");
            // Storage is checked from the set-up answers, so nothing has been compiled when the
            // limit refuses.
            EXPECT_EQ(fx.compiled, 0);
        }
    }
}

TEST(InsertChainProcess, TempoIsHandedOnOnlyWhenPositiveAndFinite) {
    // The track is put together by hand, without an engine, so that process_track can be called
    // with chosen tempos.
    Track track{.schedule = {}, .alignment = LatencyAlignment::build(0, 0)};
    track.instrument = std::make_unique<RecordingInstrument>();
    track.gain_smoother = OnePoleSmoother::create(1.0, 15.0, 48000.0);
    auto chain = std::make_unique<testing::PassThroughChain>(0);
    testing::PassThroughChain* raw = chain.get();
    track.insert_chain = std::move(chain);
    MasterChain master;
    // The scratch buffers are given a full sub-block before the call, although the test passes
    // just 8 frames.
    master.scratch_left.assign(engine_sub_block_frames, 0.0f);
    master.scratch_right.assign(engine_sub_block_frames, 0.0f);
    std::array<float, 8> source{1, 1, 1, 1, 1, 1, 1, 1};
    std::array<float, 8> mix_left{};
    std::array<float, 8> mix_right{};
    const TrackSource s{source, source, false};
    // The valid tempo comes first: 0, NaN and -3 must then leave the chain at 90.
    for (const double tempo : {90.0, 0.0, std::numeric_limits<double>::quiet_NaN(), -3.0}) {
        InsertChain::process_track(0, track, &master, tempo, s, mix_left, mix_right);
        EXPECT_EQ(raw->tempo_bpm(), 90.0);
    }
    EXPECT_EQ(raw->blocks(), 4u);
    // Output is added to the mix, not written over it: four calls with a source of 1 at unit gain
    // make 4.
    EXPECT_EQ(mix_left[7], 4.0f);
}

// Keeps an engine together with a batch that is valid for it, so a test can spoil one detail at a
// time.
struct ControlsFixture {
    Engine engine;
    EffectControls controls;
};

ControlsFixture installed() {
    FakeEffects fx;
    auto engine =
        InsertChain::install_buses(tracks(2), buses({fx::EffectBusTarget::master(), fx::EffectBusTarget::track(1)}), fx);
    EXPECT_TRUE(engine->attach_effects_owner(42));
    EffectControls c;
    c.owner = 42;
    // The layout lists track 1 before the master, the reverse of the installation order, and is
    // still accepted: chains are matched by their target.
    c.expected_layout = {{testing::PassThroughChain::document(2), fx::EffectBusTarget::track(1)},
                         {testing::PassThroughChain::document(0), fx::EffectBusTarget::master()}};
    // The parameter runs from 0 to 10, so 3 is stored as it is, while 20 tests the clamping on the
    // master chain.
    c.changes = {{1, 2, 3.0, EffectTarget::track_chain(1)}, {1, 2, 20.0, EffectTarget::master_chain()}};
    return {std::move(*engine), std::move(c)};
}

double track_value(const Engine& e, std::size_t track) {
    // The cast holds because every chain here comes from the fake builder; the track must have a
    // chain, since the pointer is not checked.
    return static_cast<const testing::PassThroughChain&>(*e.tracks()[track].insert_chain).parameters()[0].value;
}

TEST(EffectControls, PreflightRefusesBeforeAnyChange) {
    using Code = CommitErrorCode;
    struct Case {
        const char* name;
        void (*spoil)(EffectControls&);
        Code code;
    };
    // Each case spoils one field of a valid batch and names the code it must produce. Bad changes
    // are put second, so a valid first change would be visible if values were applied before the
    // whole batch had been checked.
    const Case cases[] = {
        {"another owner", [](EffectControls& c) { c.owner = 7; }, Code::WrongEngine},
        {"stale", [](EffectControls& c) { c.expected_generation = 3; }, Code::StaleGeneration},
        {"chain count", [](EffectControls& c) { c.expected_layout.pop_back(); }, Code::InvalidTopology},
        {"structure", [](EffectControls& c) { c.expected_layout[0].document.output = 9; }, Code::InvalidTopology},
        {"bus without a chain", [](EffectControls& c) { c.expected_layout[0].target = fx::EffectBusTarget::track(0); },
         Code::InvalidTopology},
        {"one chain twice", [](EffectControls& c) { c.expected_layout[1] = c.expected_layout[0]; }, Code::InvalidTopology},
        {"a bus too many", [](EffectControls& c) { c.expected_layout.push_back(c.expected_layout[0]); },
         Code::InvalidTopology},
        {"NaN value", [](EffectControls& c) { c.changes[1].value = std::nan(""); }, Code::InvalidValue},
        {"no chain", [](EffectControls& c) { c.changes[1].target = EffectTarget::track_chain(0); }, Code::UnknownParameter},
        {"no track", [](EffectControls& c) { c.changes[1].target = EffectTarget::track_chain(9); }, Code::UnknownParameter},
        {"no parameter", [](EffectControls& c) { c.changes[1].key = 3; }, Code::UnknownParameter},
    };
    for (const Case& c : cases) {
        // A fresh engine for each case keeps one refusal from influencing the next.
        ControlsFixture f = installed();
        c.spoil(f.controls);
        const auto applied = EffectControl::apply(f.engine, f.controls);
        ASSERT_FALSE(applied) << c.name;
        EXPECT_EQ(applied.error().code, c.code) << c.name;
        // 5 is the parameter's initial value; a leaked first change would show as 3.
        EXPECT_EQ(track_value(f.engine, 1), 5.0) << c.name;  // the first change was not applied
        EXPECT_FALSE(f.controls.applied);
    }
    ControlsFixture stale = installed();
    stale.controls.expected_generation = 3;
    // The error carries both generations, the one the batch expected and the one the engine has.
    EXPECT_EQ(EffectControl::preflight(stale.engine, stale.controls).error(),
              (CommitError{.code = CommitErrorCode::StaleGeneration, .expected = 3, .actual = 0}));
    // Without an owner every batch belongs to another engine.
    Engine bare = tracks(1);
    EXPECT_EQ(EffectControl::preflight(bare, installed().controls).error().code, CommitErrorCode::WrongEngine);
}

TEST(EffectControls, ABatchAppliesOnce) {
    ControlsFixture f = installed();
    // Preflight neither applies nor uses up the batch, so apply still succeeds afterwards.
    ASSERT_TRUE(EffectControl::preflight(f.engine, f.controls));
    ASSERT_TRUE(EffectControl::apply(f.engine, f.controls));
    EXPECT_EQ(track_value(f.engine, 1), 3.0);
    const auto& master = static_cast<const testing::PassThroughChain&>(*f.engine.master_chain()->runtime);
    EXPECT_EQ(master.parameters()[0].value, 10.0);  // clamped by the chain
    EXPECT_TRUE(f.controls.applied);
    // The applied flag lives in the batch itself, so sending the same object again is refused.
    EXPECT_EQ(EffectControl::apply(f.engine, f.controls).error().code, CommitErrorCode::AlreadyCommitted);
}

TEST(BusAlignments, SwapMatchingKeepsUnchangedLines) {
    // A line is as long as the difference of the pair: {2, 9} gives 7 frames and {5, 5} needs
    // none. The first entries of the two plans agree, the others do not, and the second plan has
    // one entry without a counterpart.
    const BusDelay plan_a[] = {{0, 5}, {5, 5}, {2, 9}};
    const BusDelay plan_b[] = {{0, 5}, {1, 5}, {2, 8}, {0, 3}};
    auto a = BusAlignments::build(plan_a);
    auto b = BusAlignments::build(plan_b);
    ASSERT_TRUE(a && b);
    // A non-zero frame marks the first line, so the silence checks can tell a moved line from a
    // new one.
    StereoFrame pushed{1.0f, 1.0f};
    (*a)[0].process(pushed);
    LatencyAlignment::swap_matching(*a, *b);
    EXPECT_FALSE((*b)[0].is_silent());  // moved with its contents
    EXPECT_TRUE((*a)[0].is_silent());
    EXPECT_EQ((*a)[2].line()->length(), 7u);  // different latencies stay where they were
    EXPECT_EQ((*b)[2].line()->length(), 6u);
    EXPECT_EQ(b->size(), 4u);
}

TEST(InsertChainOfflineRender, InstallationFailureIsInvalidInput) {
    EngineRequest request;
    request.tracks.push_back(track_with({note(0, 10)}));
    fx::EffectGraphDocument broken;  // no Input node
    test::FakeFactory::reset();
    OfflineRenderEnvironment env;
    env.factory = &test::FakeFactory::build;
    // The broken document must surface as an error value from the offline render, not as a render
    // without effects.
    const auto r = EngineControl::render_offline(44100.0f, std::move(request), broken, {}, nullptr, env);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, OfflineRenderErrorCode::InvalidInput);
    // A result of 0 from rfind with position 0 means that the message starts with this prefix.
    EXPECT_EQ(message(r.error()).rfind("invalid input: ", 0), 0u);
}

std::unique_ptr<EffectsProgram> replacement(std::uint64_t owner, std::uint64_t layout_word) {
    auto program = std::make_unique<EffectsProgram>();
    program->owner = owner;
    // The two entries match the two-track engine, and only track 1 carries a chain, as in the
    // installed fixture. A layout word of 2 equals that of the installed chain; anything else
    // cannot take over its state.
    program->tracks.resize(2);
    program->tracks[1] = std::make_unique<testing::PassThroughChain>(0, std::vector<testing::PassThroughChain::Parameter>{},
                                                                     static_cast<std::uint32_t>(layout_word));
    program->channel = 77;
    return program;
}

TEST(EffectsReplacement, ThePollCommitsAPendingProgramAndHandsItBack) {
    ControlsFixture f = installed();
    auto mailbox = std::make_shared<EffectsMailbox>(2);
    ASSERT_TRUE(f.engine.attach_effects_owner(42, mailbox));
    // The address is noted before the exchange to show later that this very chain comes back.
    const EffectChain* outgoing = f.engine.tracks()[1].insert_chain.get();
    render_frames(f.engine, 64);
    EXPECT_EQ(mailbox->collect(), nullptr);  // nothing pending: no slot stays claimed

    // A post returns the program it displaced; the mailbox is empty here, so it returns null.
    EXPECT_EQ(mailbox->post(replacement(42, 2)), nullptr);
    // The exchange takes place inside the render call, so at least one block must run between post
    // and collect.
    render_frames(f.engine, 64);
    auto back = mailbox->collect();
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(back->refusal);
    EXPECT_EQ(back->generation, 1u);
    EXPECT_TRUE(back->channel_taken);
    // The old chain is returned inside the program, so it is destroyed on the collecting side and
    // not during rendering.
    EXPECT_EQ(back->tracks[1].get(), outgoing);  // the outgoing chain goes back to be dropped there
    const auto& incoming = static_cast<const testing::PassThroughChain&>(*f.engine.tracks()[1].insert_chain);
    // The new chain was handed the state of the old one exactly once.
    EXPECT_EQ(incoming.handed_over(), 1u);
    EXPECT_EQ(f.engine.effects_owner()->generation, 1u);
    // Controls prepared against the old generation are now stale.
    EXPECT_EQ(EffectControl::preflight(f.engine, f.controls).error().code, CommitErrorCode::StaleGeneration);
}

TEST(EffectsReplacement, RefusalsLeaveTheEngineUnchanged) {
    struct Case {
        std::uint64_t owner;
        std::uint64_t layout_word;
        EffectsRefusal refusal;
    };
    // The first case names a foreign owner, the second a layout word that differs from the
    // installed 2. A refused program still comes back, with the reason in it.
    for (const Case& c : {Case{7, 2, EffectsRefusal::NotInstalled}, Case{42, 9, EffectsRefusal::NotTransferable}}) {
        ControlsFixture f = installed();
        auto mailbox = std::make_shared<EffectsMailbox>(1);
        ASSERT_TRUE(f.engine.attach_effects_owner(42, mailbox));
        const EffectChain* before = f.engine.tracks()[1].insert_chain.get();
        mailbox->post(replacement(c.owner, c.layout_word));
        render_frames(f.engine, 64);
        auto back = mailbox->collect();
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->refusal, c.refusal);
        // Both the chain's address and the generation must be the same as before, so controls
        // prepared earlier stay valid.
        EXPECT_EQ(f.engine.tracks()[1].insert_chain.get(), before);
        EXPECT_EQ(f.engine.effects_owner()->generation, 0u);
    }
}

TEST(EffectsReplacement, ProgramsPostedWhileRenderingAllComeBack) {
    ControlsFixture f = installed();
    auto mailbox = std::make_shared<EffectsMailbox>(2);
    ASSERT_TRUE(f.engine.attach_effects_owner(42, mailbox));
    constexpr int posted = 200;
    std::atomic<bool> done{false};
    // Only the control thread changes this count, and the main thread reads it after the join, so
    // it need not be atomic.
    int returned = 0;
    std::thread control([&] {
        for (int i = 0; i < posted; ++i) {
            // A program has two ways back, through a later post that displaces it or through
            // collect, and both have to be counted to reach 200.
            if (mailbox->post(replacement(42, 2))) ++returned;  // displaced before the render took it
            while (auto back = mailbox->collect()) ++returned;
        }
        // The last programs come back only after a render has polled them, so this thread keeps
        // collecting while the main thread renders.
        while (returned < posted) {
            while (auto back = mailbox->collect()) ++returned;
            std::this_thread::yield();
        }
        // Set after everything has returned; ending the render loop sooner could leave a program
        // waiting and this thread looping forever.
        done = true;
    });
    std::vector<float> left(32);
    std::vector<float> right(32);
    while (!done) f.engine.render(left, right);
    control.join();
    EXPECT_EQ(returned, posted);
    // How many programs are committed depends on timing, but the last one has no successor to
    // displace it, so there is at least one.
    EXPECT_GE(f.engine.effects_owner()->generation, 1u);
}

}  // namespace
}  // namespace velmora::synth
