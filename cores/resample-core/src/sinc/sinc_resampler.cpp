/*
 * Turns a stream of equal-sized chunks into output at another rate with 256-tap dot products,
 * keeping between calls the frames and counts the next chunk needs. output_frames_next derives
 * from those counts how many outputs the coming chunk completes, and process makes exactly that
 * many. Windows that begin before the chunk are read from a stitch buffer joining saved history to
 * the chunk's head. A channel runs by phase when the filter has cached coefficients, otherwise in
 * order. An output whose last tap has not arrived waits, so the tail of a signal appears only
 * after further frames, such as silence, are fed.
 */
#include "velmora/resample/sinc_resampler.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "sinc/dot_kernels.hpp"
#include "sinc/sinc_filter.hpp"
#include "velmora/resample/resample_error.hpp"

namespace velmora::resample {

namespace {

// The next output to make has n + 128 ≥ frames seen, so its first tap n − 127 lies at most 255
// frames back, and 256 are enough.
constexpr std::size_t history_frames = 256;   // reaches the first tap of any output not yet made
constexpr std::int64_t taps_before = 127;     // taps before an output's time
constexpr std::uint64_t taps_after = 128;     // taps after it
constexpr std::size_t batch = 64;
// Below this many output frames a second thread costs more than it saves.
constexpr std::size_t parallel_threshold = 1u << 15;

}  // namespace

SincResampler::SincResampler(SincResampler&&) noexcept = default;
SincResampler& SincResampler::operator=(SincResampler&&) noexcept = default;
SincResampler::~SincResampler() = default;

// Settings are checked before anything is built, and allocation failures become error strings.
// Besides bad_alloc, assign throws length_error when the requested size exceeds what a vector can
// hold.
std::expected<SincResampler, std::string> SincResampler::create(std::uint32_t from_rate, std::uint32_t to_rate,
                                                                std::size_t chunk_frames, std::size_t channels) {
    if (from_rate == 0 || to_rate == 0) {
        return std::unexpected(std::string("sample rates must be positive"));
    }
    if (chunk_frames == 0) {
        return std::unexpected(std::string("chunk must hold at least one frame"));
    }
    if (channels == 0) {
        return std::unexpected(std::string("at least one channel is needed"));
    }
    SincResampler r;
    try {
        r.filter_ = SincFilter::build(from_rate, to_rate);
        r.history_.assign(history_frames * channels, 0.0f);
        r.stitch_.assign(2 * history_frames * channels, 0.0f);
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("not enough memory for the filter table"));
    } catch (const std::length_error&) {
        return std::unexpected(std::string("not enough memory for the filter table"));
    }
    r.ratio_ = static_cast<double>(to_rate) / static_cast<double>(from_rate);
    r.chunk_frames_ = chunk_frames;
    r.channels_ = channels;
    return r;
}

// Shares the immutable filter, so no table is computed again, but gets its own zeroed history. The
// stream position is not carried over. A channel count of 0 is raised to 1, and a failed
// allocation leaves as an exception, unlike in create.
SincResampler SincResampler::with_channels(std::size_t channels) const {
    SincResampler r;
    r.filter_ = filter_;
    r.ratio_ = ratio_;
    r.chunk_frames_ = chunk_frames_;
    r.channels_ = std::max<std::size_t>(channels, 1);
    r.history_.assign(history_frames * r.channels_, 0.0f);
    r.stitch_.assign(2 * history_frames * r.channels_, 0.0f);
    return r;
}

// An upper bound for sizing buffers, computed in floating point with 10 frames to spare;
// output_frames_next gives the exact count. The clamp comes first because converting a double of
// 2^64 or more to a 64-bit integer is undefined.
std::uint64_t SincResampler::output_frames_max() const {
    const double v = std::floor(static_cast<double>(chunk_frames_) * ratio_ * largest_relative_ratio + 10.0);
    return v >= 18446744073709551615.0 ? UINT64_MAX : static_cast<std::uint64_t>(v);
}

std::uint64_t SincResampler::output_frames_next() const {
    // Output k is complete when ⌊k × step / steps_per⌋ + 128 < the input frames seen, i.e.
    // k × step < (seen − 128) × steps_per.
    const uint128 seen = static_cast<uint128>(consumed_frames_) + chunk_frames_;
    // With 128 frames or fewer not even output 0 has its last tap, and the unsigned subtraction
    // below would wrap.
    if (seen <= taps_after) {
        return 0;
    }
    // Example for 44100 to 48000, step 147 and steps_per 160: a first chunk of 1024 gives limit
    // 896 × 160 = 143360 and end = ⌈143360 / 147⌉ = 976, so outputs 0 to 975 are complete. The
    // product can exceed 64 bits.
    const uint128 limit = (seen - taps_after) * filter_->steps_per();
    const uint128 end = (limit + filter_->step() - 1) / filter_->step();   // first k not complete
    if (end <= next_output_) {
        return 0;
    }
    const uint128 count = end - next_output_;
    return count > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(count);
}

