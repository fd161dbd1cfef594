#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora::pcm {

struct LevelBucket {
    float peak = 0.0f;             // largest absolute finite sample value
    double sum_of_squares = 0.0;   // of the finite samples
    std::uint64_t count = 0;       // finite samples seen
    std::uint64_t frames = 0;      // frames assigned
};

struct Levels {
    std::vector<float> peaks;
    std::vector<float> rms;
};

// Peak and RMS per bucket of interleaved frames, in one pass with constant memory per bucket.
// Bucket k ends at frame ceil((k + 1) × F / B) in exact integer arithmetic; the last bucket takes
// every remaining frame. Non-finite samples count as frames but not in the statistics.
class WaveformLevels {
public:
    // F = max(frames, 1) and B = min(buckets, F); `buckets` and `channels` must be at least 1.
    static WaveformLevels with_buckets(std::uint64_t frames, std::uint64_t buckets, std::uint64_t channels);

    // Interleaved samples; a trailing incomplete frame is dropped.
    void accumulate(std::span<const float> samples);

    // The bucket count and bucket k's first frame (k up to the count, which gives F).
    std::uint64_t bucket_count() const { return buckets_.size(); }
    std::uint64_t first_frame(std::uint64_t k) const { return k == 0 ? 0 : end_of_bucket(k - 1); }
    // Fresh levels: the next samples start bucket k, and the buckets before it stay empty. Parts
    // of one audio levelled apart, each from its first bucket's start, have the buckets of one
    // pass over the whole.
    void start_at_bucket(std::uint64_t k);

    // rms = sqrt(sum of squares / max(count, 1)) in 64-bit floats, narrowed.
    Levels into_levels() &&;

    std::span<const LevelBucket> buckets() const { return buckets_; }

private:
    // Squares are summed into `lanes` partial sums by sample position within the bucket and
    // added pairwise when the bucket closes: one fixed order, whatever the slice boundaries.
    static constexpr std::size_t lanes = 8;

    WaveformLevels() = default;
    void close_bucket();
    std::uint64_t end_of_bucket(std::uint64_t k) const;

    std::vector<LevelBucket> buckets_;
    std::uint64_t channels_ = 1;
    std::uint64_t total_frames_ = 1;
    std::uint64_t frames_done_ = 0;
    std::uint64_t current_bucket_ = 0;
    std::uint64_t bucket_end_ = 0;
    std::array<double, lanes> lane_sums_{};
    std::size_t lane_ = 0;   // lane of the next sample of the current bucket
};

}  // namespace velmora::pcm
