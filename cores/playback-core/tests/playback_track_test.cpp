/*
 * Checks how source audio becomes a playable track: how a channel layout is folded into stereo
 * frames, how a fractional position is read, and when a source is read in place or resampled
 * first. The expected samples are small numbers that can be worked out by hand. Buffers come from
 * one helper whose default rate, 48000, is also the output rate, so a source needs conversion only
 * where a case names another rate. Failed builds are checked down to their message text.
 */
#include "velmora/playback/playback_track.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "velmora/playback/buffer_player.hpp"

namespace velmora::playback {
namespace {

// Samples are interleaved unless `planar` is set: in stereo, {1, 2, 3, 4} is the frames (1, 2) and
// (3, 4), but planar it is left 1, 2 and right 3, 4.
pcm::AudioBuffer audio(pcm::ChannelLayout layout, std::vector<float> samples, bool planar = false, std::uint32_t rate = 48000) {
    return pcm::AudioBuffer{layout, std::move(samples), rate, planar};
}

// Channels at even indices are averaged into the left side and those at odd indices into the
// right; a single channel feeds both.
TEST(FrameLayout, EveryArrangementBecomesAStereoPair) {
    struct Case {
        const char* what;
        pcm::AudioBuffer buffer;
        FrameLayoutKind kind;
        std::uint64_t frames;
        std::uint64_t frame;
        StereoFrame expected;
    };
    // Samples that don't fill a whole frame are left out: 5 stereo samples make 2 frames, and so
    // do 7 samples in three channels. With five channels, {3, 2, 6, 4, 9} gives left (3 + 6 + 9) /
    // 3 = 6 and right (2 + 4) / 2 = 3.
    const Case cases[] = {
        {"mono", audio(pcm::ChannelLayout::mono(), {1, 2, 3}), FrameLayoutKind::Mono, 3, 1, {2, 2}},
        {"stereo interleaved", audio(pcm::ChannelLayout::stereo(), {1, 2, 3, 4}), FrameLayoutKind::StereoInterleaved, 2, 1, {3, 4}},
        {"stereo odd count", audio(pcm::ChannelLayout::stereo(), {1, 2, 3, 4, 5}), FrameLayoutKind::StereoInterleaved, 2, 1, {3, 4}},
        {"stereo planar", audio(pcm::ChannelLayout::stereo(), {1, 2, 3, 4, 5, 6}, true), FrameLayoutKind::StereoPlanar, 3, 2, {3, 6}},
        {"count 1", audio(pcm::ChannelLayout::multi(1), {7, 8}), FrameLayoutKind::Mono, 2, 1, {8, 8}},
        {"count 2 planar", audio(pcm::ChannelLayout::multi(2), {1, 2, 3, 4}, true), FrameLayoutKind::StereoPlanar, 2, 0, {1, 3}},
        // Three interleaved channels (a, b, c): left (a + c) / 2, right b.
        {"three interleaved", audio(pcm::ChannelLayout::multi(3), {1, 2, 3, 10, 20, 30, 5}), FrameLayoutKind::MultiInterleaved, 2, 1,
         {20, 20}},
        // Four planar channels of two frames: left mean of channels 0 and 2, right of 1 and 3.
        {"four planar", audio(pcm::ChannelLayout::multi(4), {1, 2, 10, 20, 3, 4, 30, 40}, true), FrameLayoutKind::MultiPlanar, 2, 1,
         {3, 30}},
        {"five interleaved", audio(pcm::ChannelLayout::multi(5), {3, 2, 6, 4, 9}), FrameLayoutKind::MultiInterleaved, 1, 0, {6, 3}},
    };
    for (const Case& c : cases) {
        const FrameLayout layout = frame_layout_for(c.buffer);
        EXPECT_EQ(layout.kind, c.kind) << c.what;
        EXPECT_EQ(layout.frames, c.frames) << c.what;
        EXPECT_EQ(layout.read_frame(c.buffer.samples.data(), c.frame), c.expected) << c.what;
    }
    // Five channels put three on the left and two on the right, so each side needs its own gain to
    // stay a mean.
    const FrameLayout five = frame_layout_for(audio(pcm::ChannelLayout::multi(5), std::vector<float>(10)));
    EXPECT_EQ(five.left_gain, 1.0f / 3.0f);
    EXPECT_EQ(five.right_gain, 0.5f);
}

// The audio must be at 48000, since the preparation passed is empty. EXPECT is used because
// gtest's ASSERT macros can't stand in a function that returns a value.
PlaybackTrack shared_track(pcm::AudioBuffer a) {
    auto t = PlaybackTrack::from_shared_source({std::nullopt, make_playback_source(std::move(a))}, 48000, {});
    EXPECT_TRUE(t.has_value());
    return std::move(*t);
}

// Between frames the value is linear: at 2.25 left is 2 + 0.25 × (4 − 2) = 2.5 and right is 40 +
// 0.25 × (80 − 40) = 50. The last frame has no next one to blend with, so it holds until position
// 4, the length, where silence begins.
TEST(PlaybackTrack, SharedTrackInterpolatesAndIsSilentOutside) {
    const PlaybackTrack t = shared_track(audio(pcm::ChannelLayout::stereo(), {0, 10, 1, 20, 2, 40, 4, 80}));
    ASSERT_EQ(t.length(), 4u);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double x;
        StereoFrame expected;
    };
    // Both zeros and the smallest positive double, 5e-324, must read frame 0, while NaN and the
    // infinities must give silence.
    const Case cases[] = {
        {0.0, {0, 10}},     {-0.0, {0, 10}},    {0.5, {0.5f, 15}},  {2.25, {2.5f, 50}},
        {2.5, {3, 60}},     // frames − 1.5: the mean of the last two frames
        {3.0, {4, 80}},     {3.75, {4, 80}},    // from frames − 1 up to frames: the last frame
        {4.0, {0, 0}},      {-0.5, {0, 0}},     {nan, {0, 0}},      {inf, {0, 0}},
        {-inf, {0, 0}},     {5e-324, {0, 10}},
    };
    for (const Case& c : cases) EXPECT_EQ(t.sample_at(c.x), c.expected) << c.x;
}

// The preparation returns 5 left and 4 right samples, so the track keeps 4 frames and drops the
// 99. At 1.25 left is 1 + 0.25 = 1.25 and right is 6 − 0.25 × 2 = 5.5; at 3.5 the last frame, (3,
// 2), holds.
TEST(PlaybackTrack, PreparedTrackSamplesEachChannelAndCutsToTheShorter) {
    int calls = 0;
    const PlaybackPreparation prepare = [&](const pcm::AudioBuffer& source, std::uint32_t rate)
        -> std::expected<resample::PreparedSource, PlaybackError> {
        ++calls;
        EXPECT_EQ(source.sample_rate, 44100u);
        EXPECT_EQ(rate, 48000u);
        return resample::PreparedSource{{0, 1, 2, 3, 99}, {8, 6, 4, 2}};
    };
    auto t = PlaybackTrack::from_shared_source({"Velm", make_playback_source(audio(pcm::ChannelLayout::mono(), {1, 2}, false, 44100))},
                                               48000, prepare);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(t->kind(), PlaybackTrack::Kind::Prepared);
    EXPECT_EQ(t->length(), 4u);
    EXPECT_EQ(t->left().size(), t->right().size());
    EXPECT_EQ(t->name(), "Velm");
    EXPECT_EQ(t->sample_at(1.25), (StereoFrame{1.25f, 5.5f}));
    EXPECT_EQ(t->sample_at(3.5), (StereoFrame{3, 2}));
    EXPECT_EQ(t->sample_at(4.0), (StereoFrame{0, 0}));
    EXPECT_EQ(t->sample_at(-1.0), (StereoFrame{0, 0}));
}

TEST(PlaybackTrack, SourceAtTheOutputRateIsReadInPlace) {
    auto source = make_playback_source(audio(pcm::ChannelLayout::mono(), {0.5f, 0.25f}));
    auto t = PlaybackTrack::from_shared_source({std::nullopt, source}, 48000, {});
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->kind(), PlaybackTrack::Kind::Shared);
    // Equal pointers prove that nothing was copied; comparing the sample values would pass for a
    // copy too.
    EXPECT_EQ(t->shared_samples(), source->buffer().samples.data());
}

