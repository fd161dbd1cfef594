/*
 * Turns a stream of interleaved float samples into one peak and one RMS value per bucket of
 * frames, with results that do not depend on how the stream is sliced. with_buckets fixes the
 * bucket count, accumulate feeds the current bucket and closes it when its last frame arrives, and
 * into_levels closes the final bucket and reads the results out. Between calls an unfinished
 * bucket lives partly in lane_sums_ and lane_, and partly in the peak and counts already merged
 * into buckets_. Each lane adds its squares in sample order, in the scalar steps as in the vector
 * scan, so both can share a bucket.
 */
#include "velmora/pcm/waveform_levels.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cmath>
#include <limits>

#include "velmora/base/fatal.hpp"
#include "velmora/base/kernel_tier.hpp"
#include "velmora/pcm/uint128.hpp"

namespace velmora::pcm {

namespace {

constexpr std::uint32_t abs_mask = 0x7fffffffu;
// With the sign cleared, finite floats have bit patterns below this one, infinity equals it and
// NaNs lie above it, so one integer comparison rejects both.
constexpr std::uint32_t infinity_bits = 0x7f800000u;

// The statistics of the eight lanes over one run of a bucket.
struct LaneState {
    std::array<double, 8> sums{};
    std::array<std::uint32_t, 8> peak_bits{};
    std::array<std::uint64_t, 8> counts{};

