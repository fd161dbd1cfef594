/*
 * Checks how the engine turns scheduled notes into instrument calls at exact frames.
 * RecordingInstrument logs each call with the frame it arrived at, and the tests compare that log,
 * or the lengths of the render calls in it, with values worked out by hand. Logged frames count
 * what the instrument has rendered, so they keep rising where a loop or a seek moves the engine's
 * position. Playback actions, holds and work limits are applied between renders, and the last test
 * drives a NoteSchedule directly without an engine.
 */
#include <gtest/gtest.h>

#include "engine_fakes.hpp"

namespace velmora::synth::test {
namespace {

using Kind = RecordingInstrument::Kind;
using Call = RecordingInstrument::Call;

// The engine owns the instrument, so the raw pointer is valid only as long as the engine beside
// it. Keeping both in one value lets a test unpack them together.
struct Played {
    Engine engine;
    RecordingInstrument* instrument;
};

// Builds a one-track engine around a recording instrument. It starts playing unless another
// initial action is given.
Played play(std::vector<ScheduledNote> notes, PlaybackAction initial = PlaybackAction::play()) {
    auto instrument = std::make_unique<RecordingInstrument>();
    RecordingInstrument* raw = instrument.get();
    EngineRequest request;
    request.initial_action = initial;
    request.tracks.push_back(track_with(std::move(notes)));
    std::vector<std::unique_ptr<Instrument>> list;
    list.push_back(std::move(instrument));
    return {build_engine(std::move(request), std::move(list)), raw};
}

// For a Render entry, value holds the number of frames of that call, so this list shows where the
// engine cut its blocks.
std::vector<std::uint64_t> render_lengths(const RecordingInstrument& i) {
    std::vector<std::uint64_t> out;
    for (const Call& c : i.of(Kind::Render)) out.push_back(c.value);
    return out;
}

TEST(EngineSchedule, SubBlocksEndAtNoteOnsAndNoteOffs) {
    struct Case {
        const char* name;
        std::vector<ScheduledNote> notes;
        std::vector<std::uint64_t> lengths;  // of one 512-frame block
        std::vector<Call> events;
    };
    // A sub-block ends at the next note event or after 256 frames, whichever comes first. The
    // 50-frame note cuts 512 frames at 100, 150 and 406, giving 100, 50, 256 and 106. In the last
    // case the second note on key 60 replaces the pending release at 1000 with one at 10 + 20 =
    // 30.
    const std::vector<Case> cases = {
        {"note-on at 100", {note(100, 1000)}, {100, 256, 156}, {{Kind::NoteOn, 100, 60}}},
        {"50-frame note", {note(100, 50)}, {100, 50, 256, 106}, {{Kind::NoteOn, 100, 60}, {Kind::NoteOff, 150, 60}}},
        {"second note on the key moves its note-off",
         {note(0, 1000), note(10, 20)},
         {10, 20, 256, 226},
         {{Kind::NoteOn, 0, 60}, {Kind::NoteOn, 10, 60}, {Kind::NoteOff, 30, 60}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [engine, instrument] = play(c.notes);
        render_frames(engine, 512);
        EXPECT_EQ(render_lengths(*instrument), c.lengths);
        std::vector<Call> events;
        for (const Call& call : instrument->calls) {
            // Render entries are dropped because the lengths were compared above; what remains is
            // the order and frame of the note events.
            if (call.kind != Kind::Render) events.push_back(call);
        }
        EXPECT_EQ(events, c.events);
        // Each key gets one note-off in all: the first note of the pair gets none of its own.
        render_frames(engine, 2048);
        EXPECT_EQ(instrument->of(Kind::NoteOff).size(), 1u);
        EXPECT_EQ(engine.position(), 2560u);
    }
}

TEST(EngineSchedule, LoopWrapsAtItsEndWithNoteOffsAndStartsTheNotesAgain) {
    // The first note is longer than the loop and has to be cut at each wrap. The second one starts
    // and ends inside it.
    auto [engine, instrument] = play({note(1000, 5000, 60), note(1500, 100, 62)});
    engine.apply_playback(PlaybackAction::loop(1000, 2000));
    render_frames(engine, 4100, 512);

    // In the instrument's frames the loop end falls at 2000, 3000 and 4000.
    for (const Call& c : instrument->of(Kind::Render)) {
        // No render call may straddle a wrap, otherwise the notes at the loop start would begin
        // late within that call.
        for (std::uint64_t wrap : {2000u, 3000u, 4000u}) EXPECT_FALSE(c.frame < wrap && c.frame + c.value > wrap);
    }
    std::vector<Call> events;
    for (const Call& call : instrument->calls) {
        if (call.kind != Kind::Render) events.push_back(call);
    }
    std::vector<Call> expected = {{Kind::NoteOn, 1000, 60}, {Kind::NoteOn, 1500, 62}, {Kind::NoteOff, 1600, 62}};
    // At each wrap the held key gets its note-off before the new note-on at the same frame. The
    // other order would silence the note just started.
    for (std::uint64_t lap : {2000u, 3000u, 4000u}) {
        expected.push_back({Kind::NoteOff, lap, 60});
        expected.push_back({Kind::NoteOn, lap, 60});
        // Only 100 frames follow the wrap at 4000, so the second note, 500 frames into the lap, is
        // not reached again.
        if (lap < 4000) {
            expected.push_back({Kind::NoteOn, lap + 500, 62});
            expected.push_back({Kind::NoteOff, lap + 600, 62});
        }
    }
    EXPECT_EQ(events, expected);
    // 4100 frames less three laps of 1000 leave the position at 1100.
    EXPECT_EQ(engine.position(), 1100u);
}

TEST(EngineSchedule, LoopEndAtOrBelowThePositionNeverWraps) {
    for (std::uint64_t start : {2000u, 3000u}) {
        SCOPED_TRACE(start);
        // Seeking as the initial action places the position at the loop end, 2000, or beyond it,
        // 3000, before the loop is set and playback starts.
        auto [engine, instrument] = play({note(1000, 10)}, PlaybackAction::seek(start));
        engine.apply_playback(PlaybackAction::loop(1000, 2000));
        engine.apply_playback(PlaybackAction::play());
        ASSERT_TRUE(engine.loop().active);
        render_frames(engine, 2048);
        EXPECT_EQ(engine.position(), start + 2048);
        EXPECT_TRUE(instrument->of(Kind::NoteOn).empty());
        // Eight full sub-blocks show that the loop end, though the loop is active, does not cut
        // the render either.
        EXPECT_EQ(render_lengths(*instrument), std::vector<std::uint64_t>(8, 256));
    }
}

TEST(EngineSchedule, StoppedEngineRendersWholeSubBlocksAndOnlyTheClockMoves) {
    for (bool running : {true, false}) {
        SCOPED_TRACE(running);
        auto instrument = std::make_unique<RecordingInstrument>();
        RecordingInstrument* raw = instrument.get();
        EngineRequest request;
        // No start beat or tempo is given; only the running flag differs between the two passes.
        // The request also sets no playback action, so the engine stays stopped.
        request.transport = TransportSpec{std::nullopt, std::nullopt, running};
        request.tracks.push_back(track_with({note(0, 10), note(100, 10)}));
        std::vector<std::unique_ptr<Instrument>> list;
        list.push_back(std::move(instrument));
        Engine engine = build_engine(std::move(request), std::move(list));
        render_frames(engine, 512);
        // The notes at 0 and 100 neither sound nor split the block while playback is stopped.
        EXPECT_EQ(render_lengths(*raw), (std::vector<std::uint64_t>{256, 256}));
        EXPECT_TRUE(raw->of(Kind::NoteOn).empty());
        EXPECT_EQ(engine.position(), 0u);
        EXPECT_EQ(engine.transport().frames, running ? uint128{512} : uint128{0});
        // The instrument sees the clock as it stood before each sub-block.
        EXPECT_EQ(raw->transport.frames, running ? uint128{256} : uint128{0});
    }
}

TEST(EngineSchedule, VoiceLimitRefusesTheNinthVoice) {
    std::vector<ScheduledNote> notes;
    // Eight notes on keys 60 to 67 fill the limit at frame 0 and last past the 512 rendered
    // frames, so no voice is free when the ninth arrives at frame 10.
    for (std::uint8_t k = 0; k < 8; ++k) notes.push_back(note(0, 1000, static_cast<std::uint8_t>(60 + k)));
    notes.push_back(note(10, 100, 80));
    EngineRequest request;
    request.initial_action = PlaybackAction::play();
    request.voice_limit = 8;
    request.tracks.push_back(track_with(notes));
    auto instrument = std::make_unique<RecordingInstrument>();
    RecordingInstrument* raw = instrument.get();
    std::vector<std::unique_ptr<Instrument>> list;
    list.push_back(std::move(instrument));
    Engine engine = build_engine(std::move(request), std::move(list));

    render_frames(engine, 512);
    EXPECT_EQ(raw->of(Kind::NoteOn).size(), 8u);
    EXPECT_FALSE(raw->is_note_active(80));
    EXPECT_EQ(engine.rejected_note_ons(), 1u);
    // A refusal by the voice limit raises the total only. The work counter stays at 0.
    EXPECT_EQ(engine.rejected_for_work(), 0u);
    EXPECT_EQ(engine.shared()->counters.rejected_note_ons, 1u);
    EXPECT_EQ(engine.shared()->counters.active_voices, 8u);
    // The refused note's release slot still sends its harmless note-off.
    EXPECT_EQ(raw->of(Kind::NoteOff), (std::vector<Call>{{Kind::NoteOff, 110, 80}}));
}

TEST(EngineSchedule, WorkLimitsRefuseThroughTheSecondCounterToo) {
    // Adds a work profile of 10 units per voice to a recording instrument. Notes, rendering and
    // the voice queries go to the inner one, so the engine's view of active voices follows the
    // notes it really sent.
    struct Modelled final : Instrument {
        RecordingInstrument inner;
        std::optional<WorkProfile> work_profile() const override {
            WorkProfile p;
            p.components[0] = 10;
            return p;
        }
        void note_on(std::uint8_t k, float d, float v) override { inner.note_on(k, d, v); }
        void note_off(std::uint8_t k) override { inner.note_off(k); }
        void release_all() override { inner.release_all(); }
        void silence_all() override {}
        void update_settings(const InstrumentSpec&) override {}
        void render(std::span<float> l, std::span<float> r) override { inner.render(l, r); }
        bool is_silent() const override { return inner.is_silent(); }
        std::uint64_t active_voice_count() const override { return inner.active_voice_count(); }
        bool is_note_active(std::uint8_t k) const override { return inner.is_note_active(k); }
        void reset() override {}
    };
    EngineRequest request;
    request.initial_action = PlaybackAction::play();
    request.tracks.push_back(track_with({note(0, 100, 60), note(0, 100, 61), note(0, 100, 62)}));
    std::vector<std::unique_ptr<Instrument>> list;
    list.push_back(std::make_unique<Modelled>());
    Engine engine = build_engine(std::move(request), std::move(list));
    WorkLimits limits;
    limits.ceilings[0] = 20;  // two voices of 10
    // Must precede the first render, since all three notes start at frame 0. Two voices cost 20,
    // which equals the ceiling and is allowed; a third would make 30 and is refused.
    engine.set_work_limits(limits);

    render_frames(engine, 64);
    EXPECT_EQ(engine.rejected_note_ons(), 1u);
    // One refused note raises both counters, so the work count is a part of the total and the two
    // must not be added together.
    EXPECT_EQ(engine.rejected_for_work(), 1u);
    ASSERT_TRUE(engine.shared()->counters.work);
    EXPECT_EQ(engine.shared()->counters.work->components[0], 20u);
    EXPECT_EQ(engine.work_estimate(), engine.shared()->counters.work);
}

TEST(EngineSchedule, HoldReleasesAtOnceAndSkipsTheNotesItCovered) {
    auto [engine, instrument] = play({note(0, 1000, 60), note(300, 100, 62), note(600, 100, 64), note(1000, 10, 65)});
    render_frames(engine, 256);
    engine.set_track_hold(0, true);
    EXPECT_EQ(instrument->calls.back(), (Call{Kind::ReleaseAll, 256, 0}));
    // The scheduled note-off of the sounding key comes first and the general release after it,
    // both at frame 256, without waiting for another render.
    EXPECT_EQ(instrument->calls[instrument->calls.size() - 2], (Call{Kind::NoteOff, 256, 60}));
    const std::size_t logged = instrument->calls.size();
    engine.set_track_hold(0, true);  // unchanged: nothing sent
    EXPECT_EQ(instrument->calls.size(), logged);

    render_frames(engine, 512);  // 256 .. 768, the notes at 300 and 600 pass by
    // Three full sub-blocks: the covered notes at 300 and 600 do not split the render while the
    // track is held.
    EXPECT_EQ(render_lengths(*instrument), (std::vector<std::uint64_t>{256, 256, 256}));
    engine.set_track_hold(0, false);
    render_frames(engine, 512);  // 768 .. 1280

    std::vector<Call> ons = instrument->of(Kind::NoteOn);
    // Lifting the hold at 768 does not catch up on missed notes. The next note to sound is the one
    // at 1000, which proves that the schedule moved on during the hold.
    EXPECT_EQ(ons, (std::vector<Call>{{Kind::NoteOn, 0, 60}, {Kind::NoteOn, 1000, 65}}));
    EXPECT_EQ(instrument->of(Kind::NoteOff).back(), (Call{Kind::NoteOff, 1010, 65}));
}

TEST(EngineSchedule, StopAndSeekSendTheScheduledNoteOffs) {
    auto [engine, instrument] = play({note(0, 1000, 60)});
    render_frames(engine, 100);
    engine.apply_playback(PlaybackAction::seek(300));
    // The note-off is logged at the instrument's own frame 100, not at the seek target 300.
    EXPECT_EQ(instrument->calls.back(), (Call{Kind::NoteOff, 100, 60}));
    render_frames(engine, 800);
    EXPECT_EQ(instrument->of(Kind::NoteOn).size(), 1u);  // its start lies before 300
    EXPECT_EQ(engine.position(), 1100u);
    engine.apply_playback(PlaybackAction::stop());
    EXPECT_FALSE(engine.playing());
}

TEST(NoteScheduleSeek, FindsTheFirstNoteAtOrAfterTheFrameAndEmptiesTheSlots) {
    NoteSchedule schedule({note(0, 50), note(100, 50, 61), note(100, 50, 62), note(200, 5)}, 205);
    RecordingInstrument sink;
    schedule.sweep(0, sink);
    // The sweep at frame 0 started the first note, leaving one release to come. The first seek
    // below has to discard it.
    EXPECT_EQ(schedule.pending_releases(), 1u);
    // Pairs of frame and expected cursor, the index of the first note starting at that frame or
    // later. Frame 100 gives 1, the earlier of the two notes starting there; 101 to 200 would give
    // 3, and 201 is past the last start and gives 4, the note count.
    const std::pair<std::uint64_t, std::size_t> cases[] = {{0, 0}, {1, 1}, {100, 1}, {150, 3}, {200, 3}, {201, 4}};
    for (auto [frame, cursor] : cases) {
        schedule.seek(frame);
        EXPECT_EQ(schedule.cursor(), cursor) << frame;
        EXPECT_EQ(schedule.pending_releases(), 0u);
    }
    // Seeking a schedule drops its pending releases without sending them. Whoever calls it must
    // first send the note-offs for the keys that are still down.
    EXPECT_EQ(sink.of(Kind::NoteOff).size(), 0u);
    // After the last seek no notes remain and no release is pending, so there is no next event.
    EXPECT_EQ(schedule.next_event_after(201), std::nullopt);
}

}  // namespace
}  // namespace velmora::synth::test
