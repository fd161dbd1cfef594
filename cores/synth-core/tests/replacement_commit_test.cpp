/*
 * Checks how an engine takes replacement programs, swaps instruments and lets the outgoing ones
 * ring on as old tails. The control side posts a program through the mailbox producer,
 * ReplacementCommit::apply takes it on the engine side, and it comes back with a status in its
 * members once it is refused or no tail needs it. Refusal tests compare a fingerprint of the
 * engine before and after, since a program is taken whole or not at all. Raw instrument pointers
 * kept by the tests are valid only while the engine or a tail holds the instrument.
 */
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "engine_fakes.hpp"
#include "engine_state_hash.hpp"
#include "velmora/synth/replacement/replacement_commit.hpp"
#include "velmora/synth/support/velocity.hpp"

namespace velmora::synth {
namespace {

using test::RecordingInstrument;

// Takes notes by id; `level` on every frame while any note sounds.
class IdInstrument final : public Instrument {
public:
    bool accepts_identified_notes() const override { return true; }
    bool handle_event(const PerformanceEvent& event) override {
        if (const auto* start = event.note_on()) {
            // A start whose velocity maps to 0 is a release: it erases the id, counts in releases
            // and reports the event as taken even if the id was never sounding.
            if (map_velocity(start->velocity) == 0) {
                ids.erase(start->note_id);
                ++releases;
                return true;
            }
            ids.insert(start->note_id);
            return true;
        }
        // A plain off by id also erases but does not count in releases, so that counter shows only
        // starts turned into releases.
        if (const auto* off = std::get_if<PerformanceEvent::NoteOffById>(&event.body)) {
            ids.erase(off->note_id);
            return true;
        }
        return false;
    }
    bool is_note_id_active(std::uint64_t id) const override { return ids.contains(id); }
    void note_on(std::uint8_t, float, float) override {}
    void note_off(std::uint8_t) override {}
    // Leaves the ids sounding, so an IdInstrument swapped out mid-note stays in its old tail until
    // something empties ids.
    void release_all() override {}
    void silence_all() override { ids.clear(); }
    void update_settings(const InstrumentSpec&) override {}
    void render(std::span<float> l, std::span<float> r) override {
        for (std::size_t i = 0; i < l.size(); ++i) {
            // Adds to what the buffers hold and does not look at ids; is_silent is what reports
            // that the sound has ended.
            l[i] += level;
            r[i] += level;
        }
    }
    bool is_silent() const override { return ids.empty(); }
    std::uint64_t active_voice_count() const override { return ids.size(); }
    bool is_note_active(std::uint8_t) const override { return false; }
    void reset() override { ids.clear(); }

