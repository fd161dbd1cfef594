/*
 * Drives an engine through replacement programs: a test builds a program, posts it to the
 * mailbox's producer, lets the engine take it by `ReplacementCommit::apply` or by a render, and
 * then reads the engine and the returned program. A refusal must leave the engine's state hash
 * unchanged and write the reason into the program that comes back. A success must move
 * instruments, effect parts and generations together. The later tests keep a swapped-out
 * instrument sounding as an old tail and check its sound, its failure report and its latency, and
 * the last one checks the order of calls a swap makes. The rigs own both ends of the mailbox and
 * the engine, so returned programs have to be freed before the next one can be told apart.
 */
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_fakes.hpp"
#include "engine_state_hash.hpp"
#include "velmora/synth/engine/insert_chain.hpp"
#include "velmora/synth/replacement/replacement_commit.hpp"
#include "velmora/synth/testing/pass_through_chain.hpp"
#include "velmora/synth/testing/silent_instrument.hpp"

namespace velmora::synth {
namespace {

using test::EngineStateHash;
using test::RecordingInstrument;

// Doubles what passes through it; it knows no parameter, matches the documents of output
// identity 0 and takes any chain's state.
class DoublingChain final : public EffectChain {
public:
    void set_tempo(double) noexcept override {}
    bool process_block(std::span<float> left, std::span<float> right) noexcept override {
        for (float& v : left) v *= 2.0f;
        for (float& v : right) v *= 2.0f;
        // Each side is doubled over its own length first; spans of different lengths only show up
        // in the result.
        return left.size() == right.size();
    }
    bool is_idle() const noexcept override { return true; }
    std::uint64_t latency_frames() const noexcept override { return 0; }
    bool set_parameter(std::uint32_t, std::uint8_t, double) noexcept override { return false; }
    bool accepts_parameter(std::uint32_t, std::uint8_t, double) const noexcept override { return false; }
    void reset() noexcept override {}
    bool matches_document(const fx::EffectGraphDocument& document) const noexcept override {
        return document.output == 0;
    }
    bool can_hand_over_to(const EffectChain&) const noexcept override { return true; }
    void hand_over_to(EffectChain&) noexcept override {}
};

// Pass-through chains with one parameter (node 1, key 2, 0..10) matching the documents whose output
// identity names the bus (track index + 1, 0 for the master); with `doubling`, track chains
// double instead.
class CommitEffects final : public EffectRuntimeBuilder {
public:
    explicit CommitEffects(bool doubling = false) : doubling_(doubling) {}
    // Nothing is prepared here, because `compile` ignores the setup and builds its chain from the
    // bus target alone.
    std::expected<EffectSetup, fx::EffectGraphError> set_up(const fx::EffectBus&, float) const override {
        return EffectSetup{};
    }
    std::expected<std::unique_ptr<EffectChain>, fx::EffectGraphError> compile(const fx::EffectBus& bus,
                                                                              EffectSetup&,
                                                                              float) const override {
        const bool master = bus.target.kind == fx::EffectBusTargetKind::Master;
        // The master stays a pass-through even when doubling, so a track's sound is doubled once
        // and not twice on its way out.
        if (doubling_ && !master) return std::make_unique<DoublingChain>();
        // The parameter starts at 5, so a later 3, 7 or 1 shows which commit wrote it. The
        // identity follows the target: track 1 gets 1 + 1 = 2, the master 0. The documents in
        // `controls()` and `effects()` must use the same numbers.
        return std::make_unique<testing::PassThroughChain>(0, std::vector<testing::PassThroughChain::Parameter>{{1, 2, 0.0, 10.0, 5.0}},
                                                           master ? 0u : bus.target.index + 1u);
    }

private:
    bool doubling_;
};

// Only has to be a document that can be installed: `CommitEffects::compile` looks at the bus
// target and never at this content.
fx::EffectGraphDocument commit_identity_document() {
    fx::EffectGraphDocument d;
    d.add_node(0, fx::EffectNodeKind::of(fx::EffectNodeTag::Input));
    return d;
}

// Two tracks, a chain on track 1 and on the master (effects owner 42), taking programs as
// engine 77 with one old-tail slot per track. The instruments fall silent when idle, so a
// swapped-out instrument goes back at once.
struct EffectsRig {
    // Declaration order matters: `engine` is initialised by `make()`, which pushes into
    // `originals`, so both members above it must already be constructed.
    ReplacementMailbox mailbox = ReplacementMailbox::create(8);
    // Borrowed pointers, indexed by track; ownership goes to the engine with the instrument list.
    // They let a test steer an instrument after it has been installed or swapped out.
    std::vector<RecordingInstrument*> originals;
    Engine engine;

