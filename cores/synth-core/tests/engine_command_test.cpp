/*
 * Sends commands to a real engine whose tracks hold fake instruments, then checks the engine's
 * state, the calls the fakes logged and the sound they produced. Commands take effect when
 * applied, so many checks need no render; a render is used where time must pass or a sound must be
 * heard. Each fixture hands its instrument to the engine and keeps a plain pointer for inspection.
 * The later tests also replace a sounding instrument, so that it lives on as an old tail, and
 * attach an MPE receiver that turns MIDI messages into events. Commands naming a track that does
 * not exist are expected to do nothing.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_fakes.hpp"
#include "velmora/synth/engine/engine_command.hpp"
#include "velmora/synth/mpe/mpe_receiver.hpp"
#include "velmora/synth/replacement/replacement_commit.hpp"
#include "velmora/synth/testing/pass_through_chain.hpp"

namespace velmora::synth {
namespace {

using test::build_engine;
using test::note;
using test::RecordingInstrument;
using test::render_frames;
using test::track_with;
using Kind = RecordingInstrument::Kind;

constexpr float nanf = std::numeric_limits<float>::quiet_NaN();
constexpr float inff = std::numeric_limits<float>::infinity();
// This is 2^53, up to which a double holds every integer. The transport test expects it to be
// accepted as an anchor beat. 2^53 + 1 has no double of its own, so the refused case uses 2^53 +
// 2.
constexpr double two53 = 9007199254740992.0;

// The engine owns the instrument and the pointer only borrows it. Moving the fixture keeps the
// pointer valid, because the instrument itself stays at its place on the heap.
struct Fixture {
    Engine engine;
    RecordingInstrument* instrument;
};

Fixture one_track(std::vector<ScheduledNote> notes, PlaybackAction action = PlaybackAction::play()) {
    EngineRequest request;
    request.initial_action = action;
    request.tracks.push_back(track_with(std::move(notes)));
    auto instrument = std::make_unique<RecordingInstrument>();
    // Taken before the unique_ptr is moved away, after which `instrument` is null.
    RecordingInstrument* raw = instrument.get();
    std::vector<std::unique_ptr<Instrument>> instruments;
    instruments.push_back(std::move(instrument));
    return {build_engine(std::move(request), std::move(instruments)), raw};
}

void apply(Engine& engine, EngineCommand::Value value) { engine.apply_command(EngineCommand{std::move(value)}); }

TEST(EngineCommand, GainsAreClampedAndNonFiniteGainsIgnored) {
    struct Case {
        float gain;
        double expected;
    };
    // Finite gains are limited to 0 to 4, so −1 gives 0 and 7 gives 4. NaN and infinity leave the
    // earlier 0.5 in place; infinity is not clamped to 4.
    const Case cases[] = {{-1.0f, 0.0}, {7.0f, 4.0}, {nanf, 0.5}, {inff, 0.5}, {2.5f, 2.5}};
    for (const Case& c : cases) {
        Fixture f = one_track({});
        // Starting from 0.5, which no clamped case yields, tells an ignored command from one that
        // was applied.
        apply(f.engine, EngineCommand::TrackGain{0.5f, 0});
        apply(f.engine, EngineCommand::MasterGain{0.5f});
        apply(f.engine, EngineCommand::TrackGain{c.gain, 0});
        apply(f.engine, EngineCommand::MasterGain{c.gain});
        apply(f.engine, EngineCommand::TrackGain{1.0f, 9});  // no such track
        // The smoother's target changes at once while its output glides, so no render is needed
        // before this check.
        EXPECT_EQ(f.engine.tracks()[0].gain_smoother.target, c.expected) << c.gain;
        EXPECT_EQ(f.engine.master_gain_smoother().target, c.expected) << c.gain;
    }
}

TEST(EngineCommand, HoldTwiceSendsItsNoteOffsOnce) {
    Fixture f = one_track({note(0, 1000, 60), note(0, 1000, 64)});
    // Both notes last 1000 frames, so after 256 they are still sounding and the hold has two notes
    // to end.
    render_frames(f.engine, 256);
    apply(f.engine, EngineCommand::TrackHold{true, 0});
    // Counted after the first hold. The repeated hold and the hold on missing track 5 must add no
    // call of any kind.
    const auto calls = f.instrument->calls.size();
    EXPECT_EQ(f.instrument->of(Kind::NoteOff).size(), 2u);
    EXPECT_EQ(f.instrument->of(Kind::ReleaseAll).size(), 1u);
    apply(f.engine, EngineCommand::TrackHold{true, 0});
    apply(f.engine, EngineCommand::TrackHold{true, 5});
    EXPECT_EQ(f.instrument->calls.size(), calls);
}

TEST(EngineCommand, LoopRangesPlayAndSeek) {
    Fixture f = one_track({note(0, 1000)}, PlaybackAction::loop_off());
    // A loop whose start equals its end is empty and is not activated.
    apply(f.engine, EngineCommand::Playback{PlaybackAction::loop(500, 500)});
    EXPECT_FALSE(f.engine.loop().active);
    apply(f.engine, EngineCommand::Playback{PlaybackAction::loop(100, 200)});
    EXPECT_TRUE(f.engine.loop().active);
    apply(f.engine, EngineCommand::Playback{PlaybackAction::loop_off()});
    EXPECT_FALSE(f.engine.loop().active);

    // Play keeps position 0: the note at frame 0 starts on the first frame.
    apply(f.engine, EngineCommand::Playback{PlaybackAction::play()});
    EXPECT_EQ(f.engine.position(), 0u);
    render_frames(f.engine, 256);
    ASSERT_EQ(f.instrument->of(Kind::NoteOn).size(), 1u);
    EXPECT_EQ(f.instrument->of(Kind::NoteOn)[0].frame, 0u);

    // A seek into the sounding note releases it at once and never starts it again.
    apply(f.engine, EngineCommand::Playback{PlaybackAction::seek(300)});
    ASSERT_EQ(f.instrument->of(Kind::NoteOff).size(), 1u);
    // The call is expected at 256, the number of frames rendered so far, and not at the new song
    // position 300.
    EXPECT_EQ(f.instrument->of(Kind::NoteOff)[0].frame, 256u);
    EXPECT_EQ(f.engine.position(), 300u);
    // From 300 this runs to 2348, past the note's scheduled end at 1000, so a second note-off
    // would show up here.
    render_frames(f.engine, 2048);
    EXPECT_EQ(f.instrument->of(Kind::NoteOn).size(), 1u);
    EXPECT_EQ(f.instrument->of(Kind::NoteOff).size(), 1u);
}

TEST(EngineCommand, TransportChecksAndRebase) {
    using T = EngineCommand::Transport;
    {
        Fixture f = one_track({});
        apply(f.engine, T{two53, 90.0, false});
        EXPECT_EQ(f.engine.transport().anchor_beat, two53);
        EXPECT_EQ(f.engine.transport().tempo_bpm, 90.0);
        EXPECT_EQ(f.engine.transport().running, 0);
    }
    // One bad field refuses the whole command: {1.0, −5.0, true} has a valid beat, yet the anchor
    // must not move either. The others try a beat above 2^53, a tempo of zero, a tempo above one
    // million and a NaN beat.
    for (const T& refused : {T{two53 + 2.0, std::nullopt, false}, T{std::nullopt, 0.0, false},
                             T{1.0, -5.0, true}, T{std::nullopt, 1000001.0, true},
                             T{std::numeric_limits<double>::quiet_NaN(), std::nullopt, true}}) {
        Fixture f = one_track({});
        // Gives the transport a frame count other than zero, so that a refused command that still
        // rebased would be noticed.
        render_frames(f.engine, 4800);
        const TransportState before = f.engine.transport();
        apply(f.engine, refused);
        EXPECT_EQ(f.engine.transport().frames, before.frames);
        EXPECT_EQ(f.engine.transport().anchor_beat, before.anchor_beat);
        EXPECT_EQ(f.engine.transport().tempo_bpm, before.tempo_bpm);
        EXPECT_EQ(f.engine.transport().running, before.running);
    }
    Fixture f = one_track({});
    render_frames(f.engine, 48000);  // one second at 120 bpm: two beats
    apply(f.engine, T{std::nullopt, 120.0, true});  // same tempo and flag: frames kept
    EXPECT_EQ(f.engine.transport().frames, 48000u);
    apply(f.engine, T{std::nullopt, 60.0, true});
    // A rebase moves the beats played so far into the anchor and restarts the frame count. Two
    // beats at 120 bpm become anchor 2.0 with 0 frames, so the position stays the same and only
    // later frames run at 60 bpm.
    EXPECT_EQ(f.engine.transport().frames, 0u);
    EXPECT_EQ(f.engine.transport().anchor_beat, 2.0);
    EXPECT_EQ(f.engine.transport().tempo_bpm, 60.0);
    apply(f.engine, T{std::nullopt, std::nullopt, false});  // running off rebases too
    EXPECT_EQ(f.engine.transport().running, 0);
    // A field left as nullopt keeps its value, so stopping the transport does not touch the tempo.
    EXPECT_EQ(f.engine.transport().tempo_bpm, 60.0);
}

TEST(EngineCommand, EffectCommandsReachOnlyInstalledChains) {
    Fixture f = one_track({});
    // Before any chain: nothing to reach, nothing happens.
    apply(f.engine, EngineCommand::EffectParameter{1, 2, 0.5, EffectTarget::master_chain()});
    apply(f.engine, EngineCommand::EffectReset{EffectTarget::track_chain(0)});
    // The single parameter belongs to node 1, key 2, and starts at 0.0 with an upper limit of 1.0.
    // The value 7.0 sent below must therefore arrive as 1.0.
    auto chain = std::make_unique<testing::PassThroughChain>(0, std::vector<testing::PassThroughChain::Parameter>{{1, 2, 0.0, 1.0, 0.0}});
    testing::PassThroughChain* master = chain.get();
    ASSERT_TRUE(f.engine.install_master_chain(std::move(chain)));
    apply(f.engine, EngineCommand::EffectParameter{1, 2, 0.5, EffectTarget::track_chain(0)});  // no track chain
    EXPECT_EQ(master->parameters()[0].value, 0.0);
    apply(f.engine, EngineCommand::EffectParameter{1, 2, 7.0, EffectTarget::master_chain()});
    EXPECT_EQ(master->parameters()[0].value, 1.0);
    apply(f.engine, EngineCommand::EffectReset{EffectTarget::master_chain()});
    EXPECT_EQ(master->resets(), 1u);
    // The remaining kinds leave the engine as it was.
    for (EngineCommand::Value v : {EngineCommand::Value{EngineCommand::Nop{}}, {EngineCommand::Midi{0x90, 0}},
                                   {EngineCommand::MpeSetup{0}}, {EngineCommand::InstrumentSettings{{}, 3}}}) {
        apply(f.engine, v);
    }
    // Covers all commands above: the effect commands stay with the chains, MIDI without an
    // attached receiver goes nowhere, and the settings name missing track 3.
    EXPECT_EQ(f.instrument->calls.size(), 0u);
}

TEST(EngineCommand, ExpressionSettingsAreRememberedOnlyWhereTaken) {
    Fixture f = one_track({});
    InstrumentSpec spec;
    spec.model = InstrumentModel::ModularPatch;
    spec.settings = ModularSettingsUpdate{modular::ExpressionUpdate{}};
    apply(f.engine, EngineCommand::InstrumentSettings{spec, 0});
    // The recording fake does not take expression.
    EXPECT_FALSE(f.engine.tracks()[0].has_remembered_expression);
}

// Logs the operations track events reach and sounds `level` while any note is held.
class EventLog final : public Instrument {
public:
    bool accepts_identified_notes() const override { return true; }
    // Only events that carry a note-on raise the count; no event lowers it. After a note-off event
    // the fake therefore goes on sounding, which the expected results of the table below rely on.
    bool handle_event(const PerformanceEvent& event) override {
        log.push_back("event " + std::to_string(static_cast<int>(event.tag())));
        held += event.note_on() != nullptr ? 1 : 0;
        return true;
    }
    void note_on(std::uint8_t key, float, float) override {
        log.push_back("on " + std::to_string(key));
        ++held;
    }
    void note_off(std::uint8_t key) override {
        log.push_back("off " + std::to_string(key));
        // Clears the whole count whatever the key, so a note-off for 64 also silences the note
        // started on key 40.
        held = 0;
    }
    void set_sustain(bool down) override { log.push_back(down ? "pedal down" : "pedal up"); }
    bool handles_sustain() const override { return true; }
    void release_all() override {
        log.emplace_back("release all");
        // With `rings_on` the instrument still reports itself as not silent after a release. The
        // replacement tests need this to have a tail to keep.
        if (!rings_on) held = 0;
    }
    void silence_all() override {
        log.emplace_back("silence all");
        held = 0;
    }
    void update_settings(const InstrumentSpec&) override {}
    void render(std::span<float> left, std::span<float> right) override {
        for (std::size_t i = 0; i < left.size(); ++i) {
            // Adds to the buffer instead of overwriting it, so a track and its old tail can sound
            // together.
            left[i] += held > 0 ? level : 0.0f;
            right[i] += held > 0 ? level : 0.0f;
        }
    }
    bool is_silent() const override { return held == 0; }
    std::uint64_t active_voice_count() const override { return static_cast<std::uint64_t>(held); }
    bool is_note_active(std::uint8_t) const override { return held > 0; }
    void reset() override { held = 0; }

    std::vector<std::string> log;
    int held = 0;
    float level = 0.5f;
    bool rings_on = false;  // a release leaves it sounding, as a long release tail would
};

struct LogFixture {
    Engine engine;
    EventLog* instrument;
};

// The track has no scheduled notes, so what appears in the log comes from the commands or from
// direct calls by the test.
LogFixture logged_track() {
    EngineRequest request;
    request.initial_action = PlaybackAction::play();
    request.tracks.push_back(TrackSpec{});
    auto instrument = std::make_unique<EventLog>();
    EventLog* raw = instrument.get();
    std::vector<std::unique_ptr<Instrument>> instruments;
    instruments.push_back(std::move(instrument));
    return {build_engine(std::move(request), std::move(instruments)), raw};
}

// The last frame of a render of `frames` frames.
float last_frame(Engine& engine, std::size_t frames) {
    std::vector<float> left(frames), right(frames);
    // Renders in blocks of at most 256 frames, the last one shorter if needed: 9600 frames are 37
    // full blocks and one of 128. The engine moves on by that time, and `frames` must not be zero
    // because the last sample is read.
    for (std::size_t done = 0; done < frames; done += 256) {
        const std::size_t n = std::min<std::size_t>(256, frames - done);
        engine.render(std::span(left).subspan(done, n), std::span(right).subspan(done, n));
    }
    return left.back();
}

// Every kind of track event comes by command: the performance events to the instrument's event
// operation, the note events through the admission of note starts, the pedal, release and
// silence; each heard (or no longer heard) in the next render.
TEST(EngineCommand, EveryTrackEventKindComesByRoutedEvent) {
    const PerformanceEvent::NoteOn on{{}, 7, 0.0f, 0.8f, 60};
    struct Row {
        TrackEvent event;
        const char* logged;
        bool sounds;
    };
    // The number in "event N" is the tag of the performance event, 0 to 6 in this order. These
    // rows all expect sound, even the note-offs, because the fake only logs them.
    const Row rows[] = {
        {TrackEvent::of({on}), "event 0", true},
        {TrackEvent::of({PerformanceEvent::NoteOffById{7}}), "event 1", true},
        {TrackEvent::of({PerformanceEvent::Expression{7, {1.0f, 0.0f, 0.0f, 0.0f}}}), "event 2", true},
        {TrackEvent::of({PerformanceEvent::NoteOnExtended{on, {}}}), "event 3", true},
        {TrackEvent::of({PerformanceEvent::NoteRecord{7, {}}}), "event 4", true},
        {TrackEvent::of({PerformanceEvent::NoteOffExtended{1, 2, 7}}), "event 5", true},
        {TrackEvent::of({PerformanceEvent::SustainRelease{2}}), "event 6", true},
        {TrackEvent::note_on(64, 0.0f, 0.8f), "on 64", true},
        {TrackEvent::note_off(64), "off 64", false},
        {TrackEvent::sustain(true), "pedal down", true},
        {TrackEvent::release_all(), "release all", false},
        {TrackEvent::silence_all(), "silence all", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.logged);
        LogFixture f = logged_track();
        // Called on the instrument directly, past the engine, so each row starts from a sounding
        // note. The log is cleared afterwards to leave only the command's own entry.
        f.instrument->note_on(40, 0.0f, 0.8f);  // a note sounding before the event
        f.instrument->log.clear();
        apply(f.engine, EngineCommand::RoutedEvent{r.event, 0});
        ASSERT_EQ(f.instrument->log, std::vector<std::string>{r.logged});
        EXPECT_EQ(last_frame(f.engine, 256) != 0.0f, r.sounds);
        apply(f.engine, EngineCommand::RoutedEvent{r.event, 3});  // no such track
        EXPECT_EQ(f.instrument->log.size(), 1u);
    }
    LogFixture f = logged_track();
    apply(f.engine, EngineCommand::RoutedEvent{TrackEvent::sustain(true), 0});
    // The engine records the pedal on the track as well as passing it to the instrument.
    EXPECT_TRUE(f.engine.tracks()[0].sustain);
}

// A track gain set while a replaced program still rings in an old tail takes the tail along:
// the tail glides to the new gain with the track (measured on the tail alone).
TEST(EngineCommand, TrackGainReachesTheOldTails) {
    for (const float gain : {0.0f, 0.5f}) {
        LogFixture f = logged_track();
        ReplacementMailbox mailbox = ReplacementMailbox::create(4);
        ASSERT_TRUE(f.engine.attach_replacement(77, std::move(mailbox.consumer), 1));
        f.instrument->note_on(60, 0.0f, 0.8f);
        // Must be set before the commit. Otherwise a release would silence the old instrument and
        // there would be no tail to measure.
        f.instrument->rings_on = true;
        EXPECT_EQ(last_frame(f.engine, 256), 0.5f);
        ReplacementMember m;
        // The same identity as given to attach_replacement above; it ties the member to this
        // engine.
        m.engine_identity = 77;
        m.track_index = 0;
        m.instrument = std::make_unique<EventLog>();  // silent: no note
        ReplacementProgram program;
        program.members.push_back(std::move(m));
        mailbox.producer.post(std::move(program));
        ASSERT_TRUE(ReplacementCommit::apply(f.engine).has_value());
        // The old instrument has moved from the track into its first tail slot. The new one plays
        // no note, so all that is heard from here on is the tail.
        ASSERT_TRUE(f.engine.tracks()[0].old_tails[0]);
        apply(f.engine, EngineCommand::TrackGain{gain, 0});
        // The long render lets the glide settle. With gain 0.5 the tail's level of 0.5 ends near
        // 0.25, with gain 0 near silence; the tolerance allows for what is left of the glide.
        EXPECT_NEAR(last_frame(f.engine, 9600), 0.5f * gain, 1e-4f) << gain;
        EXPECT_EQ(f.engine.tracks()[0].old_tails[0].member().fade.target, static_cast<double>(gain));
    }
}

TEST(EngineCommandDeathTest, AMappingOwnerInAnOldTailStopsATrackGain) {
    LogFixture f = logged_track();
    ReplacementMailbox mailbox = ReplacementMailbox::create(4);
    ASSERT_TRUE(f.engine.attach_replacement(77, std::move(mailbox.consumer), 1));
    f.instrument->note_on(60, 0.0f, 0.8f);
    f.instrument->rings_on = true;
    ReplacementMember m;
    m.engine_identity = 77;
    m.instrument = std::make_unique<EventLog>();
    ReplacementProgram program;
    program.members.push_back(std::move(m));
    mailbox.producer.post(std::move(program));
    ASSERT_TRUE(ReplacementCommit::apply(f.engine).has_value());
    // Set by hand after the commit, because the expected message says that such a member never
    // enters a tail. The gain command has to visit the tail to meet the flag.
    f.engine.tracks()[0].old_tails[0].member().mapping_owner = true;
    // The command runs in a child process, so its abort does not end the test program.
    EXPECT_DEATH(apply(f.engine, EngineCommand::TrackGain{0.5f, 0}),
                 "internal error: entered unreachable code: mapping owners never enter old-tail storage");
}

// The receiver's status goes only to an enabled entry of the shared table; the message itself
// is routed either way.
TEST(EngineCommand, AStatusGoesOnlyToAnEnabledEntry) {
    LogFixture f = logged_track();
    ASSERT_TRUE(f.engine.attach_receiver(0, MpeReceiver(15, 0, 1, 0, 0)));
    // A reference into the table the engine shares, so later writes by the engine are seen through
    // it.
    ReceiverStatusEntry& entry = f.engine.shared()->receivers[0];
    entry.enabled = 0;
    // A marker: publishing the receiver's status to this entry would overwrite the 99.
    entry.status.rejected_note_ons = 99;
    apply(f.engine, EngineCommand::Midi{mpe::message(1, 1, 60, 100), 0});
    EXPECT_EQ(f.instrument->log, std::vector<std::string>{"event 0"});
    // The note sounds although the entry is disabled, so only the report is held back, not the
    // event.
    EXPECT_NE(last_frame(f.engine, 256), 0.0f);
    EXPECT_EQ(entry.status.rejected_note_ons, 99u);
    EXPECT_EQ(entry.status.active_notes, 0u);
    apply(f.engine, EngineCommand::MpeSetup{0});
    EXPECT_EQ(entry.status.rejected_note_ons, 99u);
    entry.enabled = 1;
    apply(f.engine, EngineCommand::Midi{mpe::message(1, 2, 64, 100), 0});
    (void)last_frame(f.engine, 256);
    // Once the entry is enabled, the next message and render bring the full status across,
    // replacing the marker.
    EXPECT_EQ(entry.status, f.engine.receiver(0)->status());
    EXPECT_EQ(entry.status.active_notes, 1u);
}

}  // namespace
}  // namespace velmora::synth
