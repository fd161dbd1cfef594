/*
 * Builds clips from audio buffers and looks them up in a set of recordings. The waveform columns
 * are divided into contiguous runs, and each run rewrites and levels its own samples with its own
 * copy of the level state. The peaks are joined in run order once all threads have finished, and
 * only then does the buffer become shared and read-only.
 */
#include "velmora/pcm/recording_set.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

#include "velmora/base/fatal.hpp"
#include "velmora/pcm/waveform_levels.hpp"

namespace velmora::pcm {

namespace {

// Samples below which a run is not worth a thread of its own.
constexpr std::uint64_t run_samples = std::uint64_t{1} << 18;

// The columns [first, end) of `levels`' buckets: each rewritten, then levelled, one at a time
// while it is in the cache. Returns the peaks of those columns.
std::vector<float> level_columns(std::span<float> samples, std::uint64_t channels, WaveformLevels levels,
                                 std::uint64_t first, std::uint64_t end, WaveformOverview::Rewrite rewrite,
                                 void* context) {
    // `levels` was passed by value, so moving its start here does not affect the other runs.
    levels.start_at_bucket(first);
    const std::uint64_t last = levels.bucket_count() - 1;
    const std::uint64_t frames = samples.size() / channels;
    for (std::uint64_t k = first; k < end; ++k) {
        const std::uint64_t from = levels.first_frame(k);
        // The level buckets assume at least one frame. For empty audio, bucket 0 would end at
        // frame 1, past the samples; using `frames` gives an empty column instead.
        const std::uint64_t to = k == last ? frames : levels.first_frame(k + 1);
        const std::span<float> column = samples.subspan(from * channels, (to - from) * channels);
        if (rewrite != nullptr) rewrite(context, column);
        levels.accumulate(column);
    }
    // Samples of an incomplete last frame are rewritten too.
    if (end == levels.bucket_count() && rewrite != nullptr) rewrite(context, samples.subspan(frames * channels));
    Levels result = std::move(levels).into_levels();
    // Buckets outside [first, end) received no samples in this run, so only its own slice is
    // returned.
    return {result.peaks.begin() + static_cast<std::ptrdiff_t>(first), result.peaks.begin() + static_cast<std::ptrdiff_t>(end)};
}

}  // namespace

AudioClip WaveformOverview::from_audio(AudioBuffer audio) { return from_audio(std::move(audio), 1, nullptr, nullptr); }

AudioClip WaveformOverview::from_audio(AudioBuffer audio, std::size_t threads, Rewrite rewrite, void* context) {
    const std::uint64_t channels = audio.channels();
    // The frame count below divides by the channel count.
    if (channels == 0) base::fatal("audio has channels");
    const std::uint64_t frames = audio.samples.size() / channels;
    const WaveformLevels levels = WaveformLevels::with_buckets(frames, columns, channels);
    const std::uint64_t buckets = levels.bucket_count();
    // 8 threads and 1,000,000 samples give 1,000,000 / 262,144 = 3 runs. The lower bound keeps one
    // run for short audio or zero threads, and the upper bound gives each run at least one column.
    const std::uint64_t runs = std::clamp<std::uint64_t>(
        std::min<std::uint64_t>(threads, audio.samples.size() / run_samples), 1, buckets);
    // One slot per run, so the threads write to separate elements and need no lock.
    std::vector<std::vector<float>> peaks(runs);
    std::vector<std::exception_ptr> failures(runs);
    const std::span<float> samples(audio.samples);
    const auto run = [&](std::uint64_t r) {
        try {
            // Neighbouring runs share the same boundary formula, so they neither overlap nor leave
            // gaps: 1400 columns in 3 runs split at 466 and 933.
            peaks[r] = level_columns(samples, channels, levels, r * buckets / runs, (r + 1) * buckets / runs,
                                     rewrite, context);
        } catch (...) {
            // An exception leaving a thread's function would terminate the program, so it is
            // stored and rethrown by the calling thread.
            failures[r] = std::current_exception();
        }
    };
    {
        // The jthread destructors join at the end of this block, before `failures` and `peaks` are
        // read and `audio` is moved.
        std::vector<std::jthread> helpers;
        helpers.reserve(runs - 1);
        std::uint64_t started = 1;
        try {
            // If a thread cannot be started, `started` still names that run, so the calling thread
            // picks up from there.
            for (; started < runs; ++started) helpers.emplace_back(run, started);
        } catch (const std::system_error&) {
            // The runs without a thread are taken here.
        }
        run(0);
        for (std::uint64_t r = started; r < runs; ++r) run(r);
    }
    // A run that failed (out of memory) fails the call as one thread would have.
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
    std::vector<float> columns_peaks;
    columns_peaks.reserve(buckets);
    for (const std::vector<float>& p : peaks) columns_peaks.insert(columns_peaks.end(), p.begin(), p.end());
    auto overview = std::make_shared<const std::vector<float>>(std::move(columns_peaks));
    return AudioClip(std::make_shared<const AudioBuffer>(std::move(audio)), std::move(overview));
}

std::pair<std::uint32_t, double> AudioClip::duration_seconds() const {
    const std::uint32_t rate = audio_->sample_rate;
    const double frames = static_cast<double>(audio_->frames());
    // A rate of 0 reports 0 seconds instead of dividing by zero.
    return {rate, rate == 0 ? 0.0 : frames / static_cast<double>(rate)};
}

const AudioClip* RecordingSet::clip(std::uint8_t kind) const {
    const std::optional<AudioClip>* slot = nullptr;
    switch (kind) {
    case 0: slot = &original; break;
    case 1: slot = &keyboard; break;
    case 2: slot = &backing; break;
    default: return nullptr;
    }
    // Points into the set itself, so it is valid only while that slot is neither reset nor
    // replaced.
    return *slot ? &**slot : nullptr;
}

const AudioClip* RecordingSet::primary_clip() const {
    if (original) return &*original;
    if (keyboard) return &*keyboard;
    return nullptr;
}

}  // namespace velmora::pcm