    explicit EffectsRig(bool doubling = false) : engine(make(doubling)) {
        // Every member built by `member()` names engine 77, and the effect parts name owner 42, so
        // these two identities must stay in step with the helpers below.
        EXPECT_TRUE(engine.attach_replacement(77, std::move(mailbox.consumer), 1));
        EXPECT_TRUE(engine.attach_effects_owner(42));
    }
    Engine make(bool doubling) {
        std::vector<std::unique_ptr<Instrument>> list;
        EngineRequest request;
        for (int i = 0; i < 2; ++i) {
            auto inst = std::make_unique<RecordingInstrument>();
            inst->silent_when_idle = true;
            // The raw pointer is taken before the move, which leaves `inst` empty.
            originals.push_back(inst.get());
            list.push_back(std::move(inst));
            request.tracks.push_back(TrackSpec{});
        }
        // Track 0 is left without a chain on purpose: the case with an unknown chain aims its
        // control at it.
        const std::vector<fx::EffectBus> buses = {{commit_identity_document(), fx::EffectBusTarget::master()},
                                                  {commit_identity_document(), fx::EffectBusTarget::track(1)}};
        auto installed = InsertChain::install_buses(test::build_engine(std::move(request), std::move(list)), buses,
                                                    CommitEffects(doubling));
        return std::move(*installed);
    }
    // Without `expected` the member accepts whatever generation the track has. With a value, the
    // commit compares it to the track's generation and refuses the program as stale on a
    // difference, as with 3 against a track that was never swapped.
    static ReplacementMember member(std::uint64_t track, std::optional<std::uint64_t> expected = std::nullopt) {
        ReplacementMember m;
        m.engine_identity = 77;
        m.track_index = track;
        m.expected_generation = expected;
        auto fresh = std::make_unique<RecordingInstrument>();
        fresh->silent_when_idle = true;
        m.instrument = std::move(fresh);
        return m;
    }
    // One valid swap of track 0. The effect parts are added to it, so a refusal of those parts
    // also shows that a good member is held back with them.
    static ReplacementProgram program() {
        ReplacementProgram p;
        p.members.push_back(member(0));
        return p;
    }
    // A batch that moves track 1's parameter to 3 and the master's to 7.
    static std::unique_ptr<EffectControls, ProgramPartDelete> controls() {
        // The generation is not set here, so it keeps its default of 0, which fits an engine whose
        // chains have not been replaced yet.
        std::unique_ptr<EffectControls, ProgramPartDelete> c(new EffectControls);
        c->owner = 42;
        // The layout has to match the installed chains: identity 2 on track 1 and 0 on the master,
        // as `CommitEffects::compile` assigns them.
        c->expected_layout = {{testing::PassThroughChain::document(2), fx::EffectBusTarget::track(1)},
                              {testing::PassThroughChain::document(0), fx::EffectBusTarget::master()}};
        // Both values lie within 0..10 and differ from the initial 5, so each write can be seen
        // separately.
        c->changes = {{1, 2, 3.0, EffectTarget::track_chain(1)}, {1, 2, 7.0, EffectTarget::master_chain()}};
        return c;
    }
    // New chains for every bus, prepared against `owner`; track 1's chain matches the documents of
    // output identity `word`.
    static std::unique_ptr<EffectsProgram, ProgramPartDelete> effects(std::uint64_t owner, std::uint64_t word) {
        std::unique_ptr<EffectsProgram, ProgramPartDelete> e(new EffectsProgram);
        e->owner = owner;
        // One slot per track. Slot 0 stays null, in line with track 0 having no chain.
        e->tracks.resize(2);
        // The value 1 differs from the installed 5 and from the 3 that `controls()` writes, so
        // reading 1 proves that this chain is in place. A `word` of 2 fits track 1; with 9 the
        // program is refused as not transferable.
        e->tracks[1] = std::make_unique<testing::PassThroughChain>(
            0, std::vector<testing::PassThroughChain::Parameter>{{1, 2, 0.0, 10.0, 1.0}}, static_cast<std::uint32_t>(word));
        e->channel = 505;
        return e;
    }
    // Gives the first returned program in slot order, or null if none has come back. Call
    // `free_returned()` before posting another program, or an older one in a lower slot may be
    // found instead. Don't keep the pointer past that call.
    const ReplacementProgram* back() const {
        for (std::size_t i = 0; i < mailbox.producer.slot_count(); ++i) {
            if (const ReplacementProgram* p = mailbox.producer.returned(i)) return p;
        }
        return nullptr;
    }
    // The cast is unchecked: the track must have a chain and it must be a `PassThroughChain`. That
    // rules out track 0, a doubling rig and a track given a `TamperingChain`.
    double parameter(std::size_t track) const {
        return static_cast<const testing::PassThroughChain&>(*engine.tracks()[track].insert_chain).parameters()[0].value;
    }
};

TEST(ReplacementEffects, RefusalsOfTheEffectPartsLeaveTheEngineAsItWas) {
    // `spoil` turns a program that would commit into one that must be refused. `status` and
    // `error` are then expected on all its members, not just on the one at fault; an empty `error`
    // means that no commit error may be recorded.
    struct Case {
        const char* name;
        std::function<void(ReplacementProgram&)> spoil;
        std::uint32_t status;
        std::optional<CommitError> error;
    };
    using Code = CommitErrorCode;
    const std::vector<Case> cases = {
        {"effects with controls",
         [](ReplacementProgram& p) {
             // Each part would be acceptable alone; it is the pair in one program that is refused.
             p.effects = EffectsRig::effects(42, 2);
             p.controls = EffectsRig::controls();
         },
         member_status::effects_mismatch, std::nullopt},
        {"a channel of another owner",
         [](ReplacementProgram& p) {
             // The controls belong to owner 42 but the channel record names 7, so the two disagree
             // inside one program.
             p.controls = EffectsRig::controls();
             p.channel = EffectChannelRecord{7, false};
         },
         member_status::effects_mismatch, std::nullopt},
        {"stale controls",
         [](ReplacementProgram& p) {
             p.controls = EffectsRig::controls();
             p.controls->expected_generation = 3;
         },
         member_status::effect_controls, CommitError{.code = Code::StaleGeneration, .expected = 3, .actual = 0}},
        {"a NaN control after a good one",
         [](ReplacementProgram& p) {
             p.controls = EffectsRig::controls();
             // The bad value is in the second change, so the unchanged hash also proves that the
             // first change, a valid 3, was not written before the check failed.
             p.controls->changes[1].value = std::nan("");
         },
         member_status::effect_controls, CommitError{.code = Code::InvalidValue}},
        {"controls applied before",
         [](ReplacementProgram& p) {
             p.controls = EffectsRig::controls();
             p.controls->applied = true;
         },
         member_status::effect_controls, CommitError{.code = Code::AlreadyCommitted}},
        {"controls for an unknown chain",
         [](ReplacementProgram& p) {
             p.controls = EffectsRig::controls();
             // Track 0 has no chain, so the parameter cannot be found there.
             p.controls->changes[0].target = EffectTarget::track_chain(0);
         },
         member_status::effect_controls, CommitError{.code = Code::UnknownParameter}},
        {"effects of another owner", [](ReplacementProgram& p) { p.effects = EffectsRig::effects(7, 2); },
         member_status::wrong_engine, std::nullopt},
        {"effects whose state cannot move", [](ReplacementProgram& p) { p.effects = EffectsRig::effects(42, 9); },
         member_status::not_transferable, std::nullopt},
        {"a stale member before good controls",
         [](ReplacementProgram& p) {
             // Track 1 is still at generation 0, so expecting 3 is stale. The member for track 0
             // is fine by itself but must come back with the same stale status.
             p.members.push_back(EffectsRig::member(1, 3));
             p.controls = EffectsRig::controls();
         },
         member_status::stale, std::nullopt},
    };
    for (const Case& c : cases) {
        // A fresh rig per case keeps generations at 0 and the mailbox empty, which the expected
        // numbers and `back()` rely on.
        EffectsRig rig;
        ReplacementProgram p = EffectsRig::program();
        c.spoil(p);
        // Taken after the rig is complete and before the post, so any change the refused commit
        // makes would show.
        const std::uint64_t before = EngineStateHash::of(rig.engine);
        rig.mailbox.producer.post(std::move(p));
        EXPECT_FALSE(ReplacementCommit::apply(rig.engine).has_value()) << c.name;
        EXPECT_EQ(EngineStateHash::of(rig.engine), before) << c.name;
        const ReplacementProgram* back = rig.back();
        // Stops the test on null, since the checks below dereference the pointer.
        ASSERT_NE(back, nullptr) << c.name;
        for (const ReplacementMember& m : back->members) {
            EXPECT_EQ(m.status, c.status) << c.name;
            EXPECT_EQ(m.commit_error, c.error) << c.name;
            // A refused program keeps its new instruments; they return to the sender and are not
            // used up.
            EXPECT_NE(m.instrument, nullptr) << c.name;
        }
        // That case sets `applied` itself, so the flag stays true and says nothing about this
        // commit. Wrapping the literal in a string compares the text, where two plain pointers
        // would compare addresses.
        if (back->controls && c.name != std::string("controls applied before")) {
            EXPECT_FALSE(back->controls->applied) << c.name;
        }
        if (back->channel) {
            EXPECT_FALSE(back->channel->taken) << c.name;
        }
        // A successful commit of the first new chains makes generation 1, so 0 shows that these
        // were never installed.
        if (back->effects) {
            EXPECT_EQ(back->effects->generation, 0u) << c.name;
        }
    }
}

TEST(ReplacementEffects, AProgramOwnerRefusesEffectParts) {
    EffectsRig rig;
    ReplacementProgram p = EffectsRig::program();
    p.owner.status = 0;  // present
    p.controls = EffectsRig::controls();
    SourceProgramContext context;
    const std::uint64_t before = EngineStateHash::of(rig.engine);
    rig.mailbox.producer.post(std::move(p));
    EXPECT_FALSE(ReplacementCommit::apply(rig.engine, &context, 0).has_value());
    EXPECT_EQ(EngineStateHash::of(rig.engine), before);
    ASSERT_NE(rig.back(), nullptr);
    // The owner part carries the actual reason; the member, which has no fault of its own, is only
    // told that its group was refused.
    EXPECT_EQ(rig.back()->owner.status, owner_result::context);
    EXPECT_EQ(rig.back()->members[0].status, member_status::group);
}

TEST(ReplacementEffects, ControlsAndEffectsCommitWithTheMembers) {
    EffectsRig rig;
    // Controls, with their channel, alongside a swap of track 0.
    ReplacementProgram first = EffectsRig::program();
    first.controls = EffectsRig::controls();
    first.channel = EffectChannelRecord{42, false};
    rig.mailbox.producer.post(std::move(first));
    auto report = ReplacementCommit::apply(rig.engine);
    ASSERT_TRUE(report.has_value());
    EXPECT_TRUE(report->controls_applied);
    EXPECT_FALSE(report->effects_committed);
    EXPECT_TRUE(report->members[0].committed);
    EXPECT_EQ(rig.parameter(1), 3.0);
    // The master sits outside the track list, so `parameter()` cannot read it; the same unchecked
    // cast is used here.
    EXPECT_EQ(static_cast<const testing::PassThroughChain&>(*rig.engine.master_chain()->runtime).parameters()[0].value, 7.0);
    const ReplacementProgram* back = rig.back();
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->controls->applied);
    EXPECT_TRUE(back->channel->taken);
    EXPECT_EQ(back->members[0].status, member_status::committed);
    // Empties the returned slot, so that the next `back()` finds the second program and not this
    // one.
    rig.mailbox.producer.free_returned();