    std::set<std::uint64_t> ids;
    int releases = 0;
    float level = 0.5f;
};

// Takes mapping installs; no work profile of its own.
class MappingFake final : public testing::SilentInstrument {
public:
    std::expected<void, InstrumentBuildError> preflight_mapping(const MappingInstallPlan&) override { return {}; }
    std::expected<void, InstrumentBuildError> install_mapping(const MappingInstallPlan&) override {
        ++installs;
        return {};
    }
    int installs = 0;
};

PerformanceEvent start(std::uint64_t id, float velocity) {
    return {PerformanceEvent::NoteOn{{}, id, 0.0f, velocity, 60}};
}

// A member owns its instrument and can only be moved, which rules out an initializer list; the
// fold moves the arguments in, in order.
template <class... M>
std::vector<ReplacementMember> list_of(M&&... members) {
    std::vector<ReplacementMember> v;
    (v.push_back(std::forward<M>(members)), ...);
    return v;
}

Engine engine_of(std::vector<std::unique_ptr<Instrument>> instruments, std::uint64_t voice_limit = 0) {
    EngineRequest request;
    request.voice_limit = voice_limit;
    // One default track per instrument, so track i plays instrument i.
    for (std::size_t i = 0; i < instruments.size(); ++i) request.tracks.push_back(TrackSpec{});
    return test::build_engine(std::move(request), std::move(instruments));
}

TEST(RouteEvent, VelocityMapsBeforeAdmission) {
    // Velocities 0.003 and NaN map to 0 and so act as releases; 0.004 still maps to a start, which
    // the full voice limit refuses.
    struct Case {
        float velocity;
        bool taken;
        std::size_t ids_after;
        int releases;
    };
    // A voice limit of 8 is already full, so an admitted start is refused while a release
    // passes straight through.
    for (const Case c : {Case{0.003f, true, 8, 1}, Case{0.004f, false, 8, 0}, Case{std::nanf(""), true, 8, 1}}) {
        auto inst = std::make_unique<IdInstrument>();
        IdInstrument* raw = inst.get();
        // Ids 100 to 107 use up the limit of 8. Id 7 is not among them, so its release erases
        // nothing and the size stays 8.
        for (std::uint64_t id = 100; id < 108; ++id) raw->ids.insert(id);
        std::vector<std::unique_ptr<Instrument>> list;
        list.push_back(std::move(inst));
        Engine engine = engine_of(std::move(list), 8);
        EXPECT_EQ(ReplacementHandle::route_event(engine, 0, TrackEvent::of(start(7, c.velocity))), c.taken)
            << c.velocity;
        EXPECT_EQ(raw->ids.size(), c.ids_after) << c.velocity;
        EXPECT_EQ(raw->releases, c.releases) << c.velocity;
        // Only the refused start counts as a rejection; a release is not held to the limit.
        EXPECT_EQ(engine.rejected_note_ons(), c.taken ? 0u : 1u) << c.velocity;
    }
}

TEST(RouteEvent, KeyedEventsAndOutOfRangeTracks) {
    auto inst = std::make_unique<RecordingInstrument>();
    RecordingInstrument* raw = inst.get();
    std::vector<std::unique_ptr<Instrument>> list;
    list.push_back(std::move(inst));
    Engine engine = engine_of(std::move(list));
    EXPECT_TRUE(ReplacementHandle::route_event(engine, 0, TrackEvent::note_on(64, 0.0f, 0.8f)));
    EXPECT_TRUE(raw->is_note_active(64));
    EXPECT_TRUE(ReplacementHandle::route_event(engine, 0, TrackEvent::note_off(64)));
    EXPECT_FALSE(raw->is_note_active(64));
    EXPECT_TRUE(ReplacementHandle::route_event(engine, 0, TrackEvent::sustain(true)));
    EXPECT_TRUE(engine.tracks()[0].sustain);
    EXPECT_TRUE(ReplacementHandle::route_event(engine, 0, TrackEvent::release_all()));
    EXPECT_FALSE(engine.tracks()[0].sustain);
    EXPECT_EQ(raw->of(RecordingInstrument::Kind::ReleaseAll).size(), 1u);
    // The engine has one track, so index 1 is out of range and the event is refused.
    EXPECT_FALSE(ReplacementHandle::route_event(engine, 1, TrackEvent::note_on(64, 0.0f, 0.8f)));
    TrackEvent unknown = TrackEvent::note_on(64, 0.0f, 0.8f);
    unknown.tag = 40;
    EXPECT_FALSE(ReplacementHandle::route_event(engine, 0, unknown));
    EXPECT_FALSE(raw->is_note_active(64));
    // The engine command reaches the same path.
    engine.apply_command({EngineCommand::RoutedEvent{TrackEvent::of(start(5, 0.5f)), 0}});
    // Hold makes the track refuse a new start, although key 64 was taken the same way above.
    engine.set_track_hold(0, true);
    EXPECT_FALSE(ReplacementHandle::route_event(engine, 0, TrackEvent::note_on(65, 0.0f, 0.8f)));
}

// The control side of a test: an engine taking programs from a mailbox of `slots` lease slots.
struct Rig {
    // Declaration order matters at both ends: the mailbox exists before the engine takes its
    // consumer, and the engine is destroyed before the mailbox and the pointer list.
    ReplacementMailbox mailbox = ReplacementMailbox::create(8);
    std::vector<RecordingInstrument*> originals;  // before the engine, which fills it
    Engine engine;