namespace {

// One channel's share of a process call. It only borrows its pointers, so the filter, chunk,
// stitch and output must outlive the run; two threads may each hold one over the same input.
struct ChannelRun {
    const SincFilter* filter;
    detail::DotKernels dot;
    const float* input;    // this chunk
    const float* stitch;   // the 256 frames before the chunk, then its first 256
    float* output;
    std::size_t stride;
    std::int64_t chunk_start;   // absolute index of input[0]
    std::uint64_t first_output;
    std::size_t count;

    // The first tap of the output at time n (+ fraction).
    const float* taps(std::int64_t n) const {
        // With chunk_start 1024, n = 1000 gives first_tap −151 and reads from stitch + 105, while
        // n = 1151 gives 0 and reads the chunk directly. A window starting before the chunk ends
        // at stitch index 510 at the latest, so it fits the 512 frames.
        const std::int64_t first_tap = n - taps_before - chunk_start;
        return first_tap >= 0 ? input + first_tap : stitch + (first_tap + static_cast<std::int64_t>(history_frames));
    }
};

struct Position {
    std::int64_t n;     // whole input frames
    std::uint64_t r;    // fraction, in 1 / steps_per
};

// The product is taken in 128 bits because k × step outgrows 64 in a long stream. For 147/160, k =
// 1000 gives 147000 / 160, so n = 918 and r = 120.
Position position_of(std::uint64_t k, const SincFilter& filter) {
    const uint128 t = static_cast<uint128>(k) * filter.step();
    return {static_cast<std::int64_t>(t / filter.steps_per()), static_cast<std::uint64_t>(t % filter.steps_per())};
}

// Outputs in order, each with its own coefficients.
void run_in_order(const ChannelRun& run) {
    const std::uint64_t per = run.filter->steps_per();
    // Stepping from one output to the next adds whole frames and part of a fraction instead of
    // dividing again. For 160/147 that is 1 frame and 13/147.
    const std::int64_t whole = static_cast<std::int64_t>(run.filter->step() / per);
    const std::uint64_t part = run.filter->step() % per;
    Position at = position_of(run.first_output, *run.filter);

    const float* coefs[batch];
    const float* x[batch];
    // Each slot needs its own row, since the coefficient pointers of the whole batch must stay
    // valid until the kernel call.
    alignas(64) float scratch[batch][sinc_taps];
    float made[batch];
    for (std::size_t done = 0; done < run.count;) {
        const std::size_t m = std::min(batch, run.count - done);
        for (std::size_t i = 0; i < m; ++i) {
            coefs[i] = run.filter->coefficients(at.r, scratch[i]);
            x[i] = run.taps(at.n);
            at.n += whole;
            at.r += part;
            // One subtraction is enough: r and part are both below per, so their sum is below 2 ×
            // per.
            if (at.r >= per) {
                at.r -= per;
                at.n += 1;
            }
        }
        // The batch kernel writes its results side by side, so any other stride goes through a
        // temporary and is scattered afterwards.
        if (run.stride == 1) {
            run.dot.batch(coefs, x, m, run.output + done);
        } else {
            run.dot.batch(coefs, x, m, made);
            for (std::size_t i = 0; i < m; ++i) {
                run.output[(done + i) * run.stride] = made[i];
            }
        }
        done += m;
    }
}

// With cached coefficients: within blocks of outputs, every output of one phase (k, k + steps_per,
// k + 2 × steps_per, …) in turn, so that each coefficient set is loaded once per block. The sums
// are the same as in order.
void run_by_phase(const ChannelRun& run) {
    constexpr std::size_t block = 2048;   // input and output of a block stay within the first-level cache
    const std::uint64_t per = run.filter->steps_per();
    const std::int64_t whole = static_cast<std::int64_t>(run.filter->step() / per);
    const std::uint64_t part = run.filter->step() % per;
    // Outputs k and k + steps_per have the same residue, and their times differ by exactly step
    // whole input frames.
    const std::int64_t period_step = static_cast<std::int64_t>(run.filter->step());   // input frames per period
    const float* x[batch];
    float* out[batch];
    for (std::size_t start = 0; start < run.count; start += block) {
        const std::size_t m = std::min(block, run.count - start);
        Position at = position_of(run.first_output + start, *run.filter);
        // A block shorter than a period does not reach every phase. With 160 phases a full block
        // runs all of them, phase q taking outputs q, q + 160 and so on; with 3000 phases only
        // 2048 occur, once each.
        const std::size_t phases_here = static_cast<std::size_t>(std::min<std::uint64_t>(per, m));
        for (std::size_t q = 0; q < phases_here; ++q) {
            // No scratch is needed because run_channel sends only cached filters here.
            const float* coefs = run.filter->coefficients(at.r, nullptr);
            std::int64_t n = at.n;
            for (std::size_t j = q; j < m;) {
                std::size_t c = 0;
                for (; c < batch && j < m; ++c, j += static_cast<std::size_t>(per)) {
                    x[c] = run.taps(n);
                    out[c] = run.output + (start + j) * run.stride;
                    n += period_step;
                }
                run.dot.shared(coefs, x, c, out);
            }
            at.n += whole;
            at.r += part;
            if (at.r >= per) {
                at.r -= per;
                at.n += 1;
            }
        }
    }
}

void run_channel(const ChannelRun& run) {
    if (run.filter->cached()) {
        run_by_phase(run);
    } else {
        run_in_order(run);
    }
}

}  // namespace

