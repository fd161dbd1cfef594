/*
 * Fixes the number of frames each conversion returns and how channels are arranged. The finite
 * conversion rounds frames × to / from half up and gives interleaved samples unless the rates are
 * equal. The playback preparation rounds up, folds its source to separate left and right channels,
 * and may feed extra silence to obtain the last outputs. Expected counts are written as numbers,
 * so they do not depend on the code under test.
 */
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/resample/finite.hpp"
#include "velmora/resample/prepared.hpp"

namespace velmora::resample {
namespace {

// Repeats every 97 samples, from −0.5 up to 96/97 − 0.5, so neighbouring frames and channels
// differ.
std::vector<float> ramp(std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = static_cast<float>(i % 97) / 97.0f - 0.5f;
    }
    return v;
}

// frames and expected_frames count frames per channel; the test multiplies them by channels to get
// sample counts.
struct FiniteCount {
    std::uint64_t frames;
    std::uint32_t from;
    std::uint32_t to;
    std::uint64_t channels;
    std::uint64_t expected_frames;
};

TEST(FiniteResampleCounts, OutputHoldsFramesTimesRatioRoundedHalfUp) {
    const FiniteCount cases[] = {
        {44100, 44100, 22050, 1, 22050},
        {3, 44100, 48000, 1, 3},        // ⌊(3 × 48000 + 22050) / 44100⌋
        {1, 44100, 48000, 2, 1},
        {1, 48000, 22050, 1, 0},        // 0.46 rounds to 0
        {2, 48000, 22050, 2, 1},        // 0.92 rounds to 1
        {10000, 44100, 48000, 2, 10884},
        {10000, 48000, 44100, 1, 9188},  // 9187.5 rounds up
        {4096, 8000, 192000, 1, 98304},
        {1000, 96000, 1000, 1, 10},
        {0, 44100, 48000, 2, 0},
        {4099, 44100, 44101, 1, 4099},  // a ratio whose phases are interpolated per frame
    };
    for (const FiniteCount& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames " << c.from << " -> " << c.to << " x" << c.channels);
        const std::vector<float> samples = ramp(c.frames * c.channels);
        auto r = finite::resample(SampleView{samples, c.channels, false, c.from}, c.to);
        ASSERT_TRUE(r) << message(r.error());
        EXPECT_EQ(r->samples.size(), c.expected_frames * c.channels);
        EXPECT_EQ(r->sample_rate, c.to);
        EXPECT_FALSE(r->planar);
    }
}

TEST(FiniteResampleCounts, IncompleteTrailingFrameIsDropped) {
    // 883 samples make 441 stereo frames and one left over. 441 × 160 / 147 is exactly 480, so a
    // wrongly counted extra frame would show.
    const std::vector<float> samples = ramp(2 * 441 + 1);
    auto r = finite::resample(SampleView{samples, 2, false, 44100}, 48000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->samples.size(), 2u * 480u);
}

TEST(FiniteResampleCounts, EqualRatesGiveAnIdenticalCopy) {
    const std::vector<float> samples = ramp(30);
    // With equal rates the source arrangement is kept, planar or not, whereas a real rate change
    // gives interleaved output.
    for (bool planar : {false, true}) {
        auto r = finite::resample(SampleView{samples, 2, planar, 44100}, 44100);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->samples, samples);
        EXPECT_EQ(r->planar, planar);
        EXPECT_EQ(r->sample_rate, 44100u);
    }
}

TEST(FiniteResampleCounts, PlanarAndInterleavedSourcesGiveTheSameFrames) {
    const std::size_t frames = 3000;
    const std::vector<float> left = ramp(frames);
    std::vector<float> right(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        // 7 and 3000 share no factor, so this visits each left sample once in another order.
        // Swapped or mixed channels therefore change the result.
        right[i] = -0.5f * left[(i * 7) % frames];
    }
    std::vector<float> planar(left);
    planar.insert(planar.end(), right.begin(), right.end());
    std::vector<float> interleaved;
    for (std::size_t i = 0; i < frames; ++i) {
        interleaved.push_back(left[i]);
        interleaved.push_back(right[i]);
    }
    auto a = finite::resample(SampleView{planar, 2, true, 44100}, 48000);
    auto b = finite::resample(SampleView{interleaved, 2, false, 44100}, 48000);
    auto l = finite::resample(SampleView{left, 1, false, 44100}, 48000);
    ASSERT_TRUE(a && b && l);
    EXPECT_EQ(a->samples, b->samples);
    // The mono run of the left channel must equal every second sample of the stereo output, which
    // shows that the right channel does not leak into it.
    ASSERT_EQ(l->samples.size() * 2, a->samples.size());
    for (std::size_t i = 0; i < l->samples.size(); ++i) {
        ASSERT_EQ(a->samples[2 * i], l->samples[i]) << i;
    }
}

// Has the same fields as FiniteCount, but expected_frames is the length of each of the two output
// channels, whatever the number of source channels.
struct PreparedCount {
    std::uint64_t frames;
    std::uint32_t from;
    std::uint32_t to;
    std::uint64_t channels;
    std::uint64_t expected_frames;
};