    // Adds one sample to lane l. A NaN or infinity becomes zero in the peak and the sum and is
    // left out of the count, so it neither spoils the bucket nor dilutes its mean.
    void one(float x, std::size_t l) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
        const bool finite = (bits & abs_mask) < infinity_bits;
        const std::uint32_t abs_bits = finite ? bits & abs_mask : 0;
        peak_bits[l] = std::max(peak_bits[l], abs_bits);
        // Squaring in double cannot overflow for a finite float, and the product of two 24-bit
        // significands is exact in 53 bits, so only the additions round.
        const double xd = finite ? static_cast<double>(x) : 0.0;
        sums[l] += xd * xd;
        counts[l] += finite ? 1 : 0;
    }
};

// The eight lanes are split over two vectors of four: lo holds lanes 0 to 3, hi lanes 4 to 7. The
// double vector is twice as wide because it takes four widened floats.
typedef std::uint32_t u32x4 __attribute__((vector_size(16)));
typedef std::int32_t i32x4 __attribute__((vector_size(16)));
typedef float f32x4 __attribute__((vector_size(16)));
typedef double f64x4 __attribute__((vector_size(32)));

// Whole blocks of eight samples, lane by lane exactly as `LaneState::one` computes them. Every
// lane does the same IEEE operations on every instruction set (no fused multiply-add), so the
// wider build below gives the same bits.
[[gnu::always_inline]] inline void scan_blocks_body(const float* p, std::uint64_t blocks, LaneState& st) {
    f64x4 sum_lo;
    f64x4 sum_hi;
    // The sums must continue from the state, since a floating-point total depends on the order of
    // its additions. Peaks can start at zero and be merged at the end.
    std::memcpy(&sum_lo, st.sums.data(), sizeof sum_lo);
    std::memcpy(&sum_hi, st.sums.data() + 4, sizeof sum_hi);
    u32x4 peak_lo = {};
    u32x4 peak_hi = {};
    const u32x4 abs_v = {abs_mask, abs_mask, abs_mask, abs_mask};
    const i32x4 inf_v = {static_cast<std::int32_t>(infinity_bits), static_cast<std::int32_t>(infinity_bits),
                         static_cast<std::int32_t>(infinity_bits), static_cast<std::int32_t>(infinity_bits)};
    while (blocks > 0) {
        // 32-bit lane counters are flushed before they could wrap.
        const std::uint64_t step = std::min<std::uint64_t>(blocks, std::uint64_t{1} << 30);
        i32x4 count_lo = {};
        i32x4 count_hi = {};
        for (std::uint64_t b = 0; b < step; ++b, p += 8) {
            u32x4 lo;
            u32x4 hi;
            std::memcpy(&lo, p, sizeof lo);
            std::memcpy(&hi, p + 4, sizeof hi);
            const u32x4 alo = lo & abs_v;
            const u32x4 ahi = hi & abs_v;
            // All ones where finite.
            const u32x4 mlo = std::bit_cast<u32x4>(std::bit_cast<i32x4>(alo) < inf_v);
            const u32x4 mhi = std::bit_cast<u32x4>(std::bit_cast<i32x4>(ahi) < inf_v);
            const u32x4 clo = alo & mlo;
            const u32x4 chi = ahi & mhi;
            const u32x4 glo = std::bit_cast<u32x4>(std::bit_cast<i32x4>(clo) > std::bit_cast<i32x4>(peak_lo));
            const u32x4 ghi = std::bit_cast<u32x4>(std::bit_cast<i32x4>(chi) > std::bit_cast<i32x4>(peak_hi));
            // Lane-wise maximum by masks: takes the new value where it is greater and keeps the
            // old peak elsewhere.
            peak_lo = (clo & glo) | (peak_lo & ~glo);
            peak_hi = (chi & ghi) | (peak_hi & ~ghi);
            // The mask turns a non-finite sample into +0.0 before widening, so its square adds
            // nothing.
            const f64x4 dlo = __builtin_convertvector(std::bit_cast<f32x4>(lo & mlo), f64x4);
            const f64x4 dhi = __builtin_convertvector(std::bit_cast<f32x4>(hi & mhi), f64x4);
            sum_lo += dlo * dlo;
            sum_hi += dhi * dhi;
            // A finite lane's mask is -1 as a signed integer, so subtracting it adds one to the
            // count.
            count_lo -= std::bit_cast<i32x4>(mlo);
            count_hi -= std::bit_cast<i32x4>(mhi);
        }
        for (int l = 0; l < 4; ++l) {
            st.counts[l] += static_cast<std::uint32_t>(count_lo[l]);
            st.counts[l + 4] += static_cast<std::uint32_t>(count_hi[l]);
        }
        blocks -= step;
    }
    for (int l = 0; l < 4; ++l) {
        st.peak_bits[l] = std::max(st.peak_bits[l], peak_lo[l]);
        st.peak_bits[l + 4] = std::max(st.peak_bits[l + 4], peak_hi[l]);
    }
    std::memcpy(st.sums.data(), &sum_lo, sizeof sum_lo);
    std::memcpy(st.sums.data() + 4, &sum_hi, sizeof sum_hi);
}

void scan_blocks_portable(const float* p, std::uint64_t blocks, LaneState& st) { scan_blocks_body(p, blocks, st); }

#if defined(__x86_64__)
// The body is forced inline so that it is compiled here with AVX2 enabled. Call this only on a
// processor that has it; scan_blocks makes that choice.
[[gnu::target("avx2")]] void scan_blocks_avx2(const float* p, std::uint64_t blocks, LaneState& st) {
    scan_blocks_body(p, blocks, st);
}
#endif

void scan_blocks(const float* p, std::uint64_t blocks, LaneState& st) {
#if defined(__x86_64__)
    if (base::active_kernel_tier() != base::KernelTier::Portable) return scan_blocks_avx2(p, blocks, st);
#endif
    scan_blocks_portable(p, blocks, st);
}

}  // namespace

WaveformLevels WaveformLevels::with_buckets(std::uint64_t frames, std::uint64_t buckets, std::uint64_t channels) {
    if (buckets == 0) base::fatal("waveform levels need at least one bucket");
    if (channels == 0) base::fatal("audio has channels");
    WaveformLevels levels;
    // At least one frame, and no more buckets than frames, means every bucket spans one frame or
    // more: 2 frames in 1400 buckets give 2 buckets, and 0 frames give a single empty one.
    levels.total_frames_ = std::max<std::uint64_t>(frames, 1);
    levels.buckets_.resize(std::min(buckets, levels.total_frames_));
    levels.channels_ = channels;
    levels.bucket_end_ = levels.end_of_bucket(0);
    return levels;
}