std::expected<std::size_t, std::string> SincResampler::process(std::span<const float* const> input,
                                                               std::span<float* const> output,
                                                               std::size_t output_capacity, std::size_t output_stride) {
    if (input.size() != channels_ || output.size() != channels_) {
        return std::unexpected("expected " + std::to_string(channels_) + " input and output channels, got " +
                               std::to_string(input.size()) + " and " + std::to_string(output.size()));
    }
    if (output_stride == 0) {
        return std::unexpected(std::string("output stride must be at least 1"));
    }
    // The refusals come before any state changes, so the same chunk can be passed again with a
    // larger output. A count of 0 is a normal result for early or short chunks.
    const std::uint64_t count = output_frames_next();
    if (count > output_capacity) {
        return std::unexpected("output holds " + std::to_string(output_capacity) + " frames but the chunk completes " +
                               std::to_string(count));
    }
    const std::size_t head = std::min(chunk_frames_, history_frames);
    for (std::size_t c = 0; c < channels_; ++c) {
        float* stitch = stitch_.data() + c * 2 * history_frames;
        std::memcpy(stitch, history_.data() + c * history_frames, history_frames * sizeof(float));
        std::memcpy(stitch + history_frames, input[c], head * sizeof(float));
        // Zeros fill the stitch when the chunk is shorter than 256 frames. No output made in this
        // call reaches them, as its last tap lies within the frames seen.
        std::fill(stitch + history_frames + head, stitch + 2 * history_frames, 0.0f);
    }

    const detail::DotKernels dot = detail::active_dot_kernels();
    // Outputs [from, to) of every channel; the two halves of a long chunk run on two threads and
    // write disjoint parts of the output.
    auto run_range = [&](std::size_t from, std::size_t to) {
        for (std::size_t c = 0; c < channels_; ++c) {
            run_channel(ChannelRun{filter_.get(), dot, input[c], stitch_.data() + c * 2 * history_frames,
                                   output[c] + from * output_stride, output_stride,
                                   static_cast<std::int64_t>(consumed_frames_), next_output_ + from, to - from});
        }
    };
    const std::size_t total = static_cast<std::size_t>(count);
    std::size_t split = total;
    std::thread helper;
    if (total >= parallel_threshold) {
        try {
            // split must be final before the thread starts, because the lambda reads it by
            // reference. If the thread cannot start, it goes back to total and the call below
            // covers the whole range.
            split = total / 2;
            helper = std::thread([&] { run_range(split, total); });
        } catch (const std::system_error&) {
            split = total;   // no thread to be had: everything runs here
        }
    }
    run_range(0, split);
    // The join must precede the updates below: the helper still reads the stitch, consumed_frames_
    // and next_output_.
    if (helper.joinable()) {
        helper.join();
    }

    // Keep the last 256 frames of history + chunk for the next call.
    for (std::size_t c = 0; c < channels_; ++c) {
        float* h = history_.data() + c * history_frames;
        if (chunk_frames_ >= history_frames) {
            std::memcpy(h, input[c] + (chunk_frames_ - history_frames), history_frames * sizeof(float));
        } else {
            // The ranges overlap, hence memmove. A chunk of 100 moves the newest 156 history
            // frames to the front and appends its own 100.
            std::memmove(h, h + chunk_frames_, (history_frames - chunk_frames_) * sizeof(float));
            std::memcpy(h + (history_frames - chunk_frames_), input[c], chunk_frames_ * sizeof(float));
        }
    }
    // The sum stays at the maximum instead of wrapping to a small count.
    consumed_frames_ = consumed_frames_ + chunk_frames_ < consumed_frames_ ? UINT64_MAX : consumed_frames_ + chunk_frames_;
    next_output_ += count;
    return static_cast<std::size_t>(count);
}

}  // namespace velmora::resample
