#include "velmora/pcm/waveform_levels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "invariant.hpp"
#include "velmora/pcm/uint128.hpp"

namespace velmora::pcm {

namespace {

constexpr float largest_finite = std::numeric_limits<float>::max();

// Running statistics of the current bucket while a run of its samples is scanned.
struct Run {
    float peak;
    std::uint64_t count;
};

}  // namespace

WaveformLevels WaveformLevels::with_buckets(std::uint64_t frames, std::uint64_t buckets, std::uint64_t channels) {
    if (buckets == 0) detail::stop("waveform levels need at least one bucket");
    if (channels == 0) detail::stop("audio has channels");
    WaveformLevels levels;
    levels.total_frames_ = std::max<std::uint64_t>(frames, 1);
    levels.buckets_.resize(std::min(buckets, levels.total_frames_));
    levels.channels_ = channels;
    levels.bucket_end_ = levels.end_of_bucket(0);
    return levels;
}

std::uint64_t WaveformLevels::end_of_bucket(std::uint64_t k) const {
    const uint128 f = total_frames_;
    const uint128 b = buckets_.size();
    return static_cast<std::uint64_t>(((k + uint128{1}) * f + b - 1) / b);
}

void WaveformLevels::close_bucket() {
    const auto& s = lane_sums_;
    buckets_[current_bucket_].sum_of_squares =
        ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
    lane_sums_.fill(0.0);
    lane_ = 0;
}

void WaveformLevels::accumulate(std::span<const float> samples) {
    std::uint64_t frames_left = samples.size() / channels_;
    const float* p = samples.data();
    const std::uint64_t last = buckets_.size() - 1;
    while (frames_left > 0) {
        // The last bucket takes every remaining frame, also frames beyond the announced count.
        const std::uint64_t room = current_bucket_ == last ? frames_left : bucket_end_ - frames_done_;
        const std::uint64_t take = std::min(room, frames_left);
        LevelBucket& bucket = buckets_[current_bucket_];
        Run run{bucket.peak, bucket.count};
        const std::uint64_t n = take * channels_;
        std::uint64_t i = 0;
        // Lane j of the bucket's sample sequence always feeds partial sum j mod 8.
        auto one = [&](float x) {
            const float ax = std::fabs(x);
            const bool finite = ax <= largest_finite;
            run.peak = std::max(run.peak, finite ? ax : 0.0f);
            const double xd = finite ? static_cast<double>(x) : 0.0;
            lane_sums_[lane_] += xd * xd;
            run.count += finite ? 1 : 0;
            lane_ = (lane_ + 1) % lanes;
        };
        for (; i < n && lane_ != 0; ++i) one(p[i]);
        for (; i + lanes <= n; i += lanes) {
            for (std::size_t l = 0; l < lanes; ++l) {
                const float x = p[i + l];
                const float ax = std::fabs(x);
                const bool finite = ax <= largest_finite;
                run.peak = std::max(run.peak, finite ? ax : 0.0f);
                const double xd = finite ? static_cast<double>(x) : 0.0;
                lane_sums_[l] += xd * xd;
                run.count += finite ? 1 : 0;
            }
        }
        for (; i < n; ++i) one(p[i]);
        bucket.peak = run.peak;
        bucket.count = run.count;
        bucket.frames += take;
        frames_done_ += take;
        frames_left -= take;
        p += n;
        if (current_bucket_ != last && frames_done_ == bucket_end_) {
            close_bucket();
            ++current_bucket_;
            bucket_end_ = end_of_bucket(current_bucket_);
        }
    }
}

Levels WaveformLevels::into_levels() && {
    close_bucket();
    Levels out;
    out.peaks.reserve(buckets_.size());
    out.rms.reserve(buckets_.size());
    for (const LevelBucket& b : buckets_) {
        out.peaks.push_back(b.peak);
        const double count = static_cast<double>(std::max<std::uint64_t>(b.count, 1));
        out.rms.push_back(static_cast<float>(std::sqrt(b.sum_of_squares / count)));
    }
    return out;
}

}  // namespace velmora::pcm
