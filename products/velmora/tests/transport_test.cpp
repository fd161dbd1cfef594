/*
 * Sends commands to a Transport built on fakes and checks its state, and in many tests also what
 * its players were told. A command may start background work; each settle() carries that work on
 * by a stage, so a sound that is not rendered yet takes two calls, one for the render and one for
 * the player. A script logs the seeks and states a player receives, and tests write a position, an
 * end or an error into it for the next poll() to find. Time is rig.now, moved by hand, so the hold
 * after a seek can be tested to the millisecond.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "transport_fakes.hpp"

namespace velmora::app {
namespace {

using test::TransportRig;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A document of one note lasting about `seconds`.
engine::Session notes_session(double seconds) {
    project::Project p = project::Project::create("Take");
    // Read before p is moved into the session. Scaling one step of 960 ticks is right while the
    // tempo does not change: if that step lasts 0.5 s, 20 s comes to about 38400 ticks. The cast
    // in the next step drops the fraction, so tests ask end_seconds() for the real length.
    const double per_tick = p.clock.seconds_at_tick(960) / 960.0;
    engine::Session session(std::move(p), {});
    const auto end = static_cast<std::uint64_t>(seconds / per_tick);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_TRUE(session.apply_edit(engine::edit::AddNote{60, 0, end}));
    return session;
}

engine::Session empty_session() { return engine::Session(project::Project::create("Empty"), {}); }

// A transport on a 20 s document whose live player is running (playhead at 0, not playing).
struct LiveRig : TransportRig {
    // Play has to come before the first settle(): a render that finishes while nothing plays
    // starts no player. Pause at the end keeps the player, where Stop would let it go. Tests
    // therefore begin with one render, one player and one logged seek to 0.
    LiveRig() : session(notes_session(20.0)) {
        transport->reset(session, project::Patch::Acoustic);
        apply(cmd::Play{});
        settle();  // render
        settle();  // player
        apply(cmd::Pause{});
    }
    void apply(const WorkspaceCommand& c) { transport->apply_command(c, session); }
    double d() const { return session.project().end_seconds(); }
    engine::Session session;
};

TEST(Transport, PlayWithoutSourcesRendersAndThenStartsThePlayer) {
    TransportRig rig;
    engine::Session session = notes_session(4.0);
    rig.transport->reset(session, project::Patch::Acoustic);
    EXPECT_TRUE(rig.transport->rendering());
    rig.transport->apply_command(cmd::Play{}, session);
    EXPECT_TRUE(rig.transport->playing());
    EXPECT_FALSE(rig.transport->starting_player());  // waits for the sound

    // Taking the finished render is what starts the player job, so the player itself can only
    // arrive with the next settle().
    EXPECT_EQ(rig.settle(), std::nullopt);
    EXPECT_EQ(rig.renders, 1);
    EXPECT_TRUE(rig.transport->has_sources());
    EXPECT_TRUE(rig.transport->starting_player());
    EXPECT_FALSE(rig.transport->has_live_player());

    EXPECT_EQ(rig.settle(), std::nullopt);
    ASSERT_TRUE(rig.transport->has_live_player());
    const auto script = rig.last_script();
    // The player is placed once, at the playhead, and its last state says playing; both are needed
    // for it to sound from the right place.
    ASSERT_EQ(script->seeks.size(), 1u);
    EXPECT_EQ(script->seeks[0], 0.0);
    ASSERT_FALSE(script->applied.empty());
    EXPECT_TRUE(script->applied.back().playing);
    // The opening seek of a new player counts like a seek by the user, so the playhead is held for
    // a moment after it. Tests that need the player's own position first move the clock on.
    EXPECT_EQ(rig.transport->last_seek(), rig.now);
}

// With nothing to sound, reset starts no render. PlayFrom also carries a position, so the playhead
// is checked to show that 1.0 was not kept from a command that did nothing.
TEST(Transport, PlayOnAnEmptyDocumentDoesNothing) {
    TransportRig rig;
    engine::Session session = empty_session();
    rig.transport->reset(session, project::Patch::Acoustic);
    EXPECT_FALSE(rig.transport->rendering());
    rig.transport->apply_command(cmd::PlayFrom{1.0}, session);
    EXPECT_FALSE(rig.transport->playing());
    EXPECT_EQ(rig.transport->playhead(), 0.0);
}

// The loop and its marks are separate values. Marks can move while the loop is off, and they are
// what ToggleLoop turns into a loop; a case with no loop therefore still expects two marks, 0 and
// the document's end by default.
struct LoopCase {
    const char* name;
    std::vector<WorkspaceCommand> commands;
    std::optional<std::pair<double, double>> loop;
    double mark_start;
    double mark_end;  // NaN: the document's end
};

TEST(Transport, LoopMarks) {
    // A mark set too close to the other pushes it 0.075 s away: start 5.0 against end 5.02 moves
    // the end to 5.075. End 0.05 would push the start to -0.025, which is held at 0, so only 0.05
    // s remains between them. A range is treated differently: one of 0.005 s is refused whole and
    // leaves loop and marks as they were.
    const std::vector<LoopCase> cases{
        {"range switches the loop on", {cmd::SetLoopRange{2.0, 5.0}}, std::pair{2.0, 5.0}, 2.0, 5.0},
        {"reversed range is swapped", {cmd::SetLoopRange{5.0, 2.0}}, std::pair{2.0, 5.0}, 2.0, 5.0},
        {"too short a range is refused", {cmd::SetLoopRange{2.0, 2.005}}, std::nullopt, 0.0, nan},
        {"NaN range is refused", {cmd::SetLoopRange{nan, 2.0}}, std::nullopt, 0.0, nan},
        {"range is clamped to the document", {cmd::SetLoopRange{-3.0, 99.0}}, std::pair{0.0, nan}, 0.0, nan},
        {"start pushes a near end mark", {cmd::SetLoopEnd{5.02}, cmd::SetLoopStart{5.0}}, std::nullopt, 5.0, 5.075},
        {"end before the start mark", {cmd::SetLoopStart{1.0}, cmd::SetLoopEnd{0.05}}, std::nullopt, 0.0, 0.05},
        {"marks move an active loop", {cmd::SetLoopRange{2.0, 5.0}, cmd::SetLoopEnd{8.0}}, std::pair{2.0, 8.0}, 2.0,
         8.0},
        {"toggle uses the marks", {cmd::SetLoopStart{3.0}, cmd::SetLoopEnd{4.0}, cmd::ToggleLoop{}},
         std::pair{3.0, 4.0}, 3.0, 4.0},
        {"toggle twice is off, marks kept", {cmd::SetLoopRange{2.0, 5.0}, cmd::ToggleLoop{}}, std::nullopt, 2.0, 5.0},
        {"clear resets the marks", {cmd::SetLoopRange{2.0, 5.0}, cmd::ClearLoop{}}, std::nullopt, 0.0, nan},
    };
    for (const LoopCase& c : cases) {
        // A fresh transport for each case, since marks and loop would otherwise carry over into
        // the next.
        TransportRig rig;
        engine::Session session = notes_session(20.0);
        rig.transport->reset(session, project::Patch::Acoustic);
        const double d = session.project().end_seconds();
        for (const auto& command : c.commands) rig.transport->apply_command(command, session);
        const auto fill = [d](double v) { return std::isnan(v) ? d : v; };
        std::optional<std::pair<double, double>> want;
        if (c.loop) want = std::pair{fill(c.loop->first), fill(c.loop->second)};
        // Compared exactly, unlike the marks: a range clamped at 99.0 has to end on the very value
        // of end_seconds().
        EXPECT_EQ(rig.transport->loop(), want) << c.name;
        EXPECT_DOUBLE_EQ(*rig.transport->loop_start(), fill(c.mark_start)) << c.name;
        EXPECT_DOUBLE_EQ(*rig.transport->loop_end(), fill(c.mark_end)) << c.name;
    }
}

TEST(Transport, ToggleLoopNeedsALongerDocument) {
    TransportRig rig;
    project::Project p = project::Project::create("Blip");
    // Gives the document a length of one tick without a note, so it is not empty but is too short
    // to loop.
    p.end_tick = 1;
    engine::Session session(std::move(p), {});
    // Guards the premise. If one tick ever lasted longer than the shortest loop, the refusal below
    // would no longer be what is tested.
    ASSERT_LE(session.project().end_seconds(), Transport::min_loop_s);
    rig.transport->reset(session, project::Patch::Acoustic);
    rig.transport->apply_command(cmd::ToggleLoop{}, session);
    EXPECT_EQ(rig.transport->loop(), std::nullopt);
}

// The expected start applies twice, to the transport's playhead and to the last seek the player
// received.
struct PlayStartCase {
    const char* name;
    std::optional<std::pair<double, double>> loop;
    double playhead;  // NaN: the document's end
    double start;
};

TEST(Transport, PlayStartsInsideTheLoopOrFromTheTop) {
    // The loop counts as half open: with 10 to 12, a playhead at 11.0 stays but one at 12.0 goes
    // back to 10.0, since the loop's end is already outside. Without a loop only the document's
    // end sends Play back to 0.
    const std::vector<PlayStartCase> cases{
        {"at the end restarts from 0", std::nullopt, nan, 0.0},
        {"at the end restarts from the loop", std::pair{10.0, 12.0}, nan, 10.0},
        {"past the loop starts at its start", std::pair{10.0, 12.0}, 15.0, 10.0},
        {"before the loop starts at its start", std::pair{10.0, 12.0}, 3.0, 10.0},
        {"at the loop's end starts at its start", std::pair{10.0, 12.0}, 12.0, 10.0},
        {"inside the loop stays", std::pair{10.0, 12.0}, 11.0, 11.0},
        {"no loop stays", std::nullopt, 7.0, 7.0},
    };
    for (const PlayStartCase& c : cases) {
        LiveRig rig;
        if (c.loop) rig.apply(cmd::SetLoopRange{c.loop->first, c.loop->second});
        rig.apply(cmd::Seek{std::isnan(c.playhead) ? rig.d() : c.playhead});
        rig.apply(cmd::Play{});
        EXPECT_DOUBLE_EQ(rig.transport->playhead(), c.start) << c.name;
        // The log also holds the opening seek to 0 and the Seek above, hence back(). Where the
        // playhead stays put, the last entry may be that Seek's own.
        EXPECT_DOUBLE_EQ(rig.last_script()->seeks.back(), c.start) << c.name;
        EXPECT_TRUE(rig.transport->playing()) << c.name;
    }
}

TEST(Transport, StopReturnsToTheLoopStartOrZero) {
    LiveRig rig;
    rig.apply(cmd::PlayFrom{6.0});
    rig.apply(cmd::Stop{});
    EXPECT_FALSE(rig.transport->playing());
    EXPECT_EQ(rig.transport->playhead(), 0.0);
    // Stop lets the player go, but its script can still be read. The last state it was given must
    // say not playing, or it would sound on until it is destroyed.
    EXPECT_FALSE(rig.last_script()->applied.back().playing);
    rig.apply(cmd::SetLoopRange{4.0, 8.0});
    // No player is live after the Stop, so this only starts a job that is not settled here. The
    // return to 4.0 depends on the loop alone.
    rig.apply(cmd::PlayFrom{6.0});
    rig.apply(cmd::Stop{});
    EXPECT_EQ(rig.transport->playhead(), 4.0);
}

TEST(Transport, StopLetsThePlayerGoAndPauseKeepsIt) {
    LiveRig rig;
    rig.apply(cmd::Play{});
    rig.apply(cmd::Pause{});
    EXPECT_TRUE(rig.transport->has_live_player());
    EXPECT_EQ(rig.retirements, 0);
    rig.apply(cmd::PlayFrom{3.0});
    rig.apply(cmd::Stop{});
    EXPECT_FALSE(rig.transport->has_live_player());
    EXPECT_EQ(rig.retirements, 1);
    EXPECT_EQ(rig.transport->playhead(), 0.0);
    // Play starts a new player on the sound already rendered.
    rig.apply(cmd::Play{});
    EXPECT_TRUE(rig.transport->starting_player());
    // One settle() is enough, because the rendered sound outlives Stop and only the player is made
    // again. The render count of 1 below confirms it.
    EXPECT_EQ(rig.settle(), std::nullopt);
    EXPECT_TRUE(rig.transport->has_live_player());
    EXPECT_EQ(rig.renders, 1);
}

struct MixCase {
    const char* name;
    std::vector<WorkspaceCommand> commands;
    std::uint8_t solo;
    std::array<bool, 5> muted;
};

TEST(Transport, SoloAndMuteRules) {
    // The default mix: channels 0, 1 and 2 muted.
    const std::array<bool, 5> start{true, true, true, false, false};
    // A solo clears the mute of its own channel and leaves the other flags alone, so from the
    // default mix solo 2 gives true, true, false, false, false. Ending or moving the solo does not
    // put that mute back: after solo 2 and then solo 0, both 0 and 2 are unmuted. Muting the
    // soloed channel or unmuting another ends the solo, while muting another keeps it.
    const std::vector<MixCase> cases{
        {"solo unmutes", {cmd::ToggleSolo{2}}, 2, {true, true, false, false, false}},
        {"muting the soloed channel clears the solo", {cmd::ToggleSolo{2}, cmd::ToggleMute{2}}, channel::no_solo, start},
        {"unmuting another clears the solo", {cmd::ToggleSolo{2}, cmd::ToggleMute{1}}, channel::no_solo,
         {true, false, false, false, false}},
        {"muting another keeps the solo", {cmd::ToggleSolo{2}, cmd::ToggleMute{3}}, 2, {true, true, false, true, false}},
        {"solo twice is none", {cmd::ToggleSolo{2}, cmd::ToggleSolo{2}}, channel::no_solo,
         {true, true, false, false, false}},
        {"solo moves", {cmd::ToggleSolo{2}, cmd::ToggleSolo{0}}, 0, {false, true, false, false, false}},
        {"channels past 4 are ignored", {cmd::ToggleSolo{5}, cmd::ToggleMute{9}, cmd::ToggleMute{255}},
         channel::no_solo, start},
    };
    for (const MixCase& c : cases) {
        // A live player is needed, as the last check reads the mix that reached it and not just
        // the transport's own copy.
        LiveRig rig;
        for (const auto& command : c.commands) rig.apply(command);
        EXPECT_EQ(rig.transport->state().solo, c.solo) << c.name;
        EXPECT_EQ(rig.transport->state().muted, c.muted) << c.name;
        // Every command reaches the player whole.
        EXPECT_EQ(rig.last_script()->applied.back().muted, c.muted) << c.name;
    }
}

// The silence of a solo is worked out in effective_gain and not stored as mutes. With channel 1
// soloed the click has gain 0 until the metronome is on, then 0.7 although it is not the soloed
// channel; Score stays at 0 throughout.
TEST(Transport, ClickSoundsUnderASoloWithTheMetronome) {
    LiveRig rig;
    rig.apply(cmd::ToggleSolo{1});
    EXPECT_EQ(device::MixerState::effective_gain(rig.transport->state(), device::MixerChannel::Click), 0.0f);
    rig.apply(cmd::ToggleMetronome{});
    EXPECT_FLOAT_EQ(device::MixerState::effective_gain(rig.transport->state(), device::MixerChannel::Click), 0.7f);
    EXPECT_EQ(device::MixerState::effective_gain(rig.transport->state(), device::MixerChannel::Score), 0.0f);
}

TEST(Transport, GainsAndRateRejectWhatTheAudioSideCannotTake) {
    constexpr float fnan = std::numeric_limits<float>::quiet_NaN();
    constexpr float finf = std::numeric_limits<float>::infinity();
    LiveRig rig;
    // A copy, so the comparison is with the values from before the commands.
    const device::TransportState before = rig.transport->state();
    // Values that are not finite must be refused, not clamped: comparisons with NaN are false, so
    // std::clamp would pass it through. A channel of 5 is refused too, as there are five channels,
    // 0 to 4.
    for (const WorkspaceCommand& c : std::vector<WorkspaceCommand>{
             cmd::SetChannelGain{fnan, 1}, cmd::SetChannelGain{finf, 1}, cmd::SetChannelGain{0.5f, 5},
             cmd::SetMasterGain{fnan}, cmd::SetMasterGain{-finf}, cmd::SetRate{nan},
             cmd::SetRate{std::numeric_limits<double>::infinity()}})
        rig.apply(c);
    EXPECT_EQ(rig.transport->state().gains, before.gains);
    EXPECT_EQ(rig.transport->state().master_gain, before.master_gain);
    EXPECT_EQ(rig.transport->state().speed, before.speed);

    // The gain comes first and the channel second. Finite values are clamped to 0 to 1.5 and not
    // refused: 3.0 and 9.0 become 1.5, and -1.0 becomes 0. A rate of 0.7 is taken as it is.
    rig.apply(cmd::SetChannelGain{3.0f, 2});
    rig.apply(cmd::SetChannelGain{-1.0f, 4});
    rig.apply(cmd::SetMasterGain{9.0f});
    rig.apply(cmd::SetRate{0.7});
    EXPECT_EQ(rig.transport->state().gains[2], 1.5f);
    EXPECT_EQ(rig.transport->state().gains[4], 0.0f);
    EXPECT_EQ(rig.transport->state().master_gain, 1.5f);
    EXPECT_EQ(rig.transport->state().speed, 0.7);
}

TEST(Transport, SeekWhileStoppedAndWhilePlayingHoldsThePlayhead) {
    LiveRig rig;
    const auto script = rig.last_script();
    // Runs out the hold left by the player's opening seek; the poll that notices it clears
    // last_seek.
    rig.now += 1.0;
    ASSERT_EQ(rig.transport->poll(), std::nullopt);
    EXPECT_EQ(rig.transport->last_seek(), std::nullopt);

    rig.apply(cmd::Seek{3.0});  // stopped: the player follows at once
    EXPECT_EQ(script->seeks.back(), 3.0);
    EXPECT_EQ(rig.transport->playhead(), 3.0);
    EXPECT_EQ(rig.transport->last_seek(), rig.now);

    rig.apply(cmd::Play{});
    // Lets the hold of the seek to 3.0 pass as well, so that the times measured below belong to
    // the seek to 5.0 alone.
    rig.now += 1.0;
    rig.transport->poll();
    rig.apply(cmd::Seek{5.0});
    const double sought = rig.now;
    // 48000 frames are 1.0 s here. Without the hold, the playhead would jump from 5.0 back to 1.0
    // until the player had caught up.
    script->snapshot.current_frame = 48000;  // the player still reports the old place
    for (const double later : {0.0, 0.05, 0.085}) {
        rig.now = sought + later;
        rig.transport->poll();
        EXPECT_EQ(rig.transport->playhead(), 5.0) << later;
    }
    // The hold still covers 85 ms and is over at 86 ms. From then on the player's report counts
    // again, even though it names a place other than the one sought.
    rig.now = sought + 0.086;
    rig.transport->poll();
    EXPECT_EQ(rig.transport->playhead(), 1.0);
    EXPECT_EQ(rig.transport->last_seek(), std::nullopt);

    script->snapshot.ended = true;  // the end stops playback
    rig.transport->poll();
    EXPECT_FALSE(rig.transport->playing());
}

TEST(Transport, NewPlayerTakesTheOldPlayersPositionAfterAPatchChange) {
    LiveRig rig;
    rig.apply(cmd::Play{});
    // Moves past the opening seek's hold. Otherwise the poll below would keep the playhead at 0
    // and not read frame 96000, which is 2.0 s.
    rig.now += 1.0;
    rig.last_script()->snapshot.current_frame = 48000 * 2;
    rig.transport->poll();
    rig.transport->set_sound(rig.session, project::Patch::Electric);
    EXPECT_TRUE(rig.transport->rendering());
    rig.settle();  // render: playing, so a new player is started
    rig.settle();  // new player
    // The first player was made by LiveRig, the second by the patch change. The old one is retired
    // by the time the new one is in place.
    EXPECT_EQ(rig.counts->created, 2);
    EXPECT_EQ(rig.last_script()->seeks.back(), 2.0);
    EXPECT_EQ(rig.transport->playhead(), 2.0);
    EXPECT_EQ(rig.retirements, 1);
}

TEST(Transport, PatchChangeWhileStoppedRetiresThePlayerAndPlayWaitsForTheRender) {
    LiveRig rig;
    rig.transport->set_sound(rig.session, project::Patch::Electric);
    // With nothing playing, the finished render starts no player. The live one still carries the
    // previous patch, so it is retired and a later Play cannot use it.
    rig.settle();
    EXPECT_FALSE(rig.transport->has_live_player());
    EXPECT_EQ(rig.retirements, 1);
    rig.transport->set_sound(rig.session, project::Patch::Acoustic);
    rig.apply(cmd::Play{});
    EXPECT_TRUE(rig.transport->has_sources());  // the old sound, not played
    // A render is under way, so Play has to wait even though sources exist. Starting now would
    // sound the Electric clips under an Acoustic setting.
    EXPECT_FALSE(rig.transport->starting_player());
    rig.settle();  // render
    EXPECT_TRUE(rig.transport->starting_player());
    rig.settle();
    EXPECT_TRUE(rig.transport->has_live_player());
}

TEST(Transport, FailuresStopPlaybackAndComeBackAsText) {
    {
        TransportRig rig;
        rig.render_error = engine::EngineError{engine::ErrorKind::Internal, "No sound font."};
        engine::Session session = notes_session(4.0);
        rig.transport->reset(session, project::Patch::Acoustic);
        rig.transport->apply_command(cmd::Play{}, session);
        // The error comes back from settle() with kind and text unchanged, and both the wish to
        // play and the render are over, so the transport does not wait for a sound that will not
        // come.
        EXPECT_EQ(rig.settle(), rig.render_error);
        EXPECT_FALSE(rig.transport->playing());
        EXPECT_FALSE(rig.transport->rendering());
    }
    {
        LiveRig rig;
        rig.apply(cmd::Play{});
        rig.last_script()->error = "The output device is gone.";
        // The player reports only text; the transport adds the kind Io. A player whose output
        // failed is of no more use, so it is let go here, unlike after a Pause.
        EXPECT_EQ(rig.transport->poll(), (engine::EngineError{engine::ErrorKind::Io, "The output device is gone."}));
        EXPECT_FALSE(rig.transport->playing());
        EXPECT_FALSE(rig.transport->has_live_player());
    }
    {
        LiveRig rig;
        rig.apply(cmd::Play{});
        rig.audition_error = engine::EngineError{engine::ErrorKind::Internal, "No instrument."};
        rig.transport->spawn_preview_job(60, 100, project::Patch::Acoustic);
        EXPECT_EQ(rig.settle(), rig.audition_error);
        EXPECT_TRUE(rig.transport->playing());  // an audition leaves playback alone
    }
}

TEST(Transport, AuditionPlaysUntilItsEnd) {
    LiveRig rig;
    rig.apply(cmd::SetMasterGain{0.5f});
    rig.transport->spawn_preview_job(60, 100, project::Patch::Acoustic);
    rig.settle();
    ASSERT_TRUE(rig.transport->has_preview_player());
    const auto script = rig.last_script();
    // The newest script belongs to the audition's player. It gets a single state that says playing
    // although the transport itself is paused, and takes over the master gain of 0.5.
    ASSERT_EQ(script->applied.size(), 1u);
    EXPECT_TRUE(script->applied[0].playing);
    EXPECT_EQ(script->applied[0].master_gain, 0.5f);
    EXPECT_TRUE(device::Mixer::is_in_mode(4, script->applied[0], false));
    script->snapshot.ended = true;
    rig.transport->poll();
    EXPECT_FALSE(rig.transport->has_preview_player());
}

TEST(Transport, NewDocumentKeepsTheMixerValuesAndResetsTheRest) {
    LiveRig rig;
    rig.apply(cmd::SetChannelGain{0.25f, 3});
    rig.apply(cmd::SetRate{0.8});
    rig.apply(cmd::ToggleMetronome{});
    rig.apply(cmd::ToggleMute{channel::click});
    rig.apply(cmd::SetLoopRange{2.0, 5.0});
    rig.apply(cmd::PlayFrom{3.0});
    engine::Session next = notes_session(8.0);
    // Gain, rate, metronome and mute belong to the user's setup and stay. Position, loop, player
    // and rendered sound belong to the old document and must go, or Play could sound the old
    // notes.
    rig.transport->reset(next, project::Patch::Acoustic);
    const device::TransportState& s = rig.transport->state();
    EXPECT_EQ(s.gains[3], 0.25f);
    EXPECT_EQ(s.speed, 0.8);
    EXPECT_TRUE(s.metronome);
    EXPECT_TRUE(s.muted[channel::click]);
    EXPECT_FALSE(s.playing);
    EXPECT_EQ(s.loop, std::nullopt);
    EXPECT_EQ(rig.transport->playhead(), 0.0);
    // The end mark moves to the end of the new document and stays neither at the loop's 5.0 nor at
    // the old end near 20 s.
    EXPECT_DOUBLE_EQ(*rig.transport->loop_end(), next.project().end_seconds());
    EXPECT_FALSE(rig.transport->has_live_player());
    EXPECT_FALSE(rig.transport->has_sources());
}

TEST(Transport, PlayersAreNeverDestroyedOnTheUiThread) {
    // Declared outside the block so that the counts can be read after the rig and its transport
    // are gone. The rig's own counter replaces this first one.
    auto counts = std::make_shared<test::PlayerCounts>();
    {
        LiveRig rig;
        counts = rig.counts;
        rig.apply(cmd::Play{});
        // A new player replaces the live one; a job result nobody takes; an audition; a new
        // document; the transport itself going with players in hand.
        rig.transport->set_sound(rig.session, project::Patch::Electric);
        rig.settle();
        rig.settle();
        rig.transport->set_sound(rig.session, project::Patch::Acoustic);
        rig.settle();                                  // render done, player job held
        // Runs the waiting job without a poll, so a finished player sits in a result that the
        // transport has not taken. The patch change that follows drops that result, player
        // included.
        test::run_held();                              // the player is made ...
        rig.transport->set_sound(rig.session, project::Patch::Electric);  // ... and its job dropped
        rig.transport->spawn_preview_job(60, 100, project::Patch::Acoustic);
        rig.settle();
        rig.settle();
        rig.transport->reset(notes_session(3.0), project::Patch::Acoustic);
        rig.apply(cmd::Play{});
        rig.settle();
        rig.settle();
        rig.transport->spawn_preview_job(62, 100, project::Patch::Acoustic);
        rig.settle();
        // Both kinds of player must be in hand when the block closes, or the transport's
        // destructor would not be tested with them.
        EXPECT_TRUE(rig.transport->has_live_player());
        EXPECT_TRUE(rig.transport->has_preview_player());
    }
    // The lower bound keeps the equality below from passing with 0 made and 0 destroyed. Equal
    // counts mean that no player was leaked.
    EXPECT_GE(counts->created, 6);
    EXPECT_EQ(counts->destroyed, counts->created);
    EXPECT_EQ(counts->destroyed_on_ui, 0);
}

TEST(Transport, ClockText) {
    // Tenths are cut off, not rounded: 59.95 gives 59.9, where rounding could show 60.0 seconds.
    // Minutes run past 59 with no hours, so 3600 s is 60:00.0. NaN and negative times show as
    // zero.
    const std::vector<std::pair<double, const char*>> cases{
        {0.0, "00:00.0"},   {59.95, "00:59.9"}, {3600.0, "60:00.0"}, {nan, "00:00.0"},
        {-1.0, "00:00.0"},  {75.36, "01:15.3"}, {0.09, "00:00.0"},   {std::numeric_limits<double>::infinity(), nullptr},
    };
    for (const auto& [seconds, text] : cases) {
        // A null text marks the case where only some output is required, so the exact text for
        // infinity is not fixed here.
        if (text == nullptr) {
            EXPECT_FALSE(format_clock_time(seconds).empty());  // saturates, never undefined
            continue;
        }
        EXPECT_EQ(format_clock_time(seconds), text) << seconds;
    }
}

}  // namespace
}  // namespace velmora::app

namespace velmora::app {
namespace {

TEST(Transport, AuditionWithoutAnInstrumentIsQuiet) {
    // Only the thread starter is set, so there is no service to prepare an audition or make a
    // player. The job must still end, with no error and no player, and previewing() must turn
    // false again.
    TransportServices services;
    services.start_thread = &test::park_body;
    Transport transport(std::move(services), {});
    transport.spawn_preview_job(60, 100, project::Patch::Acoustic);
    test::run_held();
    EXPECT_EQ(transport.poll(), std::nullopt);
    EXPECT_FALSE(transport.has_preview_player());
    EXPECT_FALSE(transport.previewing());
}

}  // namespace
}  // namespace velmora::app