    explicit Rig(std::size_t tracks, std::size_t tail_slots = 1) : engine(make(tracks)) {
        // Identity 77 must match engine_identity in each member, or the program is refused as
        // meant for another engine. The consumer moves into the engine, so the rig posts and
        // collects through the producer.
        EXPECT_TRUE(engine.attach_replacement(77, std::move(mailbox.consumer), tail_slots));
    }
    Engine make(std::size_t tracks) {
        std::vector<std::unique_ptr<Instrument>> list;
        for (std::size_t i = 0; i < tracks; ++i) {
            auto inst = std::make_unique<RecordingInstrument>();
            // With this set an instrument without notes reports silence, so once swapped out it
            // need not hold a tail slot.
            inst->silent_when_idle = true;
            originals.push_back(inst.get());
            list.push_back(std::move(inst));
        }
        return engine_of(std::move(list));
    }
    // Without an expected generation the member commits at whatever generation the track has; with
    // one, a different track generation makes it stale.
    static ReplacementMember member(std::size_t track, std::optional<std::uint64_t> expected = std::nullopt,
                                    std::unique_ptr<Instrument> instrument = nullptr) {
        ReplacementMember m;
        m.engine_identity = 77;
        m.track_index = track;
        m.expected_generation = expected;
        // A null instrument is filled in here, so refusal tests can check that the member still
        // holds one afterwards.
        if (!instrument) {
            auto fresh = std::make_unique<RecordingInstrument>();
            fresh->silent_when_idle = true;
            instrument = std::move(fresh);
        }
        m.instrument = std::move(instrument);
        return m;
    }
    void post(std::vector<ReplacementMember> members) {
        ReplacementProgram p;
        p.members = std::move(members);
        mailbox.producer.post(std::move(p));
    }
    // The returned program in slot 0, collected by the control side.
    const ReplacementProgram* returned() const { return mailbox.producer.returned(0); }
};

// What a refusal must leave alone: the whole state hash, and the parts a failure would show.
std::vector<std::uint64_t> fingerprint(const Engine& e) {
    std::vector<std::uint64_t> f{test::EngineStateHash::of(e)};
    for (const Track& t : e.tracks()) {
        f.push_back(t.program_generation);
        // The address stands for the instrument, so even a swap for an equal one shows. Two
        // fingerprints are therefore comparable only for the same engine in the same run.
        f.push_back(reinterpret_cast<std::uintptr_t>(t.instrument.get()));
        for (const OldTail& tail : t.old_tails) f.push_back(tail ? 1 : 0);
        f.push_back(t.sustain ? 1 : 0);
    }
    for (std::uint64_t g : e.shared()->program_generations) f.push_back(g);
    return f;
}

TEST(ReplacementCommit, NoMailboxTakesNothing) {
    std::vector<std::unique_ptr<Instrument>> list;
    list.push_back(std::make_unique<RecordingInstrument>());
    Engine engine = engine_of(std::move(list));
    const auto before = fingerprint(engine);
    EXPECT_FALSE(ReplacementCommit::apply(engine).has_value());
    EXPECT_EQ(fingerprint(engine), before);
}

TEST(ReplacementCommit, RefusalsLeaveTheEngineAsItWas) {
    struct Case {
        const char* name;
        std::uint32_t status;
        std::uint64_t first, second;
    };
    // Track 0 is raised to generation 5 first, then each program is refused whole.
    Rig rig(2);
    // Each pass raises the generation by one. The rig asks for a single tail slot, so the tail is
    // released and the program collected before the next post.
    for (int i = 0; i < 5; ++i) {
        rig.post(list_of(Rig::member(0)));
        ASSERT_TRUE(ReplacementCommit::apply(rig.engine).has_value());
        rig.engine.tracks()[0].old_tails[0].release();
        rig.mailbox.producer.free_returned();
    }
    ASSERT_EQ(rig.engine.tracks()[0].program_generation, 5u);
    const auto wrong_engine = [] {
        ReplacementMember m = Rig::member(1);
        m.engine_identity = 3;
        return m;
    };
    // Each entry builds its members anew because they cannot be copied. The two numbers are the
    // expected and actual generation for a stale member, and the requested index for an unknown
    // track.
    const std::vector<std::pair<Case, std::function<std::vector<ReplacementMember>()>>> cases = {
        {{"stale", member_status::stale, 4, 5}, [] {
             std::vector<ReplacementMember> v;
             v.push_back(Rig::member(1));
             v.push_back(Rig::member(0, 4));
             return v;
         }},
        {{"unknown track", member_status::unknown_track, 9, 0}, [] {
             std::vector<ReplacementMember> v;
             v.push_back(Rig::member(9));
             return v;
         }},
        {{"wrong engine", member_status::wrong_engine, 0, 0}, [&] {
             std::vector<ReplacementMember> v;
             v.push_back(wrong_engine());
             return v;
         }},
    };
    for (const auto& [c, make] : cases) {
        const auto before = fingerprint(rig.engine);
        rig.post(make());
        EXPECT_FALSE(ReplacementCommit::apply(rig.engine).has_value()) << c.name;
        EXPECT_EQ(fingerprint(rig.engine), before) << c.name;
        const ReplacementProgram* back = rig.returned();
        ASSERT_NE(back, nullptr) << c.name;
        // The refusal's status is written to each member, so in the stale case the member for
        // track 1, which would commit alone, carries it too.
        for (const ReplacementMember& m : back->members) {
            EXPECT_EQ(m.status, c.status) << c.name;
            EXPECT_EQ(m.status_first, c.first) << c.name;
            EXPECT_EQ(m.status_second, c.second) << c.name;
            EXPECT_TRUE(m.instrument != nullptr) << c.name;  // nothing was swapped
        }
        // Frees slot 0 again, where returned looks for the next program.
        rig.mailbox.producer.free_returned();
    }
}

TEST(ReplacementCommit, TrackStateRefusals) {
    struct Case {
        const char* name;
        std::uint32_t status;
    };
    for (const Case c : {Case{"generation exhausted", member_status::generation_exhausted},
                         Case{"no work profile under work limits", member_status::work_profile},
                         Case{"mapping owner the instrument cannot take", member_status::mapping_preflight},
                         Case{"mapping owner with another work profile", member_status::work_profile}}) {
        Rig rig(1);
        ReplacementMember m = Rig::member(0);
        const std::string name = c.name;
        // The generation sits at its largest value, and raising it once more would wrap to 0.
        if (name == "generation exhausted") rig.engine.tracks()[0].program_generation = ~std::uint64_t{0};
        // With limits set, a member without a work profile cannot be weighed against them.
        if (name == "no work profile under work limits") rig.engine.set_work_limits(WorkLimits{});
        if (name.starts_with("mapping owner")) m.mapping_owner = true;
        // Here the track's instrument passes the mapping preflight, so the refusal comes from the
        // profile: the member has one and the instrument in place has none.
        if (name == "mapping owner with another work profile") {
            auto accepting = std::make_unique<MappingFake>();
            std::unique_ptr<Instrument> as_instrument = std::move(accepting);
            // After the swap the original is in as_instrument and dies with this block, so
            // rig.originals[0] must not be used in this case.
            rig.engine.tracks()[0].instrument.swap(as_instrument);
            m.work_profile = WorkProfile{};
        }
        const auto before = fingerprint(rig.engine);
        rig.post(list_of(std::move(m)));
        EXPECT_FALSE(ReplacementCommit::apply(rig.engine).has_value()) << c.name;
        EXPECT_EQ(fingerprint(rig.engine), before) << c.name;
        ASSERT_NE(rig.returned(), nullptr) << c.name;
        EXPECT_EQ(rig.returned()->members[0].status, c.status) << c.name;
        // Among these cases only the failed mapping preflight leaves a build error with the
        // member.
        EXPECT_EQ(rig.returned()->members[0].build_error.has_value(), c.status == member_status::mapping_preflight);
    }
}

TEST(ReplacementCommit, AMappingOwnerInstallsWithoutASwap) {
    Rig rig(1);
    std::unique_ptr<Instrument> accepting = std::make_unique<MappingFake>();
    auto* fake = static_cast<MappingFake*>(accepting.get());
    rig.engine.tracks()[0].instrument.swap(accepting);
    // Generation 0 is what a track starts with, so the check passes and the install raises it to
    // 1.
    ReplacementMember m = Rig::member(0, 0);
    m.mapping_owner = true;
    rig.post(list_of(std::move(m)));
    const auto report = ReplacementCommit::apply(rig.engine);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(fake->installs, 1);
    // The instrument in place stays and takes the mapping; with nothing outgoing there is no tail
    // to wait for, so the program returns within the same commit.
    EXPECT_EQ(rig.engine.tracks()[0].instrument.get(), fake);
    EXPECT_EQ(rig.engine.tracks()[0].program_generation, 1u);
    EXPECT_FALSE(rig.engine.tracks()[0].old_tails[0]);
    ASSERT_NE(rig.returned(), nullptr);  // released at once
    EXPECT_EQ(rig.returned()->members[0].status, member_status::committed);
    EXPECT_EQ(rig.returned()->members[0].applied_generation, 1u);
}

TEST(ReplacementCommit, BusyOldTailSlotsRefuseWithFifteen) {
    Rig rig(1);
    rig.originals[0]->silent_when_idle = false;  // the outgoing instrument never falls silent
    rig.post(list_of(Rig::member(0)));
    ASSERT_TRUE(ReplacementCommit::apply(rig.engine).has_value());
    ASSERT_TRUE(rig.engine.tracks()[0].old_tails[0]);
    const auto before = fingerprint(rig.engine);
    // The expected generation 1 is right, so the refusal comes from the one tail slot still being
    // in use.
    rig.post(list_of(Rig::member(0, 1)));
    EXPECT_FALSE(ReplacementCommit::apply(rig.engine).has_value());
    EXPECT_EQ(fingerprint(rig.engine), before);
    // The first program still occupies its mailbox slot while its tail rings, so the refused one
    // lies in another slot and the search runs over them all.
    const ReplacementProgram* back = nullptr;
    for (std::size_t i = 0; i < rig.mailbox.producer.slot_count() && back == nullptr; ++i)
        back = rig.mailbox.producer.returned(i);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->members[0].status, member_status::no_slot);
}

TEST(ReplacementCommit, CommitSwapsRaisesTheGenerationAndReleasesTheOutgoing) {
    // The note outlasts the 64-frame block by far, so its release is still pending when the commit
    // comes.
    std::vector<ScheduledNote> notes{test::note(0, 100000, 60)};
    EngineRequest request;
    request.tracks.push_back(test::track_with(notes));
    request.initial_action = PlaybackAction{PlaybackKind::Play};
    auto outgoing = std::make_unique<RecordingInstrument>();
    RecordingInstrument* old_raw = outgoing.get();
    std::vector<std::unique_ptr<Instrument>> list;
    list.push_back(std::move(outgoing));
    Engine engine = test::build_engine(std::move(request), std::move(list));
    ReplacementMailbox mailbox = ReplacementMailbox::create(4);
    ASSERT_TRUE(engine.attach_replacement(77, std::move(mailbox.consumer), 2));
    std::array<float, 64> l{}, r{};
    engine.render(l, r);  // the note starts; its release is pending
    ASSERT_TRUE(old_raw->is_note_active(60));
    ASSERT_EQ(engine.tracks()[0].schedule.pending_releases(), 1u);

    auto incoming = std::make_unique<RecordingInstrument>();
    RecordingInstrument* new_raw = incoming.get();
    ReplacementProgram program;
    program.members.push_back(Rig::member(0, 0, std::move(incoming)));
    mailbox.producer.post(std::move(program));
    const auto report = ReplacementCommit::apply(engine);
    ASSERT_TRUE(report.has_value());
    EXPECT_TRUE(report->members[0].committed);
    EXPECT_EQ(report->members[0].generation, 1u);
    EXPECT_EQ(engine.tracks()[0].program_generation, 1u);
    EXPECT_EQ(engine.shared()->program_generations[0], 1u);
    EXPECT_EQ(engine.tracks()[0].instrument.get(), new_raw);
    // The release pending from before the swap goes to the instrument that started the note. The
    // new one must not get an off for a note it never played, and the schedule forgets the
    // release.
    EXPECT_EQ(old_raw->of(RecordingInstrument::Kind::NoteOff).size(), 1u);  // the pending release
    EXPECT_EQ(old_raw->of(RecordingInstrument::Kind::ReleaseAll).size(), 1u);
    EXPECT_TRUE(new_raw->of(RecordingInstrument::Kind::NoteOff).empty());
    EXPECT_EQ(engine.tracks()[0].schedule.pending_releases(), 0u);
    // Never silent, the outgoing instrument rings on in its old tail.
    ASSERT_TRUE(engine.tracks()[0].old_tails[0]);
    EXPECT_EQ(engine.tracks()[0].old_tails[0].member().instrument.get(), old_raw);
    old_raw->level = 0.25f;
    new_raw->level = 0.0f;
    engine.render(l, r);
    EXPECT_GT(old_raw->of(RecordingInstrument::Kind::Render).size(), 0u);
    // Its note is already off, so with this flag it reports silence in the next render; the tail
    // is dropped and the program goes back with the outgoing instrument.
    old_raw->silent_when_idle = true;
    engine.render(l, r);
    EXPECT_FALSE(engine.tracks()[0].old_tails[0]);  // retired: the program went back
    EXPECT_NE(mailbox.producer.returned(0), nullptr);
}

TEST(RouteEvent, AStartWhoseIdStillRingsInAnOldTailIsDropped) {
    Rig rig(1);
    std::unique_ptr<Instrument> old = std::make_unique<IdInstrument>();
    // Id 42 sounds in the outgoing instrument and survives the commit's release_all, which
    // IdInstrument ignores.
    static_cast<IdInstrument&>(*old).ids.insert(42);
    rig.engine.tracks()[0].instrument.swap(old);
    auto incoming = std::make_unique<IdInstrument>();
    IdInstrument* fresh = incoming.get();
    rig.post(list_of(Rig::member(0, std::nullopt, std::move(incoming))));
    ASSERT_TRUE(ReplacementCommit::apply(rig.engine).has_value());
    ASSERT_TRUE(rig.engine.tracks()[0].old_tails[0]);
    EXPECT_EQ(rig.engine.shared()->accepts_identified_notes[0], 1);
    // Ids in the tail count as well as those in the new instrument: 42 still sounds there, so its
    // start is refused, while 43 is free.
    EXPECT_FALSE(ReplacementHandle::route_event(rig.engine, 0, TrackEvent::of(start(42, 0.5f))));
    EXPECT_TRUE(ReplacementHandle::route_event(rig.engine, 0, TrackEvent::of(start(43, 0.5f))));
    EXPECT_EQ(fresh->ids, (std::set<std::uint64_t>{43}));
    // Silence all reaches the tail as well, which then retires.
    EXPECT_TRUE(ReplacementHandle::route_event(rig.engine, 0, TrackEvent::silence_all()));
    std::array<float, 16> l{}, r{};
    rig.engine.render(l, r);
    EXPECT_FALSE(rig.engine.tracks()[0].old_tails[0]);
}

TEST(OldTailsRender, ASilentTailFeedsZerosUntilItsLineIsEmpty) {
    // The outgoing instrument rings through a 100-frame delay line.
    Rig rig(1);
    std::unique_ptr<Instrument> ringing = std::make_unique<IdInstrument>();
    auto* raw = static_cast<IdInstrument*>(ringing.get());
    raw->ids.insert(4);
    rig.engine.tracks()[0].instrument.swap(ringing);
    // The delay belongs to the outgoing instrument and goes with it into the tail.
    rig.engine.tracks()[0].alignment = LatencyAlignment::build(0.0f, 100.0f);
    rig.post(list_of(Rig::member(0)));
    ASSERT_TRUE(ReplacementCommit::apply(rig.engine).has_value());
    ASSERT_TRUE(rig.engine.tracks()[0].old_tails[0]);
    std::array<float, 64> l{}, r{};
    rig.engine.render(l, r);  // the tail sounds into its line
    raw->ids.clear();         // silent now, with sound left in the line
    // The last sounding frame, 63, leaves the 100-frame line at frame 163, in the second silent
    // block (128 to 191). The cap of 10 ends the loop if the tail never retires.
    int blocks = 0;
    float heard = 0.0f;
    while (rig.engine.tracks()[0].old_tails[0] && blocks < 10) {
        rig.engine.render(l, r);
        for (float v : l) heard = std::max(heard, v);
        ++blocks;
    }
    EXPECT_FALSE(rig.engine.tracks()[0].old_tails[0]);
    EXPECT_GT(heard, 0.0f);  // the line's sound came out after the tail fell silent
    EXPECT_EQ(blocks, 2);    // 100 frames of line: two 64-frame blocks
}

}  // namespace
}  // namespace velmora::synth