    // New chains: handed over in the same group, the outgoing chain goes back with the program.
    const EffectChain* outgoing = rig.engine.tracks()[1].insert_chain.get();
    ReplacementProgram second = EffectsRig::program();
    // The first program raised track 0 from generation 0 to 1, so this swap must expect 1; it then
    // leaves the track at 2.
    second.members[0].expected_generation = 1;
    second.effects = EffectsRig::effects(42, 2);
    rig.mailbox.producer.post(std::move(second));
    report = ReplacementCommit::apply(rig.engine);
    ASSERT_TRUE(report.has_value());
    EXPECT_TRUE(report->effects_committed);
    // Chains count their own generation. The controls applied earlier left it at 0, and only this
    // exchange of chains raises it to 1.
    EXPECT_EQ(report->effects_generation, 1u);
    EXPECT_EQ(report->effect_channel, std::optional<std::uint64_t>{505});
    EXPECT_EQ(rig.engine.effects_owner()->generation, 1u);
    EXPECT_EQ(rig.engine.tracks()[0].program_generation, 2u);
    EXPECT_EQ(rig.parameter(1), 1.0);  // the incoming chain's own value
    back = rig.back();
    ASSERT_NE(back, nullptr);
    // Same address as before the commit: the old chain was exchanged into the program's slot and
    // is given back there, not destroyed by the commit.
    EXPECT_EQ(back->effects->tracks[1].get(), outgoing);
    EXPECT_TRUE(back->effects->channel_taken);
    rig.mailbox.producer.free_returned();

