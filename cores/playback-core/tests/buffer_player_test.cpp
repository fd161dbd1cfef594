/*
 * Checks the player through blocks rendered from small synthetic tracks and through the state it
 * publishes. Most tests create a player, post settings or request a seek through the shared
 * transport, render a few frames and compare samples and position. In the ramp material frame i
 * holds i / 1000, so a sample value tells which frame was read. The cases cover start and end,
 * speed, seeks, loops with their fades, gain glides, clamping and the settings mailbox.
 */
#include "velmora/playback/buffer_player.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "player_fixture.hpp"

namespace velmora::playback {
namespace {

using test::mono_tracks;
using test::playing_settings;
using test::ramp;
using test::render;

constexpr std::uint32_t rate = 1000;  // one frame per millisecond keeps the numbers readable

// The length comes from the longer track, so a start at 5000 is clamped to frame 99 of 100. The
// playhead is visible in the shared state before any block is rendered.
TEST(BufferPlayer, StartClampsToTheLastFrameAndPublishesTheInitialState) {
    TransportSettings s = playing_settings();
    auto start = BufferPlayer::create(rate, mono_tracks(rate, {ramp(100), ramp(40)}), s, 5000);
    EXPECT_EQ(start.player.length(), 100u);
    EXPECT_EQ(start.player.position(), 99.0);
    EXPECT_EQ(start.transport->current_frame.load(), 99u);
    EXPECT_EQ(start.transport->pending_seek.load(), TransportShared::no_seek);
    EXPECT_TRUE(start.transport->playing.load());
    EXPECT_FALSE(start.transport->ended.load());

    auto empty = BufferPlayer::create(rate, {}, s, 7);
    EXPECT_EQ(empty.player.length(), 0u);
    EXPECT_EQ(empty.player.position(), 0.0);
}

// Exact comparison works because the gains start at 1 and whole frames are read without
// interpolation. Starting at 10, 64 frames leave the playhead at 74.
TEST(BufferPlayer, PlaysFrameByFrameAtSpeedOne) {
    auto start = BufferPlayer::create(rate, mono_tracks(rate, {ramp(1000)}), playing_settings(), 10);
    const auto b = render(start.player, 64);
    for (std::size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(b.left[i], static_cast<float>(10 + i) / 1000.0f) << i;
        EXPECT_EQ(b.right[i], b.left[i]);
    }
    EXPECT_EQ(start.transport->current_frame.load(), 74u);
}

TEST(BufferPlayer, SpeedTwoSkipsFramesAndSpeedAQuarterInterpolates) {
    TransportSettings fast = playing_settings();
    fast.speed = 2.0;
    auto a = BufferPlayer::create(rate, mono_tracks(rate, {ramp(1000)}), fast, 0);
    const auto b = render(a.player, 8);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(b.left[i], static_cast<float>(2 * i) / 1000.0f);

    TransportSettings slow = playing_settings();
    slow.speed = 0.25;
    auto c = BufferPlayer::create(rate, mono_tracks(rate, {{0.0f, 0.4f, 0.8f}}), slow, 0);
    const auto d = render(c.player, 6);
    // Positions advance by 0.25, so the last one is 1.25: 0.4 + 0.25 × (0.8 − 0.4) = 0.5.
    const float expected[] = {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(d.left[i], expected[i]) << i;

    // Finite speeds go to the nearest limit, 2.0 or 0.25, while NaN falls back to normal speed.
    TransportSettings wild = playing_settings();
    wild.speed = 9.0;
    EXPECT_EQ(BufferPlayer::create(rate, {}, wild, 0).player.speed(), 2.0);
    wild.speed = 0.0;
    EXPECT_EQ(BufferPlayer::create(rate, {}, wild, 0).player.speed(), 0.25);
    wild.speed = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(BufferPlayer::create(rate, {}, wild, 0).player.speed(), 1.0);
}

TEST(BufferPlayer, SeekIsTakenAtTheStartOfTheNextBlockAndClampedToTheMaterial) {
    auto start = BufferPlayer::create(rate, mono_tracks(rate, {ramp(1000)}), playing_settings(), 0);
    render(start.player, 16);
    start.transport->request_seek(500);
    // Frame 500 is the very first sample of the block, and the request is empty again afterwards.
    auto b = render(start.player, 4);
    EXPECT_EQ(b.left[0], 0.5f);
    EXPECT_EQ(start.transport->pending_seek.load(), TransportShared::no_seek);

    start.transport->request_seek(~std::uint64_t{0});  // stored as 2^64 − 2, then clamped
    EXPECT_EQ(start.transport->pending_seek.load(), TransportShared::no_seek - 1);
    b = render(start.player, 1);
    // The last of 1000 frames is 999, which holds 0.999.
    EXPECT_EQ(b.left[0], 0.999f);

    // Without material a seek must land on 0 and not underflow from a length of 0.
    auto empty = BufferPlayer::create(rate, {}, playing_settings(), 0);
    empty.transport->request_seek(12345);
    render(empty.player, 1);
    EXPECT_EQ(empty.player.position(), 0.0);
}

// From frame 90 only ten frames are left, so the other 22 samples of the block are silent and the
// playhead rests on the length, 100, one past the last frame.
TEST(BufferPlayer, EndSilencesTheRestOfTheBlockAndPlayAfterTheEndRewinds) {
    auto start = BufferPlayer::create(rate, mono_tracks(rate, {ramp(100)}), playing_settings(), 90);
    const auto b = render(start.player, 32);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(b.left[i], static_cast<float>(90 + i) / 1000.0f) << i;
    for (std::size_t i = 10; i < 32; ++i) EXPECT_EQ(b.left[i], 0.0f) << i;
    EXPECT_EQ(start.transport->current_frame.load(), 100u);
    EXPECT_FALSE(start.transport->playing.load());
    EXPECT_TRUE(start.transport->ended.load());

    // Silent while ended, until settings with playing = true arrive (end mode 1): frames 0, 1, 2
    // again, fading in.
    EXPECT_EQ(render(start.player, 4).left[0], 0.0f);
    // Reaching the end dropped the playing flag inside the player, so it takes a new post to start
    // again, even with the same settings.
    start.settings.post(playing_settings());
    const auto again = render(start.player, 3);
    EXPECT_EQ(again.left[0], 0.0f);
    EXPECT_GT(again.left[2], 0.0f);
    // Frame 2 holds 0.002, and after three fade steps at 1000 Hz the level is only about 0.18.
    EXPECT_LT(again.left[2], 0.002f);
    EXPECT_EQ(start.player.position(), 3.0);
    EXPECT_FALSE(start.transport->ended.load());
    EXPECT_TRUE(start.transport->playing.load());
}

TEST(BufferPlayer, EndModeZeroNeitherRewindsNorLetsASeekClearTheEnd) {
    TransportSettings s = playing_settings();
    s.mode_word = 0;
    auto start = BufferPlayer::create(rate, mono_tracks(rate, {ramp(10)}), s, 0);
    render(start.player, 16);
    ASSERT_TRUE(start.player.ended());
    // Play and a seek arrive in the same block, yet in mode 0 neither clears the ended state, so
    // the block stays silent.
    start.settings.post(s);
    start.transport->request_seek(3);
    EXPECT_EQ(render(start.player, 2).left[0], 0.0f);
    EXPECT_TRUE(start.player.ended());

    // End mode 1: the seek clears the end, and the player stays paused until told to play.
    s.mode_word = 1;
    s.playing = false;
    // Settings are applied before the seek is taken, so this seek already follows mode 1.
    start.settings.post(s);
    start.transport->request_seek(3);
    EXPECT_EQ(render(start.player, 2).left[0], 0.0f);
    EXPECT_FALSE(start.player.ended());
    EXPECT_EQ(start.player.position(), 3.0);
    s.playing = true;
    start.settings.post(s);
    const float first = render(start.player, 1).left[0];  // frame 3, fading in
    EXPECT_GT(first, 0.0f);
    // Frame 3 at full level would be 0.003; one fade step lets through about 6 % of it.
    EXPECT_LT(first, 0.003f);
    EXPECT_EQ(start.player.position(), 4.0);
}

TEST(BufferPlayer, LoopWrapsWithASmoothstepFadeOnBothSidesOfTheSeam) {
    TransportSettings s = playing_settings();
    s.loop_active = true;
    s.loop_start = 100;
    s.loop_end = 200;
    s.ramp_seconds = 0.01f;  // 10 frames at 1000 Hz
    auto start = BufferPlayer::create(rate, mono_tracks(rate, {ramp(1000)}), s, 180);
    // The product is formed in double from the float 0.01f, just as the player does it; 10.0 would
    // not match exactly.
    EXPECT_EQ(start.player.ramp_frames(), 0.01f * 1000.0);
    const auto b = render(start.player, 40);
    // Frames 180..199, then 100..119: silent one frame before the end and at the loop start,
    // half way (smoothstep(0.5) = 0.5) five frames from either side.
    struct Golden {
        std::size_t index;
        float value;
    };
    const Golden golden[] = {
        {0, 0.180f},            // full level in the middle of the loop
        {14, 0.194f * 0.5f},    // b = (200 − 194 − 1) / 10 = 0.5
        {17, 0.197f * 0.104f},  // b = 0.2: (3 − 0.4) × 0.04
        {19, 0.0f},             // one frame before the loop end
        {20, 0.0f},             // the loop start
        {21, 0.101f * 0.028f},  // a = 0.1: (3 − 0.2) × 0.01
        {25, 0.105f * 0.5f},
        {30, 0.110f},
        {39, 0.119f},
    };
    // The tolerance covers rounding in the smoothstep and in the conversion to float.
    for (const Golden& g : golden) EXPECT_NEAR(b.left[g.index], g.value, 1e-6f) << g.index;
    // 180 plus 40 frames is 220, which wraps by the loop length of 100 to 120.
    EXPECT_EQ(start.transport->current_frame.load(), 120u);
}

// Positions go 198, 199.5, 201 at indices 12 to 14. The fade counts output steps, not source
// frames, so at 199.5 less than one step of 1.5 is left and the level is 0.
TEST(BufferPlayer, AtSpeedTheFrameLessThanOneStepBeforeTheLoopEndIsSilent) {
    TransportSettings s = playing_settings();
    s.loop_active = true;
    s.loop_start = 100;
    s.loop_end = 200;
    s.ramp_seconds = 0.01f;
    s.speed = 1.5;
    auto start = BufferPlayer::create(rate, mono_tracks(rate, {ramp(1000)}), s, 180);
    const auto b = render(start.player, 16);
    EXPECT_GT(b.left[12], 0.0f);   // position 198: 2 frames, more than one step, before the end
    EXPECT_EQ(b.left[13], 0.0f);   // position 199.5: less than one step before the end
    EXPECT_GT(b.left[14], 0.0f);   // wrapped to 101, fading in
    // At 101 the fade is 1 / 1.5 / 10, about 0.067 of the way, which smoothstep turns into about
    // 0.013.
    EXPECT_LT(b.left[14], 0.101f * 0.1f);
}

TEST(BufferPlayer, ShortLoopFadesOverHalfItsLengthAndLoopEndBeyondTheMaterialWrapsAtTheEnd) {
    TransportSettings s = playing_settings();
    s.loop_active = true;
    s.loop_start = 50;
    s.loop_end = 5000;  // beyond the 60-frame material: wraps at 60
    s.ramp_seconds = 0.1f;
    auto start = BufferPlayer::create(rate, mono_tracks(rate, {std::vector<float>(60, 0.5f)}), s, 50);
    const auto b = render(start.player, 20);
    // r′ = min(100, 10 / 2) = 5: up from 0 at frame 50, down to 0 at frame 59, never full.
    const float expected[] = {0.0f, 0.052f, 0.176f, 0.324f, 0.448f, 0.448f, 0.324f, 0.176f, 0.052f, 0.0f};
    // Twenty frames are two passes of the ten-frame loop, so the second pass shows that the wrap
    // repeats the same fade. Frame 51, for example, is 0.104 × 0.5 = 0.052.
    for (std::size_t i = 0; i < 20; ++i) EXPECT_NEAR(b.left[i], expected[i % 10], 1e-6f) << i;
    EXPECT_FALSE(start.player.ended());
}

TEST(BufferPlayer, InvalidLoopsAreIgnored) {
    struct Case {
        std::uint64_t start;
        std::uint64_t end;
    };
    // An empty loop, a reversed one and one that starts exactly at the length of the material.
    for (const Case c : {Case{30, 30}, Case{40, 20}, Case{100, 200}}) {
        TransportSettings s = playing_settings();
        s.loop_active = true;
        s.loop_start = c.start;
        s.loop_end = c.end;
        s.ramp_seconds = 0.004f;
        auto start = BufferPlayer::create(rate, mono_tracks(rate, {ramp(100)}), s, 0);
        const auto b = render(start.player, 128);
        // The first two cases have a loop edge at or near frame 30 or 20, where a wrap or a
        // four-frame fade would change these samples.
        EXPECT_EQ(b.left[30], 0.030f) << c.start;  // no fade, no wrap
        EXPECT_EQ(b.left[99], 0.099f) << c.start;
        // 128 frames outlast the 100 of the material, so playback has to end, which a working loop
        // would prevent.
        EXPECT_TRUE(start.player.ended()) << c.start;
    }
}

TEST(BufferPlayer, GainsGlideWithAFifteenMillisecondTimeConstant) {
    auto start = BufferPlayer::create(rate, mono_tracks(rate, {std::vector<float>(1000, 0.5f)}), playing_settings(), 0);
    TransportSettings s = playing_settings();
    s.track_gains = {0.0f};
    start.settings.post(s);
    const auto b = render(start.player, 200);
    const float c = start.player.track_gains()[0].coefficient;
    EXPECT_FLOAT_EQ(c, 1.0f - std::exp(-1.0f / 15.0f));
    // Already the first frame after the post is one step down, as the gain is stepped before it is
    // applied.
    EXPECT_FLOAT_EQ(b.left[0], 0.5f * (1.0f - c));
    // An exponential glide loses the same share in each frame, so the ratio of neighbours is
    // constant.
    for (std::size_t i = 1; i < 100; ++i) EXPECT_NEAR(b.left[i] / b.left[i - 1], 1.0f - c, 1e-4f) << i;
    // Index 14 is the fifteenth step, that is 15 ms at 1000 Hz.
    EXPECT_NEAR(b.left[14] / 0.5f, std::exp(-1.0), 0.01) << "after one time constant";

    // Paused: gains hold where they are while the sound fades out; a start from silence finds
    // every gain at its target, as nothing is heard to glide from.
    s.playing = false;
    s.track_gains = {1.0f};
    start.settings.post(s);
    const float held = start.player.track_gains()[0].current;
    // The fade from full level takes about 138 frames at this rate, so 20 frames leave it
    // unfinished.
    render(start.player, 20);
    EXPECT_EQ(start.player.track_gains()[0].current, held);
    ASSERT_TRUE(start.player.fading_out());
    s.playing = true;
    start.settings.post(s);
    // Play arrives during the fade. Roughly 119 more frames finish it, then playback starts from
    // silence with the track gain set straight to 1, all within these 200 frames.
    render(start.player, 200);
    EXPECT_FALSE(start.player.fading_out());
    EXPECT_EQ(start.player.track_gains()[0].current, 1.0f);

    // At 44100 Hz the time constant is 661.5 frames.
    EXPECT_FLOAT_EQ(GainSmoother::coefficient_for(44100.0), 1.0f - std::exp(-1.0f / 661.5f));
}

TEST(BufferPlayer, SettingsAreClampedAsTheyAreApplied) {
    auto start = BufferPlayer::create(48000, mono_tracks(48000, {{0}, {0}, {0}, {0}, {0}}), TransportSettings{}, 0);
    TransportSettings s;
    s.speed = std::numeric_limits<double>::quiet_NaN();
    s.master_gain = 7.0f;
    s.track_gains = {std::numeric_limits<float>::infinity(), -2.0f, 2.5f};
    s.ramp_seconds = 0.5f;
    s.loop_active = true;
    s.loop_start = 3;
    s.loop_end = 9;
    s.second_range = FrameRange{1, 2};
    // Applied directly, without the mailbox or a render, so the targets can be checked before any
    // glide step moves the current values.
    start.player.apply_settings(s);
    const BufferPlayer& p = start.player;
    EXPECT_EQ(p.speed(), 1.0);
    EXPECT_EQ(p.master_gain().target, 4.0f);
    // Infinity becomes 1, -2 becomes 0, 2.5 is kept, and the last two tracks have no entry and get
    // 1.
    const float targets[] = {1.0f, 0.0f, 2.5f, 1.0f, 1.0f};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(p.track_gains()[i].target, targets[i]) << i;
    EXPECT_EQ(p.track_gains()[1].current, 1.0f) << "only targets change";
    // The requested 0.5 s is cut to 0.1 s, which is 4800 frames.
    EXPECT_EQ(p.ramp_frames(), 0.1 * 48000.0);
    EXPECT_EQ(p.transport_copy().second_range, (FrameRange{1, 2}));
    for (const float ramp_seconds : {-1.0f, 0.0f, std::numeric_limits<float>::quiet_NaN()}) {
        s.ramp_seconds = ramp_seconds;
        start.player.apply_settings(s);
        EXPECT_EQ(p.ramp_frames(), 0.0);
    }
}

// Ordinary frames sum to 0.125 + 0.25 = 0.375. The infinity in frame 3 sits on the left side only,
// while the NaN in the mono track reaches both sides of frame 5.
TEST(BufferPlayer, NonFiniteSamplesSilenceOnlyTheirSideOfTheirFrameAndLoudSumsAreClamped) {
    std::vector<float> mono(16, 0.25f);
    mono[5] = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> loud(16, 0.8f);
    std::vector<float> stereo(32, 0.125f);
    stereo[6] = std::numeric_limits<float>::infinity();  // frame 3, left only
    TrackSources sources = {
        {std::nullopt, make_playback_source(pcm::AudioBuffer{pcm::ChannelLayout::stereo(), stereo, rate, false})},
        {std::nullopt, make_playback_source(pcm::AudioBuffer{pcm::ChannelLayout::mono(), mono, rate, false})},
    };
    auto start = BufferPlayer::create(rate, *BufferPlayer::build_tracks(std::move(sources), rate), playing_settings(), 0);
    const auto b = render(start.player, 8);
    const float left[] = {0.375f, 0.375f, 0.375f, 0.0f, 0.375f, 0.0f, 0.375f, 0.375f};
    const float right[] = {0.375f, 0.375f, 0.375f, 0.375f, 0.375f, 0.0f, 0.375f, 0.375f};
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(b.left[i], left[i]) << i;
        EXPECT_EQ(b.right[i], right[i]) << i;
    }

    // Between frames the bad neighbour does count: half way to frame 5 is silent too.
    TransportSettings slow = playing_settings();
    slow.speed = 0.5;
    auto half = BufferPlayer::create(rate, mono_tracks(rate, {mono}), slow, 4);
    // The positions are 4, 4.5 and 5: the whole frame 4 reads only itself, 4.5 blends in the NaN
    // and 5 is the NaN.
    const auto h = render(half.player, 3);
    EXPECT_EQ(h.left[0], 0.25f);
    EXPECT_EQ(h.left[1], 0.0f);
    EXPECT_EQ(h.left[2], 0.0f);

    auto two = BufferPlayer::create(rate, mono_tracks(rate, {loud, loud}), playing_settings(), 0);
    const auto c = render(two.player, 4);
    // 0.8 + 0.8 = 1.6 is clamped to full scale, as -3 is to -1 below.
    EXPECT_EQ(c.left[0], 1.0f);
    std::vector<float> negative(16, -3.0f);
    auto neg = BufferPlayer::create(rate, mono_tracks(rate, {negative}), playing_settings(), 0);
    EXPECT_EQ(render(neg.player, 1).left[0], -1.0f);
}

// Two posts before one render: only speed 2 takes effect, as three frames at speed 0.5 would have
// ended at 1.5 instead of 6.
TEST(BufferPlayer, NewestPostedSettingsWinAndBoxesGoBackToTheControlSide) {
    auto start = BufferPlayer::create(rate, mono_tracks(rate, {ramp(1000)}), TransportSettings{}, 0);
    EXPECT_EQ(render(start.player, 4).left[3], 0.0f) << "created paused";
    TransportSettings s = playing_settings();
    s.speed = 0.5;
    start.settings.post(s);
    s.speed = 2.0;
    start.settings.post(s);
    render(start.player, 3);
    EXPECT_EQ(start.player.position(), 6.0);  // at speed 2
    EXPECT_EQ(start.settings.returned_count(), 1u);
    // Draining reports the same single box that was counted as returned above.
    EXPECT_EQ(start.settings.drain_returned(), 1u);
    EXPECT_TRUE(start.transport->playing.load());
}

}  // namespace
}  // namespace velmora::playback