namespace velmora::synth {
namespace {

// A program for track 0 with an owner whose cursor walks a one-second repeating timeline.
struct OwnerRig : Rig {
    SourceProgramContext context;
    std::shared_ptr<rhythm::FrameTimeline<std::uint32_t>> timeline = std::make_shared<rhythm::FrameTimeline<std::uint32_t>>();

    // The identities 3 and 9 and version 1 recur in the program built below; admission compares
    // them, so they must change together. The owner covers tracks 0 and 1 though the program
    // replaces only track 0.
    OwnerRig() : Rig(2) {
        timeline->cycle_length_frames = 48000;
        timeline->repeat = true;
        timeline->identity = 9;
        context.identity = 3;
        context.version = 1;
        context.owner_tracks = {0, 1};
        context.programs.resize(2);
    }
    ReplacementProgram program() const {
        ReplacementProgram p;
        p.members.push_back(Rig::member(0));
        p.owner.status = 0;
        p.owner.identity = 3;
        p.owner.version = 1;
        p.owner.timeline = timeline;
        p.owner.timeline_identity = 9;
        // Frames the cursor may still walk; an admitted commit takes its frame count from it.
        p.owner.frame_budget = 1000;
        return p;
    }
    const ReplacementProgram* back() const {
        for (std::size_t i = 0; i < mailbox.producer.slot_count(); ++i) {
            if (const ReplacementProgram* p = mailbox.producer.returned(i)) return p;
        }
        return nullptr;
    }
};

TEST(ProgramOwner, AdmissionRefusals) {
    struct Case {
        const char* name;
        std::uint32_t result;
    };
    // Each case spoils one thing in a program that would otherwise be admitted, so the result
    // names the check that caught it.
    for (const Case c : {Case{"no context", owner_result::context}, Case{"another owner", owner_result::other_owner},
                         Case{"another version", owner_result::version}, Case{"a member off its list", owner_result::track_list},
                         Case{"frames beyond 2^32", owner_result::frames}, Case{"another timeline", owner_result::timeline},
                         Case{"budget too small", owner_result::walk}}) {
        OwnerRig rig;
        ReplacementProgram p = rig.program();
        std::uint64_t frames = 100;
        SourceProgramContext* context = &rig.context;
        const std::string name = c.name;
        if (name == "no context") context = nullptr;
        if (name == "another owner") rig.context.identity = 4;
        if (name == "another version") rig.context.version = 2;
        // The program replaces track 0, which this list leaves out.
        if (name == "a member off its list") rig.context.owner_tracks = {1};
        // One more than the largest 32-bit value, 4294967295.
        if (name == "frames beyond 2^32") frames = std::uint64_t{1} << 32;
        if (name == "another timeline") p.owner.timeline_identity = 8;
        // One frame over the budget of 1000.
        if (name == "budget too small") frames = 1001;
        const auto before = fingerprint(rig.engine);
        rig.mailbox.producer.post(std::move(p));
        EXPECT_FALSE(ReplacementCommit::apply(rig.engine, context, frames).has_value()) << c.name;
        EXPECT_EQ(fingerprint(rig.engine), before) << c.name;
        const ReplacementProgram* back = rig.back();
        ASSERT_NE(back, nullptr) << c.name;
        // The owner carries the reason, and the members only say that their group was refused. The
        // cursor must not have moved, even where the walk itself failed.
        EXPECT_EQ(back->owner.status, c.result) << c.name;
        EXPECT_EQ(back->members[0].status, member_status::group) << c.name;
        EXPECT_EQ(back->owner.cursor.total, 0u) << c.name;
        EXPECT_FALSE(rig.context.programs[0].committed) << c.name;
    }
}

TEST(ProgramOwner, AnAdmittedOwnerWalksItsCursorAndSilencesItsGroup) {
    OwnerRig rig;
    // Track 1 has no member in the program, yet it belongs to the owner's group, so its note must
    // be silenced too.
    rig.originals[1]->note_on(50, 0.0f, 0.8f);
    rig.mailbox.producer.post(rig.program());
    const auto report = ReplacementCommit::apply(rig.engine, &rig.context, 100);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->source_result, owner_result::admitted);
    EXPECT_EQ(report->silenced_count, 2u);
    EXPECT_FALSE(rig.originals[1]->is_note_active(50));
    EXPECT_TRUE(rig.context.programs[0].committed && rig.context.programs[1].committed);
    EXPECT_EQ(rig.engine.tracks()[0].program_generation, 1u);
    const ReplacementProgram* back = rig.back();  // the silent outgoing instrument went back at once
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->owner.status, owner_result::admitted);
    // 100 of the 1000 budgeted frames are walked, which leaves 900.
    EXPECT_EQ(back->owner.cursor.total, 100u);
    EXPECT_EQ(back->owner.frame_budget, 900u);
}