    // Controls prepared before the new chains are stale now.
    ReplacementProgram third = EffectsRig::program();
    // The new chain on track 1 also has identity 2, so the layout still fits. Only the generation,
    // 0 expected against 1 present, makes these controls stale.
    third.controls = EffectsRig::controls();
    const std::uint64_t before = EngineStateHash::of(rig.engine);
    rig.mailbox.producer.post(std::move(third));
    EXPECT_FALSE(ReplacementCommit::apply(rig.engine).has_value());
    EXPECT_EQ(EngineStateHash::of(rig.engine), before);
    ASSERT_NE(rig.back(), nullptr);
    EXPECT_EQ(rig.back()->members[0].commit_error,
              (CommitError{.code = CommitErrorCode::StaleGeneration, .expected = 0, .actual = 1}));
}

TEST(ReplacementEffects, CommitErrorsPrintTheirVariantAndFields) {
    // Only the stale case fills in `expected` and `actual`, and only its text shows them; the
    // resource case relies on the default resource value.
    const std::pair<CommitError, const char*> cases[] = {
        {{.code = CommitErrorCode::Resource}, "Resource(UnsupportedInstrument)"},
        {{.code = CommitErrorCode::WrongEngine}, "WrongEngine"},
        {{.code = CommitErrorCode::StaleGeneration, .expected = 4, .actual = 5},
         "StaleGeneration { expected: 4, actual: 5 }"},
        {{.code = CommitErrorCode::InvalidTopology}, "InvalidTopology"},
        {{.code = CommitErrorCode::UnknownParameter}, "UnknownParameter"},
        {{.code = CommitErrorCode::InvalidValue}, "InvalidValue"},
        {{.code = CommitErrorCode::InvalidCount}, "InvalidCount"},
        {{.code = CommitErrorCode::DuplicateParameter}, "DuplicateParameter"},
        {{.code = CommitErrorCode::AlreadyCommitted}, "AlreadyCommitted"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(debug_form(error), text);
}

// A track chain that lets the test break a program the commit already preflighted: `on_hand_over`
// runs when asked whether its state can move, `accepts` answers the parameter checks.
class TamperingChain final : public EffectChain {
public:
    void set_tempo(double) noexcept override {}
    bool process_block(std::span<float> left, std::span<float> right) noexcept override {
        return left.size() == right.size();
    }
    bool is_idle() const noexcept override { return true; }
    std::uint64_t latency_frames() const noexcept override { return 0; }
    bool set_parameter(std::uint32_t, std::uint8_t, double) noexcept override { return true; }
    // With no callback set, each parameter is accepted. Calling a `std::function` is const, so
    // this const method can still run a lambda that counts its calls.
    bool accepts_parameter(std::uint32_t, std::uint8_t, double) const noexcept override {
        return accepts ? accepts() : true;
    }
    void reset() noexcept override {}
    // Fits any document, so controls written for identity 2 get past the layout check with this
    // chain installed.
    bool matches_document(const fx::EffectGraphDocument&) const noexcept override { return true; }
    // Runs the callback in the middle of the preflight, which is the moment a test needs to alter
    // the program. The method is noexcept, so a callback that throws would terminate the process.
    bool can_hand_over_to(const EffectChain&) const noexcept override {
        if (on_hand_over) on_hand_over();
        return true;
    }
    void hand_over_to(EffectChain&) noexcept override {}
    std::function<void()> on_hand_over;
    std::function<bool()> accepts;
};

class ReplacementEffectsDeathTest : public ::testing::Test {
protected:
    // The threadsafe style runs the dying statement in a newly started test process, not in a bare
    // fork of one that may already have threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Effects and controls the preflight admitted but that no longer hold when the commit hands them
// over stop the program with their fixed texts.
TEST_F(ReplacementEffectsDeathTest, EffectPartsBrokenAfterThePreflightStop) {
    // The program starts with owner 42 and the callback changes it to 7 while the preflight asks
    // about the hand-over. `prepared` stays valid through the moves, because moving a program
    // moves the owning pointer and not the `EffectsProgram` it points to. `raw` likewise reaches
    // the chain after the engine owns it.
    EXPECT_DEATH(
        {
            EffectsRig rig;
            auto chain = std::make_unique<TamperingChain>();
            TamperingChain* raw = chain.get();
            rig.engine.tracks()[1].insert_chain = std::move(chain);
            ReplacementProgram p = EffectsRig::program();
            p.effects = EffectsRig::effects(42, 2);
            EffectsProgram* prepared = p.effects.get();
            raw->on_hand_over = [prepared] { prepared->owner = 7; };
            rig.mailbox.producer.post(std::move(p));
            (void)ReplacementCommit::apply(rig.engine);
        },
        "^prepared effect owner\n$");
    // The counter lives in the lambda: the first question, from the preflight, gets true and each
    // later one false. Only one of the two changes targets this track, so the second question
    // comes from the commit itself. `set_parameter` reports success here, so it cannot be what
    // stops the program.
    EXPECT_DEATH(
        {
            EffectsRig rig;
            auto chain = std::make_unique<TamperingChain>();
            chain->accepts = [calls = 0]() mutable { return ++calls == 1; };
            rig.engine.tracks()[1].insert_chain = std::move(chain);
            ReplacementProgram p = EffectsRig::program();
            p.controls = EffectsRig::controls();
            rig.mailbox.producer.post(std::move(p));
            (void)ReplacementCommit::apply(rig.engine);
        },
        "^all source and effects controls admitted before group mutation\n$");
}

// An old tail rings through its track's chain, as the track's own instrument did.
TEST(OldTailsRender, ATailSoundsThroughItsTracksChain) {
    EffectsRig rig(true);
    RecordingInstrument& ringing = *rig.originals[1];
    // An instrument that still sounds after its swap is kept as an old tail; one that is silent
    // would go straight back in the program.
    ringing.silent_when_idle = false;
    ringing.level = 0.05f;
    std::array<float, 64> l{}, r{};
    for (int i = 0; i < 20; ++i) rig.engine.render(l, r);  // gains settle
    // Read at the last frame of the last block, where the level is steady, as the reference for
    // the tail.
    const float own = l[63];
    ReplacementProgram p;
    p.members.push_back(EffectsRig::member(1));
    rig.mailbox.producer.post(std::move(p));
    // No separate `apply`: the render takes the posted program before it produces its frames, so
    // the whole block already comes from the tail.
    rig.engine.render(l, r);
    ASSERT_TRUE(rig.engine.tracks()[1].old_tails[0]);
    // The new instrument is silent, so the output equals the old level only if the tail alone is
    // heard, with the same gains and the chain applied once.
    EXPECT_FLOAT_EQ(l[63], own);
    EXPECT_FLOAT_EQ(r[0], own);
    EXPECT_GT(own, 0.075f);  // doubled by the chain: near 0.05 the tail would bypass it
    // The tail follows the transport: it was handed the clock at the start of this block.
    EXPECT_EQ(ringing.transport.frames + 64, rig.engine.transport().frames);
}

}  // namespace
}  // namespace velmora::synth

namespace velmora::synth {
namespace {

// Track 0 plain, track 1 staged at generation 6; the staged instrument is then swapped out.
struct StagedTailRig {
    // `staged` must be declared before `engine`: `make()` sets it while `engine` is being
    // initialised, and a later declaration would reset it to null afterwards.
    ReplacementMailbox mailbox = ReplacementMailbox::create(4);
    test::StagedFake* staged = nullptr;
    Engine engine;

    StagedTailRig() : engine(make()) {
        EXPECT_TRUE(engine.attach_replacement(9, std::move(mailbox.consumer), 1));
        // A value other than 0 lets the failure report prove that it names the outgoing program,
        // not the one that replaced it.
        engine.tracks()[1].program_generation = 6;
    }
    Engine make() {
        std::vector<std::unique_ptr<Instrument>> list;
        auto plain = std::make_unique<RecordingInstrument>();
        plain->silent_when_idle = true;
        list.push_back(std::move(plain));
        auto s = std::make_unique<test::StagedFake>();
        staged = s.get();
        list.push_back(std::move(s));
        EngineRequest request;
        request.tracks.resize(2);
        return test::build_engine(std::move(request), std::move(list));
    }
    // Only posts the swap; it takes effect at the next render or `apply`. The member expects no
    // particular generation, so track 1 being at 6 does not matter.
    void swap_out() {
        ReplacementMember m;
        m.engine_identity = 9;
        m.track_index = 1;
        auto fresh = std::make_unique<RecordingInstrument>();
        fresh->silent_when_idle = true;
        m.instrument = std::move(fresh);
        ReplacementProgram p;
        p.members.push_back(std::move(m));
        mailbox.producer.post(std::move(p));
    }
};

TEST(OldTailsRenderStaged, AStagedTailKeepsTheCallStagedAndMixesItsFrames) {
    StagedTailRig rig;
    std::array<float, 64> l{}, r{};
    for (int i = 0; i < 20; ++i) rig.engine.render(l, r);
    const float own = l[10];
    // Without a real level, the comparisons with `own` below would also pass on silence.
    ASSERT_GT(own, 0.0f);
    rig.swap_out();
    rig.engine.render(l, r);  // the commit runs first: only the tail is staged now
    ASSERT_TRUE(rig.engine.tracks()[1].old_tails[0]);
    EXPECT_EQ(rig.staged->transport_updates, 0);  // a staged renderer takes the transport at `begin`
    EXPECT_TRUE(rig.engine.last_render_report().completed());
    EXPECT_FLOAT_EQ(l[10], own);
    EXPECT_FLOAT_EQ(r[63], own);

    // A failing tail frame ends the call and names the tail.
    const int begins = rig.staged->begins;
    // The limit counts frames over the instrument's whole life, so adding 20 to the committed
    // total puts the failure 20 frames into the next block.
    rig.staged->fail_at = rig.staged->committed_total + 20;
    rig.engine.render(l, r);
    const RenderReport& report = rig.engine.last_render_report();
    EXPECT_EQ(report.status, RenderStatus::OldTailStopped);
    EXPECT_EQ(report.track_index, 1u);
    EXPECT_EQ(report.old_tail_index, 0u);
    EXPECT_EQ(report.program_identity, 6u);  // the outgoing program's generation
    EXPECT_EQ(report.failure_status, 5u);
    EXPECT_EQ(report.failure_detail, 0xfeedu);
    EXPECT_EQ(report.stop_frame, 20u);
    EXPECT_EQ(report.frames_rendered, 20u);
    // The call began the tail once and aborted it once; it did not start it again after the
    // failure.
    EXPECT_EQ(rig.staged->begins, begins + 1);
    EXPECT_EQ(rig.staged->aborts, 1);
    // Frames 0 to 19 were finished before the stop and keep their sound; from frame 20 on the
    // output is zero.
    EXPECT_FLOAT_EQ(l[19], own);
    EXPECT_EQ(l[20], 0.0f);
    EXPECT_EQ(rig.engine.shared()->failures.load(), 1u);

    // Silent, the tail retires and the call is plain again.
    rig.staged->fail_at = ~std::uint64_t{0};
    // Silence is what lets the slot go: the next render drops the tail and the program that was
    // waiting for it returns.
    rig.staged->silent = true;
    rig.engine.render(l, r);
    EXPECT_FALSE(rig.engine.tracks()[1].old_tails[0]);
    // The returned program is not freed in this test, so the instrument it brings back still
    // exists and `rig.staged` can be read below.
    ASSERT_NE(rig.mailbox.producer.returned(0), nullptr);
    const int last_begins = rig.staged->begins;
    rig.engine.render(l, r);
    // With the tail gone no staged instrument is left on any track, so a further render must not
    // begin one.
    EXPECT_EQ(rig.staged->begins, last_begins);
    EXPECT_TRUE(rig.engine.last_render_report().completed());
}

TEST(OldTailsRender, OutputLatencyCountsATailsDelayLine) {
    StagedTailRig rig;
    rig.engine.tracks()[1].alignment = LatencyAlignment::build(0.0f, 100.0f);
    ASSERT_EQ(rig.engine.output_latency(), 100u);
    rig.swap_out();
    // Commits without rendering, so the latency is read before any block could change the tail.
    ASSERT_TRUE(ReplacementCommit::apply(rig.engine).has_value());
    ASSERT_TRUE(rig.engine.tracks()[1].old_tails[0]);
    // The delay line left the track together with the old instrument, so the 100 frames below can
    // only come from the tail.
    EXPECT_FALSE(rig.engine.tracks()[1].alignment.line().has_value());
    EXPECT_EQ(rig.engine.output_latency(), 100u);  // the tail's line still delays its sound
}

}  // namespace
}  // namespace velmora::synth

namespace velmora::synth {
namespace {

// Logs the calls a swap makes on the outgoing and the incoming instrument.
class SwapLog final : public testing::SilentInstrument {
public:
    explicit SwapLog(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}
    // Needed for the replay: it makes the engine publish the track as accepting expression, which
    // is checked before and after the swap.
    bool accepts_expression() const override { return true; }
    bool apply_expression(const ExpressionControls& e) override {
        // The bend is cut to a whole number, so 2.0 is logged as "expression 2".
        write("expression " + std::to_string(static_cast<int>(e.bend_semitones)));
        return true;
    }
    void set_sustain(bool on) override { write(on ? "pedal down" : "pedal up"); }
    void release_all() override { write("release all"); }

private:
    void write(const std::string& s) { log_.push_back(name_ + " " + s); }
    // Borrowed and shared by both instruments, so one list shows the order of calls across them.
    // The vector must outlive the instruments, which is why the test declares it before the
    // engine.
    std::vector<std::string>& log_;
    std::string name_;
};

TEST(ReplacementCommit, ASwapReplaysExpressionAndPedalAndRefreshesTheSharedBlock) {
    std::vector<std::string> log;
    std::vector<std::unique_ptr<Instrument>> list;
    list.push_back(std::make_unique<SwapLog>(log, "old"));
    EngineRequest request;
    request.tracks.resize(1);
    Engine engine = test::build_engine(std::move(request), std::move(list));
    ReplacementMailbox mailbox = ReplacementMailbox::create(2);
    ASSERT_TRUE(engine.attach_replacement(3, std::move(mailbox.consumer), 1));
    engine.tracks()[0].has_remembered_expression = true;
    engine.tracks()[0].remembered_expression.bend_semitones = 2.0f;
    // Sent through the handle so that the track remembers the pedal as down; the expression above
    // is written into the track directly.
    ASSERT_TRUE(ReplacementHandle::route_event(engine, 0, TrackEvent::sustain(true)));
    ASSERT_EQ(engine.shared()->accepts_expression[0], 1);
    // Drops whatever the setup logged, leaving only the calls made by the swap.
    log.clear();

    WorkProfile profile;
    profile.components[0] = 7;
    ReplacementMember m;
    m.engine_identity = 3;
    m.work_profile = profile;
    m.instrument = std::make_unique<SwapLog>(log, "new");
    ReplacementProgram p;
    p.members.push_back(std::move(m));
    mailbox.producer.post(std::move(p));
    ASSERT_TRUE(ReplacementCommit::apply(engine).has_value());
    // The order is part of the contract: the old instrument has its pedal lifted and its notes
    // released before the new one is touched, and the new one gets its expression before the
    // pedal.
    EXPECT_EQ(log, (std::vector<std::string>{"old pedal up", "old release all", "new expression 2", "new pedal down"}));
    const EngineShared& shared = *engine.shared();
    EXPECT_EQ(shared.program_generations[0], 1u);
    EXPECT_EQ(shared.work_profiles[0], std::optional<WorkProfile>{profile});
    EXPECT_EQ(shared.accepts_expression[0], 1);
    // `SwapLog` claims only expression, so the flag for identified notes must remain 0 and not be
    // copied from the other one.
    EXPECT_EQ(shared.accepts_identified_notes[0], 0);
    EXPECT_EQ(engine.tracks()[0].work_profile, std::optional<WorkProfile>{profile});
    const ReplacementProgram* back = mailbox.producer.returned(0);  // the outgoing one was silent
    ASSERT_NE(back, nullptr);
    // Profiles are exchanged like instruments: the new one is now on the track, and the member
    // returns with the old track's, which was empty.
    EXPECT_FALSE(back->members[0].work_profile.has_value());  // the outgoing profile went with it
    EXPECT_EQ(back->members[0].tail_generation, 0u);
}

}  // namespace
}  // namespace velmora::synth