TEST(PlaybackTrack, SharedBufferIsReadInPlaceAndKeptAlive) {
    auto shared = std::make_shared<const pcm::AudioBuffer>(audio(pcm::ChannelLayout::stereo(), {0.5f, 0.25f}));
    const float* samples = shared->samples.data();
    auto source = share_playback_source(shared);
    shared.reset();  // the source alone keeps the buffer
    EXPECT_EQ(source->buffer().samples.data(), samples);
    auto t = PlaybackTrack::from_shared_source({std::nullopt, source}, 48000, {});
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->shared_samples(), samples);
    // A null buffer still yields a source, one with no samples.
    EXPECT_EQ(share_playback_source(nullptr)->buffer().samples.size(), 0u);
}

TEST(BuildTracks, BuildsInOrderAndStopsAtTheFirstFailure) {
    // An empty list is a success with no tracks, not an error.
    EXPECT_EQ(BufferPlayer::build_tracks({}, 48000)->size(), 0u);

    int calls = 0;
    const PlaybackPreparation failing = [&](const pcm::AudioBuffer&, std::uint32_t) -> std::expected<resample::PreparedSource, PlaybackError> {
        ++calls;
        return std::unexpected(PlaybackError::with_text(PlaybackErrorCode::ResampleFailed, "ratio out of range"));
    };
    struct Case {
        const char* what;
        pcm::AudioBuffer bad;
        std::string message;
        int preparations;
    };
    // The third source, at 44100, would need a conversion too, so a build that ran on past the bad
    // one would raise the count above the expected 0 or 1.
    const Case cases[] = {
        {"rate 0", audio(pcm::ChannelLayout::mono(), {1}, false, 0), "unsupported sample rate: 0", 0},
        {"no channels", audio(pcm::ChannelLayout::multi(0), {1, 2}), "unsupported channel layout: playback needs at least one source channel", 0},
        {"conversion fails", audio(pcm::ChannelLayout::stereo(), {1, 2}, false, 22050), "resample failed: ratio out of range", 1},
    };
    for (const Case& c : cases) {
        calls = 0;
        TrackSources sources = {
            {"Original", make_playback_source(audio(pcm::ChannelLayout::mono(), {1, 2, 3}))},
            {"Bad", make_playback_source(c.bad)},
            {"Later", make_playback_source(audio(pcm::ChannelLayout::mono(), {1}, false, 44100))},
        };
        auto built = BufferPlayer::build_tracks(std::move(sources), 48000, failing);
        ASSERT_FALSE(built.has_value()) << c.what;
        EXPECT_EQ(message(built.error()), c.message) << c.what;
        EXPECT_EQ(calls, c.preparations) << c.what << ": nothing after the failing entry is prepared";
    }

}