TEST(ProgramOwner, WithoutAnOwnerAMarkedTrackRefuses) {
    Rig rig(1);
    SourceProgramContext context;
    // The mark alone is enough for a refusal: the same program without an owner commits on an
    // unmarked track.
    context.marked[0] = 1;
    rig.post(list_of(Rig::member(0)));
    EXPECT_FALSE(ReplacementCommit::apply(rig.engine, &context, 0).has_value());
    ASSERT_NE(rig.returned(), nullptr);
    EXPECT_EQ(rig.returned()->members[0].status, member_status::group);
    EXPECT_EQ(rig.returned()->members[0].status_first, owner_result::context);
}

// An instrument that breaks the program lent to the engine while the group mutation silences it
// or asks it to let go: `tamper` runs in its `silence_all` and `release_all`.
class TamperingInstrument final : public testing::SilentInstrument {
public:
    void silence_all() override {
        // Does nothing until tamper is set, so the instrument can be installed first. Both hooks
        // may run in one commit, so a tamper must give the same result when run twice.
        if (tamper) tamper();
    }
    void release_all() override {
        if (tamper) tamper();
    }
    std::function<void()> tamper;
};

// Takes no mapping install that it preflighted.
class BrokenMappingFake final : public testing::SilentInstrument {
public:
    std::expected<void, InstrumentBuildError> preflight_mapping(const MappingInstallPlan&) override { return {}; }
    std::expected<void, InstrumentBuildError> install_mapping(const MappingInstallPlan&) override {
        // The preflight said yes, so this failure comes at the install, past the point where the
        // program could still be refused.
        return std::unexpected(InstrumentBuildError{});
    }
};