// Rounding up is what separates these counts from the finite ones: 10000 frames give 10884.35,
// hence 10885 here and 10884 there. One frame from 48000 to 22050 gives 1 here and 0 there.
TEST(PreparedSourceCounts, OutputHoldsFramesTimesRatioRoundedUp) {
    const PreparedCount cases[] = {
        {3, 44100, 48000, 1, 4},           // ⌈3 × 48000 / 44100⌉
        {10000, 44100, 48000, 2, 10885},   // however many frames each chunk returns
        {0, 44100, 48000, 2, 0},
        {1, 48000, 22050, 1, 1},
        {4096, 44100, 48000, 2, 4459},     // exactly one chunk of input
        {4097, 48000, 44100, 1, 3765},
        {20000, 96000, 8000, 2, 1667},     // heavy decimation needs the flush
        {300, 8000, 192000, 1, 7200},      // heavy interpolation
        {5000, 44100, 44101, 2, 5001},
        {10, 44100, 0, 1, 1},              // an output rate of 0 counts as 1 Hz
        {10, 44100, 1, 6, 1},
    };
    for (const PreparedCount& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames " << c.from << " -> " << c.to << " x" << c.channels);
        const std::vector<float> samples = ramp(c.frames * c.channels);
        auto r = playback::prepare_source(SampleView{samples, c.channels, false, c.from}, c.to);
        ASSERT_TRUE(r) << message(r.error());
        EXPECT_EQ(r->left.size(), c.expected_frames);
        EXPECT_EQ(r->right.size(), c.expected_frames);
        EXPECT_EQ(r->left.capacity(), c.expected_frames);   // reserved once at the final size
    }
}

TEST(PreparedSourceCounts, SourceAtTheOutputRateIsCopiedThroughTheStereoFold) {
    const std::vector<float> mono = {0.25f, -0.5f, 1.0f};
    auto m = playback::prepare_source(SampleView{mono, 1, false, 48000}, 48000);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->left, mono);
    EXPECT_EQ(m->right, mono);

    // Four channels, planar: left is the mean of channels 0 and 2, right of 1 and 3.
    const std::vector<float> quad = {1, 2, 3, 4, 5, 6, 7, 8};   // two frames per block
    // The planar blocks are 1 2, 3 4, 5 6 and 7 8. Left is (1 + 5) / 2 = 3 and (2 + 6) / 2 = 4;
    // right is (3 + 7) / 2 = 5 and (4 + 8) / 2 = 6.
    auto q = playback::prepare_source(SampleView{quad, 4, true, 44100}, 44100);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->left, (std::vector<float>{3, 4}));
    EXPECT_EQ(q->right, (std::vector<float>{5, 6}));
}

TEST(PreparedSourceCounts, StereoFoldOfOneFrame) {
    const std::vector<float> four = {1, 2, 3, 4};
    const std::vector<float> three = {1, 2, 3};
    const std::vector<float> mono = {0.25f};
    EXPECT_EQ(prepared::source_frame(SampleView{four, 4, false, 1}, 0), std::make_pair(2.0f, 3.0f));
    // With three channels, left is the mean of 1 and 3, while right has channel 1 alone. Both are
    // 2.
    EXPECT_EQ(prepared::source_frame(SampleView{three, 3, false, 1}, 0), std::make_pair(2.0f, 2.0f));
    EXPECT_EQ(prepared::source_frame(SampleView{mono, 1, false, 1}, 0), std::make_pair(0.25f, 0.25f));
    const std::vector<float> planar = {1, 0.5f, 0, 0.25f};
    // For frame 1 of a planar pair, left is sample 1 and right is sample 2 + 1 = 3.
    EXPECT_EQ(prepared::source_frame(SampleView{planar, 2, true, 1}, 1), std::make_pair(0.5f, 0.25f));
}

TEST(PreparedSourceCounts, FlushIsBoundedOnlyForModerateRatios) {
    EXPECT_TRUE(prepared::flush_bounded(48000.0 / 44100.0));
    // 4096 × 48 + 10 is exactly 196,618, so the limit itself is still allowed.
    EXPECT_TRUE(prepared::flush_bounded(48.0));
    EXPECT_FALSE(prepared::flush_bounded(48.01));        // more than 196,618 frames from one chunk
    // 3000 + 258 = 3258 input frames fit in one chunk of 4096; the next ratio needs 3900 + 258 =
    // 4158.
    EXPECT_TRUE(prepared::flush_bounded(1.0 / 3000.0));
    EXPECT_FALSE(prepared::flush_bounded(1.0 / 3900.0));  // ⌈1 / ratio⌉ + 258 > 4096
    EXPECT_FALSE(prepared::flush_bounded(0.0));
    EXPECT_FALSE(prepared::flush_bounded(-1.0));
    EXPECT_FALSE(prepared::flush_bounded(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(prepared::flush_bounded(std::numeric_limits<double>::quiet_NaN()));
    // The smallest positive double is above zero, but its reciprocal overflows to infinity.
    EXPECT_FALSE(prepared::flush_bounded(std::numeric_limits<double>::denorm_min()));
}

TEST(PreparedSourceCounts, UnboundedFlushReportsTheShortfall) {
    // 1 Hz from 4000 Hz: the last output lies past the padded chunk and no flush is allowed.
    const std::vector<float> samples = ramp(4096 + 3000);
    std::vector<float> left;
    std::vector<float> right;
    // Outputs lie at input frames 0, 4000, 8000 and 12000. The 7096 source frames, padded to two
    // chunks, give 8192, enough for the third output, whose last tap is frame 8128, but not for
    // the fourth. The ratio 1/4000 needs 4258 frames and so fails flush_bounded, which leaves 3 of
    // the 4 frames requested.
    auto r = prepared::resample_stereo(SampleView{samples, 1, false, 4000}, 1, 4, left, right);
    ASSERT_FALSE(r);
    EXPECT_EQ(message(r.error()), "resample failed: resampler produced 3 of 4 required frames");
}

}  // namespace
}  // namespace velmora::resample
