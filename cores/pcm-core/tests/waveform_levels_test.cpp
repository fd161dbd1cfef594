/*
 * Checks WaveformLevels from bucket boundaries to final values: how frames are spread over
 * buckets, that slicing the input does not change the result, what non-finite samples do, which
 * misuse stops the process, and that the portable scan matches the one chosen for the processor.
 * Each test follows the same path of with_buckets, accumulate and, where values matter,
 * into_levels on the moved object. Results that must be reproducible are compared exactly; only
 * comparisons with separately computed RMS values allow for rounding.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "velmora/base/testing/forced_kernel_tier.hpp"
#include "velmora/pcm/waveform_levels.hpp"

namespace velmora::pcm {
namespace {

// Frames actually received per bucket, which can differ from the announced share in the last one.
std::vector<std::uint64_t> bucket_frames(const WaveformLevels& levels) {
    std::vector<std::uint64_t> out;
    for (const LevelBucket& b : levels.buckets()) out.push_back(b.frames);
    return out;
}

TEST(WaveformLevelsBuckets, BoundaryTable) {
    struct Case {
        std::uint64_t announced;
        std::uint64_t buckets;
        std::uint64_t fed;
        std::vector<std::uint64_t> frames;
    };
    // With one channel, samples and frames are the same number. Five frames in two buckets end at
    // 2.5 rounded up, which is 3, and at 5, so they hold 3 and 2. More buckets than frames shrink
    // to one per frame, and zero frames leave a single empty bucket.
    const Case cases[] = {
        {10, 3, 10, {4, 3, 3}},
        {2, 1400, 2, {1, 1}},
        {0, 1400, 0, {0}},
        {7, 7, 7, {1, 1, 1, 1, 1, 1, 1}},
        // The last bucket takes frames beyond the announced count.
        {10, 3, 14, {4, 3, 7}},
        {5, 2, 5, {3, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.announced << " frames in " << c.buckets);
        WaveformLevels levels = WaveformLevels::with_buckets(c.announced, c.buckets, 1);
        levels.accumulate(std::vector<float>(c.fed, 0.5f));
        EXPECT_EQ(bucket_frames(levels), c.frames);
    }
}

TEST(WaveformLevelsBuckets, ExactCoverageWithoutDrift) {
    // 1400 columns over a count that does not divide: bucket ends at ceil((k+1)F/B).
    const std::uint64_t frames = 1'000'003;
    WaveformLevels levels = WaveformLevels::with_buckets(frames, 1400, 2);
    levels.accumulate(std::vector<float>(frames * 2, 0.0f));
    std::uint64_t end = 0;
    for (std::uint64_t k = 0; k < 1400; ++k) {
        end += levels.buckets()[k].frames;
        // Compares the running end, not each size, so an error that builds up over the buckets
        // cannot hide. Adding 1399 makes the integer division round up.
        ASSERT_EQ(end, ((k + 1) * frames + 1399) / 1400) << k;
    }
}

TEST(WaveformLevelsBuckets, SlicesAnywhereGiveTheSameBitsAsOneCall) {
    std::vector<float> samples(2 * 1001);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(std::sin(0.37 * static_cast<double>(i)));
    // Each of the 7 buckets takes 143 stereo frames, or 286 samples. That is 35 blocks of eight
    // and 6 samples more, so bucket ends fall inside a block.
    WaveformLevels whole = WaveformLevels::with_buckets(1001, 7, 2);
    whole.accumulate(samples);
    WaveformLevels sliced = WaveformLevels::with_buckets(1001, 7, 2);
    std::size_t pos = 0;
    for (std::size_t step : {2u, 6u, 14u, 30u, 2u, 100u}) {
        while (pos + step <= samples.size() && pos < 1500) {
            // A slice of two samples is one whole frame but only part of a block, so the lane
            // position has to carry over between calls.
            sliced.accumulate(std::span<const float>(samples).subspan(pos, step));
            pos += step;
        }
    }
    sliced.accumulate(std::span<const float>(samples).subspan(pos));
    const Levels a = std::move(whole).into_levels();
    const Levels b = std::move(sliced).into_levels();
    // Exact equality is right here: every lane adds the same squares in the same order in both
    // runs.
    EXPECT_EQ(a.peaks, b.peaks);
    EXPECT_EQ(a.rms, b.rms);
}

TEST(WaveformLevelsValues, PeakRmsAndNonFinite) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Two stereo frames per bucket; the second bucket holds a NaN and an infinity.
    WaveformLevels levels = WaveformLevels::with_buckets(4, 2, 2);
    levels.accumulate(std::vector<float>{0.5f, -0.5f, 0.5f, -1.0f, nan, 0.25f, -inf, 0.25f});
    EXPECT_EQ(levels.buckets()[0].count, 4u);
    // count is in finite samples and frames is in frames: the second bucket has two frames and
    // four samples, of which the NaN and the infinity are not counted.
    EXPECT_EQ(levels.buckets()[1].count, 2u);
    EXPECT_EQ(levels.buckets()[1].frames, 2u);
    const Levels l = std::move(levels).into_levels();
    EXPECT_EQ(l.peaks, (std::vector<float>{1.0f, 0.25f}));
    EXPECT_FLOAT_EQ(l.rms[0], static_cast<float>(std::sqrt((0.25 * 3 + 1.0) / 4)));
    // Both finite samples are 0.25, so dividing by 2 gives 0.25; dividing by all four samples
    // would give about 0.177.
    EXPECT_FLOAT_EQ(l.rms[1], 0.25f);
}

// Both cases end with a count of zero, one for lack of frames and one because every sample was
// skipped, and must give 0 rather than NaN.
TEST(WaveformLevelsValues, EmptyAndAllNaNBucketsAreZero) {
    WaveformLevels empty = WaveformLevels::with_buckets(0, 1400, 2);
    const Levels e = std::move(empty).into_levels();
    EXPECT_EQ(e.peaks, std::vector<float>{0.0f});
    EXPECT_EQ(e.rms, std::vector<float>{0.0f});

    WaveformLevels nans = WaveformLevels::with_buckets(3, 3, 1);
    nans.accumulate(std::vector<float>(3, std::numeric_limits<float>::quiet_NaN()));
    const Levels n = std::move(nans).into_levels();
    EXPECT_EQ(n.peaks, std::vector<float>(3, 0.0f));
    EXPECT_EQ(n.rms, std::vector<float>(3, 0.0f));
}

TEST(WaveformLevelsDeath, ZeroBucketsStop) {
    EXPECT_DEATH(WaveformLevels::with_buckets(10, 0, 1), "waveform levels need at least one bucket");
}

// Callers pass whole frames: a slice that ends inside a frame is a broken invariant.
TEST(WaveformLevelsDeath, IncompleteFrameStops) {
    // Five samples in stereo leave one over, which would swap the channels of everything fed
    // later.
    WaveformLevels levels = WaveformLevels::with_buckets(2, 2, 2);
    EXPECT_DEATH(levels.accumulate(std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.9f}), "incomplete channel frame");
}

TEST(WaveformLevelsDispatch, PortablePathGivesTheSameBits) {
    std::vector<float> samples(2 * 100'003);
    // A fixed start value makes the noise the same in every run. The multiplication wraps modulo
    // 2^32, and scaling the signed value by 2^-31 brings it into [-1, 1].
    std::uint32_t x = 99;
    for (float& v : samples) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<std::int32_t>(x)) * 0x1.0p-31f;
    }
    samples[77] = std::numeric_limits<float>::quiet_NaN();
    samples[5000] = -std::numeric_limits<float>::infinity();
    samples[9001] = std::numeric_limits<float>::denorm_min();
    // Runs the same input on the processor's own tier or on the portable one. The override is
    // process-wide, so it is reset once the scan is done, before later tests could inherit it.
    auto run = [&](bool portable) {
        if (portable) base::force_kernel_tier(base::KernelTier::Portable);
        WaveformLevels levels = WaveformLevels::with_buckets(100'003, 1400, 2);
        // The split is at an even sample, as each call needs whole stereo frames.
        levels.accumulate(std::span<const float>(samples).first(12'344));
        levels.accumulate(std::span<const float>(samples).subspan(12'344));
        base::reset_kernel_tier();
        return std::move(levels).into_levels();
    };
    const Levels fast = run(false);
    const Levels portable = run(true);
    EXPECT_EQ(fast.peaks, portable.peaks);
    EXPECT_EQ(fast.rms, portable.rms);
    // The scan agrees with a plain scalar reference on the peaks, and on rms within rounding.
    float peak0 = 0.0f;
    double sq0 = 0.0;
    // The first bucket's end, rounded up to 72 frames or 144 samples, which includes the NaN at
    // index 77.
    std::uint64_t frames0 = (100'003 + 1399) / 1400;
    for (std::size_t i = 0; i < 2 * frames0; ++i) {
        if (!std::isfinite(samples[i])) continue;
        peak0 = std::max(peak0, std::fabs(samples[i]));
        sq0 += static_cast<double>(samples[i]) * samples[i];
    }
    // A maximum does not depend on order, so the peak must match exactly.
    EXPECT_EQ(fast.peaks[0], peak0);
    // The divisor is 143, one less than the samples in the bucket, because the NaN is not counted.
    // The tolerance covers the different order of additions and the rounding of the RMS to float.
    EXPECT_NEAR(fast.rms[0], std::sqrt(sq0 / static_cast<double>(2 * frames0 - 1)), 1e-6);
}

}  // namespace
}  // namespace velmora::pcm