// One past the last frame of bucket k, as (k + 1) * frames / buckets rounded up. For 10 frames in
// 3 buckets the ends are 4, 7 and 10. The product is taken in 128 bits because it can exceed 64.
std::uint64_t WaveformLevels::end_of_bucket(std::uint64_t k) const {
    const uint128 f = total_frames_;
    const uint128 b = buckets_.size();
    return static_cast<std::uint64_t>(((k + uint128{1}) * f + b - 1) / b);
}

// Clears all buckets, not just bucket k, and places the frame position at k's start. The lane
// position goes back to 0 because lanes are numbered from the start of a bucket.
void WaveformLevels::start_at_bucket(std::uint64_t k) {
    if (k >= buckets_.size()) base::fatal("waveform levels start inside their buckets");
    std::fill(buckets_.begin(), buckets_.end(), LevelBucket{});
    lane_sums_.fill(0.0);
    lane_ = 0;
    current_bucket_ = k;
    frames_done_ = first_frame(k);
    bucket_end_ = end_of_bucket(k);
}

void WaveformLevels::close_bucket() {
    const auto& s = lane_sums_;
    // The order of these additions is part of the result: another grouping could round
    // differently.
    buckets_[current_bucket_].sum_of_squares =
        ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
    lane_sums_.fill(0.0);
    lane_ = 0;
}

void WaveformLevels::accumulate(std::span<const float> samples) {
    // Callers pass whole frames; a part frame would shift every later sample's channel.
    if (samples.size() % channels_ != 0) base::fatal("incomplete channel frame");
    std::uint64_t frames_left = samples.size() / channels_;
    const float* p = samples.data();
    const std::uint64_t last = buckets_.size() - 1;
    while (frames_left > 0) {
        // The last bucket takes every remaining frame, also frames beyond the announced count.
        const std::uint64_t room = current_bucket_ == last ? frames_left : bucket_end_ - frames_done_;
        const std::uint64_t take = std::min(room, frames_left);
        LevelBucket& bucket = buckets_[current_bucket_];
        const std::uint64_t n = take * channels_;
        // Eight independent lanes: sample j of the bucket always feeds partial sum j mod 8.
        // Peaks are kept as the bit patterns of absolute values (for non-negative floats their
        // integer order is their float order) and counts as integers: both are exact in any order.
        LaneState lanes_now{};
        lanes_now.sums = lane_sums_;
        std::uint64_t i = 0;
        // Finishes the block that an earlier call left open, as the scan must start at lane 0.
        // With lane_ at 3 and n at 20, five samples go here, one block of eight is scanned and
        // seven remain, leaving lane_ at 7.
        for (; i < n && lane_ != 0; ++i) {
            lanes_now.one(p[i], lane_);
            lane_ = (lane_ + 1) % lanes;
        }
        const std::uint64_t blocks = (n - i) / lanes;
        scan_blocks(p + i, blocks, lanes_now);
        i += blocks * lanes;
        for (; i < n; ++i) {
            lanes_now.one(p[i], lane_);
            lane_ = (lane_ + 1) % lanes;
        }
        const std::array<double, lanes>& sums = lanes_now.sums;
        for (std::size_t l = 0; l < lanes; ++l) {
            bucket.peak = std::max(bucket.peak, std::bit_cast<float>(lanes_now.peak_bits[l]));
            bucket.count += lanes_now.counts[l];
        }
        // The sums stay per lane until close_bucket; adding them up at each call would make
        // rounding depend on the slicing.
        lane_sums_ = sums;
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

// Closes the last bucket, which accumulate leaves open because more frames may come. The mean is
// over finite samples of all channels, and a count of zero is replaced by 1, so an empty bucket
// gives 0 instead of 0/0.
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
