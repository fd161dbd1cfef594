/*
 * Checks how WaveformOverview turns an audio buffer into an AudioClip with its overview columns
 * and duration, and how RecordingSet hands out up to three optional clips. The clip tests cover
 * the column count, the column values, threaded rewriting, non-finite input and sharing of the
 * sample storage. The set tests build small clips with distinct values, so that a column tells
 * which clip was returned.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "velmora/pcm/recording_set.hpp"

namespace velmora::pcm {
namespace {

using Rewrite = WaveformOverview::Rewrite;

// Builds an interleaved buffer, so the samples in each test are listed frame by frame.
AudioBuffer buffer(ChannelLayout layout, std::vector<float> samples, std::uint32_t rate = 44100) {
    return AudioBuffer{layout, std::move(samples), rate, false};
}

TEST(WaveformOverview, ColumnTable) {
    struct Case {
        const char* name;
        AudioBuffer audio;
        std::size_t columns;
        double seconds;
    };
    std::vector<float> second(2 * 44100);
    for (std::size_t i = 0; i < second.size(); ++i) second[i] = static_cast<float>(i % 100) / 100.0f;
    // There are never more columns than whole frames, and at least one even for empty audio.
    // Twelve samples of four channels at rate 4 are three frames, so 3 columns and 0.75 seconds.
    // Five stereo samples at rate 2 count as two frames, so 1 second.
    const std::vector<Case> cases = {
        {"one second of stereo", buffer(ChannelLayout::stereo(), second), 1400, 1.0},
        {"empty", buffer(ChannelLayout::stereo(), {}), 1, 0.0},
        {"three frames of four channels", buffer(ChannelLayout::multi(4), std::vector<float>(12, 0.5f), 4), 3, 0.75},
        {"odd stereo count", buffer(ChannelLayout::stereo(), std::vector<float>(5, 0.5f), 2), 2, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t rate = c.audio.sample_rate;
        const AudioClip clip = WaveformOverview::from_audio(c.audio);
        EXPECT_EQ(clip.overview().size(), c.columns);
        const auto [clip_rate, seconds] = clip.duration_seconds();
        EXPECT_EQ(clip_rate, rate);
        EXPECT_DOUBLE_EQ(seconds, c.seconds);
    }
}

// Ten frames are too few to share columns, so each column covers one sample and its peak is that
// sample's absolute value.
TEST(WaveformOverview, MonoColumnsArePerSampleAbsoluteValues) {
    const std::vector<float> samples{0.1f, -0.2f, 0.3f, -0.4f, 0.5f, -0.6f, 0.7f, -0.8f, 0.9f, -1.0f};
    const AudioClip clip = WaveformOverview::from_audio(buffer(ChannelLayout::mono(), samples));
    ASSERT_EQ(clip.overview().size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(clip.overview()[i], std::fabs(samples[i]));
}

// A long stereo buffer with an incomplete last frame, rewritten and levelled on 1, 3 and 8
// threads: the samples and the columns of rewriting it whole and then taking its overview.
TEST(WaveformOverview, ThreadsAndARewriteGiveTheBitsOfOnePass) {
    // 700,001 frames plus one lone sample, so the total is odd and no even split over the threads
    // falls out.
    std::vector<float> samples(2 * 700'001 + 1);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(std::sin(0.001 * static_cast<double>(i)) * (1.0 + 1e-6 * static_cast<double>(i)));
    // The rewrite leaves a NaN alone, because its comparison with 1 is false, and the overview has
    // to skip it.
    samples[12345] = std::numeric_limits<float>::quiet_NaN();
    // Treats each sample on its own, so the result cannot depend on where runs begin. It is not
    // idempotent above 2: a sample of 2.2 becomes 1.1, and a second pass would make it 0.55. The
    // input's amplitude grows to about 2.4, so a run rewritten twice would show.
    const Rewrite halve_above_one = [](void*, std::span<float> run) {
        for (float& x : run) x = x > 1.0f ? 0.5f * x : x;
    };
    std::vector<float> rewritten = samples;
    halve_above_one(nullptr, rewritten);
    const AudioClip expected = WaveformOverview::from_audio(buffer(ChannelLayout::stereo(), rewritten));
    for (const std::size_t threads : {1u, 3u, 8u}) {
        SCOPED_TRACE(threads);
        const AudioClip clip =
            WaveformOverview::from_audio(buffer(ChannelLayout::stereo(), samples), threads, halve_above_one, nullptr);
        const std::vector<float>& got = clip.audio()->samples;
        ASSERT_EQ(got.size(), rewritten.size());
        // Compares bytes because the NaN would be unequal to itself in a float comparison.
        EXPECT_EQ(std::memcmp(got.data(), rewritten.data(), got.size() * sizeof(float)), 0);
        EXPECT_TRUE(std::ranges::equal(clip.overview(), expected.overview()));
    }
}

TEST(WaveformOverview, NaNSamplesGiveZeros) {
    const AudioClip clip = WaveformOverview::from_audio(
        buffer(ChannelLayout::stereo(), std::vector<float>(6, std::numeric_limits<float>::quiet_NaN())));
    // Six samples are three stereo frames and so three columns; a NaN leaking into a column would
    // fail the equality.
    EXPECT_EQ(std::vector<float>(clip.overview().begin(), clip.overview().end()), std::vector<float>(3, 0.0f));
}

TEST(WaveformOverview, SamplesAreMovedNotCopiedAndSharedByCopies) {
    AudioBuffer audio = buffer(ChannelLayout::mono(), std::vector<float>(5000, 0.25f));
    const float* data = audio.samples.data();
    const AudioClip clip = WaveformOverview::from_audio(std::move(audio));
    // Moving a vector hands over its storage, so an unchanged address shows that the samples were
    // not copied on the way into the clip.
    EXPECT_EQ(clip.audio()->samples.data(), data);
    const AudioClip copy = clip;
    // Copies of a clip point at the same audio and the same columns, which makes copying cheap
    // however long the recording is.
    EXPECT_EQ(copy.audio().get(), clip.audio().get());
    EXPECT_EQ(copy.overview().data(), clip.overview().data());
}

// Zero channels is a broken precondition and ends the process. The text matches the one
// WaveformLevels::with_buckets stops with.
TEST(WaveformOverviewDeath, MultiWithoutChannelsStops) {
    EXPECT_DEATH(WaveformOverview::from_audio(buffer(ChannelLayout::multi(0), {1.0f})), "audio has channels");
}

TEST(RecordingSet, ClipsAndPrimary) {
    const AudioClip a = WaveformOverview::from_audio(buffer(ChannelLayout::mono(), {0.1f}));
    const AudioClip b = WaveformOverview::from_audio(buffer(ChannelLayout::mono(), {0.2f}));
    const AudioClip c = WaveformOverview::from_audio(buffer(ChannelLayout::mono(), {0.3f}));

    const RecordingSet empty;
    EXPECT_EQ(empty.primary_clip(), nullptr);
    for (std::uint8_t k = 0; k < 4; ++k) EXPECT_EQ(empty.clip(k), nullptr);

    // The third clip can be fetched by its index but never serves as the primary one.
    const RecordingSet backing_only{std::nullopt, std::nullopt, c};
    EXPECT_EQ(backing_only.primary_clip(), nullptr);
    ASSERT_NE(backing_only.clip(2), nullptr);
    EXPECT_EQ(backing_only.clip(2)->overview()[0], 0.3f);

    // Without a first clip, the second becomes primary.
    const RecordingSet stems{std::nullopt, b, c};
    ASSERT_NE(stems.primary_clip(), nullptr);
    EXPECT_EQ(stems.primary_clip()->overview()[0], 0.2f);

    // With all three present the first wins, and indices past 2 give null rather than wrapping or
    // stopping.
    const RecordingSet full{a, b, c};
    EXPECT_EQ(full.primary_clip()->overview()[0], 0.1f);
    EXPECT_EQ(full.clip(0)->overview()[0], 0.1f);
    EXPECT_EQ(full.clip(1)->overview()[0], 0.2f);
    EXPECT_EQ(full.clip(3), nullptr);
    EXPECT_EQ(full.clip(255), nullptr);
}

}  // namespace
}  // namespace velmora::pcm