TEST(BuildTracks, SourceAtAnotherRateIsResampledIntoTwoEqualChannels) {
    // A stereo 44100 Hz source of 441 frames: left 0.5, right −0.25.
    std::vector<float> samples;
    for (int i = 0; i < 441; ++i) {
        samples.push_back(0.5f);
        samples.push_back(-0.25f);
    }
    TrackSources sources = {{"Backing", make_playback_source(audio(pcm::ChannelLayout::stereo(), samples, false, 44100))},
                            {"Click", make_playback_source(audio(pcm::ChannelLayout::mono(), {0.1f, 0.2f}))}};
    auto built = BufferPlayer::build_tracks(std::move(sources), 48000);
    ASSERT_TRUE(built.has_value());
    ASSERT_EQ(built->size(), 2u);
    const PlaybackTrack& backing = (*built)[0];
    EXPECT_EQ(backing.kind(), PlaybackTrack::Kind::Prepared);
    EXPECT_EQ(backing.length(), 480u);  // ⌈441 × 48000 / 44100⌉
    EXPECT_EQ(backing.left().size(), backing.right().size());
    // Frame 240 is halfway through the 480, far from both ends, where a constant input should keep
    // its level; the tolerance leaves room for small resampling errors.
    const StereoFrame middle = backing.sample_at(240.0);
    EXPECT_NEAR(middle.left, 0.5f, 0.01f);
    EXPECT_NEAR(middle.right, -0.25f, 0.01f);
    EXPECT_EQ((*built)[1].kind(), PlaybackTrack::Kind::Shared);
}

// The error code picks the prefix and the detail follows it, either as given text or as formatted
// numbers.
TEST(PlaybackError, DisplayTexts) {
    const std::pair<PlaybackError, std::string> cases[] = {
        {PlaybackError::with_text(PlaybackErrorCode::Device, "no default output device available"),
         "audio device error: no default output device available"},
        {PlaybackError::with_text(PlaybackErrorCode::Stream, "x"), "audio stream error: x"},
        {PlaybackError::start_timed_out(5000), "audio stream start timed out after 5000 ms"},
        {PlaybackError::with_text(PlaybackErrorCode::InvalidInput, "playback needs at least one track"),
         "invalid input: playback needs at least one track"},
        {PlaybackError::with_text(PlaybackErrorCode::Io, "broken pipe"), "io error: broken pipe"},
        {PlaybackError::unsupported_sample_rate(7), "unsupported sample rate: 7"},
        {PlaybackError::allocation_failed("prepared left channel", 400), "audio allocation failed for prepared left channel (400 bytes requested)"},
        {PlaybackError::with_text(PlaybackErrorCode::BackendUnavailable, "y"), "backend unavailable: y"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(message(error), text);
}

}  // namespace
}  // namespace velmora::playback