class ReplacementCommitDeathTest : public ::testing::Test {
protected:
    // The threadsafe style starts the test binary anew for each death statement instead of only
    // forking, so the code before the statement runs again in the child.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// After the preflight a failure is a broken invariant: the commit stops with the fixed text of
// its step, the whole text and nothing else.
TEST_F(ReplacementCommitDeathTest, TheGroupMutationStopsWithItsFixedTexts) {
    // Commits a program whose first outgoing instrument changes a member after the checks have
    // passed. The tamper runs when the commit calls on that instrument to fall silent or let go.
    const auto tampered_commit = [](bool second_member, auto tamper) {
        Rig rig(2);
        auto outgoing = std::make_unique<TamperingInstrument>();
        TamperingInstrument* raw = outgoing.get();
        rig.engine.tracks()[0].instrument = std::move(outgoing);
        ReplacementProgram p;
        p.members.push_back(Rig::member(0));
        if (second_member) p.members.push_back(Rig::member(1));
        // Taken after the last push_back, because growth would move the members; the tamper writes
        // through this pointer during the commit.
        ReplacementMember* members = p.members.data();  // the posted program keeps this storage
        raw->tamper = [members, tamper] { tamper(members); };
        rig.mailbox.producer.post(std::move(p));
        (void)ReplacementCommit::apply(rig.engine);
    };
    // The second member loses its admission after it was given.
    EXPECT_DEATH(tampered_commit(true, [](ReplacementMember* m) { m[1].admission = Admission::NotAdmitted; }),
                 "^every member admitted\n$");
    // Turns an ordinary member into a mapping owner after the preflight, before its outgoing
    // instrument goes into a tail.
    EXPECT_DEATH(tampered_commit(false, [](ReplacementMember* m) { m[0].mapping_owner = true; }),
                 "^mapping owners never enter old-tail storage\n$");
    EXPECT_DEATH(
        {
            Rig rig(1);
            rig.engine.tracks()[0].instrument = std::make_unique<BrokenMappingFake>();
            ReplacementMember m = Rig::member(0);
            m.mapping_owner = true;
            rig.post(list_of(std::move(m)));
            (void)ReplacementCommit::apply(rig.engine);
        },
        "^all mapping owners preflighted before any group mutation\n$");
    // Track 1 belongs to the owner's group, so the commit silences its instrument, and that call
    // withdraws the admission of the second program before the whole group is checked for the
    // source commit.
    EXPECT_DEATH(
        {
            OwnerRig rig;
            auto silenced = std::make_unique<TamperingInstrument>();
            SourceProgramContext* context = &rig.context;
            silenced->tamper = [context] { context->programs[1].admitted = false; };
            rig.engine.tracks()[1].instrument = std::move(silenced);
            rig.mailbox.producer.post(rig.program());
            (void)ReplacementCommit::apply(rig.engine, &rig.context, 100);
        },
        "^entire group admitted before source commit\n$");
}

// An old tail whose member turns out a mapping owner stops its track's render.
TEST_F(ReplacementCommitDeathTest, AMappingOwnerInAnOldTailStopsTheRender) {
    // If the commit fails or leaves no tail, the abort ends the child without the expected text,
    // so a broken setup cannot pass. The mark is set only after the commit, since one set earlier
    // would take the mapping path.
    EXPECT_DEATH(
        {
            Rig rig(1);
            auto ringing = std::make_unique<IdInstrument>();
            ringing->ids.insert(5);  // sounding, so it stays as a tail
            rig.engine.tracks()[0].instrument = std::move(ringing);
            rig.post(list_of(Rig::member(0)));
            if (!ReplacementCommit::apply(rig.engine) || !rig.engine.tracks()[0].old_tails[0]) std::abort();
            rig.engine.tracks()[0].old_tails[0].member().mapping_owner = true;
            std::vector<float> left(64);
            std::vector<float> right(64);
            rig.engine.render(left, right);
        },
        "^mapping owners never enter old-tail storage\n$");
}

}  // namespace
}  // namespace velmora::synth
