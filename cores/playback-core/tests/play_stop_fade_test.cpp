// Play and stop glide through the gain smoother: on a constant track every output step comes
// from a gain, so a hard cut would show as a step of the track's whole level.
#include "velmora/playback/buffer_player.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "player_fixture.hpp"

namespace velmora::playback {
namespace {

using test::mono_tracks;
using test::playing_settings;
using test::render;

constexpr std::uint32_t rate = 1000;  // a 15-frame time constant
constexpr float level = 0.5f;

// The largest step between neighbouring output samples, the last sample before `left` counted.
float largest_step(const std::vector<float>& left, float& before) {
    float step = 0.0f;
    for (const float x : left) {
        step = std::max(step, std::fabs(x - before));
        before = x;
    }
    return step;
}

TEST(PlayStopFade, StartAndStopNeverStepMoreThanTheSmootherAllows) {
    // A loud track playing and one muted at a quarter of the level.
    auto start = BufferPlayer::create(rate, mono_tracks(rate, {std::vector<float>(4000, level), std::vector<float>(4000, 0.25f)}),
                                      TransportSettings{}, 0);
    const float c = GainSmoother::coefficient_for(rate);
    const float allowed = level * c * 1.0001f;
    TransportSettings s = playing_settings();
    s.track_gains = {1.0f, 0.0f};
    start.settings.post(s);

    float before = 0.0f;
    auto b = render(start.player, 300);
    EXPECT_FLOAT_EQ(b.left[0], level * c) << "the first frame is the smoother's first step";
    EXPECT_LE(largest_step(b.left, before), allowed);
    EXPECT_EQ(b.left[299], level) << "at full level, the muted track silent from the start";
    EXPECT_TRUE(start.transport->sounding.load());

    // Stop: the sound fades out, the position holds where playing stopped.
    s.playing = false;
    start.settings.post(s);
    b = render(start.player, 50);
    EXPECT_FALSE(start.transport->playing.load());
    EXPECT_TRUE(start.transport->sounding.load());
    EXPECT_EQ(start.transport->current_frame.load(), 300u);
    EXPECT_GT(b.left[0], level * 0.9f);
    EXPECT_LE(largest_step(b.left, before), allowed);

    // A seek during the fade lands on the held position, not on the fading sound.
    start.transport->request_seek(1000);
    b = render(start.player, 200);
    EXPECT_LE(largest_step(b.left, before), allowed);
    EXPECT_EQ(b.left[199], 0.0f);
    EXPECT_FALSE(start.player.fading_out());
    EXPECT_FALSE(start.transport->sounding.load());
    EXPECT_EQ(start.player.position(), 1000.0);
    EXPECT_EQ(start.transport->current_frame.load(), 1000u);

    // A start while a stop still fades waits for the silence, then fades in from the position.
    s.playing = true;
    start.settings.post(s);
    b = render(start.player, 300);
    EXPECT_LE(largest_step(b.left, before), allowed);
    s.playing = false;
    start.settings.post(s);
    b = render(start.player, 10);
    EXPECT_LE(largest_step(b.left, before), allowed);
    s.playing = true;
    start.settings.post(s);
    b = render(start.player, 400);
    EXPECT_LE(largest_step(b.left, before), allowed);
    const auto lowest = std::min_element(b.left.begin(), b.left.end());
    EXPECT_EQ(*lowest, 0.0f) << "silent in between";
    EXPECT_EQ(b.left[399], level);
    EXPECT_EQ(start.player.position(), 1300.0 + (400.0 - static_cast<double>(lowest - b.left.begin()) - 1.0));
}

TEST(PlayStopFade, AllTracksMutedIsSilentFromTheFirstFrame) {
    // Made with no gains (every gain 1), then told to play with every track muted.
    auto start = BufferPlayer::create(rate, mono_tracks(rate, {std::vector<float>(1000, level), std::vector<float>(1000, -level)}),
                                      TransportSettings{}, 0);
    TransportSettings s = playing_settings();
    s.track_gains = {0.0f, 0.0f};
    start.settings.post(s);
    const auto b = render(start.player, 200);
    EXPECT_EQ(*std::max_element(b.left.begin(), b.left.end()), 0.0f);
    EXPECT_EQ(*std::min_element(b.left.begin(), b.left.end()), 0.0f);
    EXPECT_TRUE(start.transport->playing.load());

    // The master gain likewise.
    auto master = BufferPlayer::create(rate, mono_tracks(rate, {std::vector<float>(1000, level)}), TransportSettings{}, 0);
    s.track_gains = {1.0f};
    s.master_gain = 0.0f;
    master.settings.post(s);
    const auto m = render(master.player, 200);
    EXPECT_EQ(*std::max_element(m.left.begin(), m.left.end()), 0.0f);
}

TEST(PlayStopFade, TheFadeOutEndsAtTheEndOfTheMaterialAndAroundTheLoop) {
    // Stopped 5 frames before the end: the fading sound stops with the material.
    auto end = BufferPlayer::create(rate, mono_tracks(rate, {std::vector<float>(100, level)}), playing_settings(), 95);
    TransportSettings s = playing_settings();
    s.playing = false;
    end.settings.post(s);
    const auto b = render(end.player, 10);
    EXPECT_GT(b.left[4], 0.0f);
    EXPECT_EQ(b.left[5], 0.0f);
    EXPECT_FALSE(end.player.fading_out());
    EXPECT_FALSE(end.player.ended()) << "the player stopped before the end";
    EXPECT_EQ(end.player.position(), 95.0);

    // Inside a loop the fading sound wraps with it.
    TransportSettings loop = playing_settings();
    loop.loop_active = true;
    loop.loop_start = 10;
    loop.loop_end = 40;
    auto looped = BufferPlayer::create(rate, mono_tracks(rate, {test::ramp(100)}), loop, 35);
    loop.playing = false;
    looped.settings.post(loop);
    const auto l = render(looped.player, 10);
    EXPECT_GT(l.left[6], 0.0f);
    EXPECT_LT(l.left[6], 0.011f) << "read from frame 11 after the wrap";
    EXPECT_TRUE(looped.player.fading_out());
}

}  // namespace
}  // namespace velmora::playback
