#include <aubio/aubio.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>

#include "velmora/bpm/tempo_library.hpp"
#include "velmora/cancel_flag.hpp"

namespace velmora::tempo {
namespace {

struct TempoDeleter {
    void operator()(aubio_tempo_t* t) const { del_aubio_tempo(t); }
};
struct VectorDeleter {
    void operator()(fvec_t* v) const { del_fvec(v); }
};

// What the tracker reported at each beat it placed.
struct TrackedBeats {
    std::vector<float> times;        // seconds
    std::vector<float> bpms;         // its tempo reading
    std::vector<float> confidences;  // its confidence reading
};

// The stretch of the recording over which the tracker held one tempo.
struct BeatRun {
    std::size_t first = 0;  // index of the run's first beat
    std::size_t beats = 0;  // beats in the run, 0 without one
    float median_interval = 0.0f;
};

float upper_median(std::vector<float> values) {
    if (values.empty()) return 0.0f;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The confidence of a run's tempo: the upper median of the tracker's confidence readings at
// the run's beats, each within 0..1, from its first beat with a consistent period on (the
// tracker reads 0 until its window has filled). The tracker's own confidence covers only its
// last few seconds; read after the last hop it describes the recording's ending, a held chord
// and the quiet after it, not the music that gave the tempo. Single readings swing far outside
// 0..1 where the tracker re-aligns; the median does not follow them.
float beat_run_confidence(const std::vector<float>& readings, const BeatRun& run) {
    std::vector<float> held;
    for (std::size_t k = run.first; k < run.first + run.beats && k < readings.size(); ++k) {
        if (held.empty() && (readings[k] == 0.0f || std::isnan(readings[k]))) continue;
        held.push_back(std::isnan(readings[k]) ? 0.0f : std::clamp(readings[k], 0.0f, 1.0f));
    }
    return upper_median(std::move(held));
}

// The longest run of beats whose intervals stay within a quarter of the median interval (a
// skipped beat or another metrical level ends it) and whose tempo readings keep within one and
// a half analysis steps of the median reading's period (the tracker changing its period ends
// it), less the trailing beats placed at under half the run's confidence: with no onsets left to
// align to, the tracker places those at its own step-rounded period through a held last chord
// and the quiet after it, and they would pull the tempo towards that rounding.
BeatRun longest_beat_run(const TrackedBeats& track, float step_seconds) {
    const std::vector<float>& times = track.times;
    std::vector<float> intervals;
    for (std::size_t i = 1; i < times.size(); ++i) intervals.push_back(times[i] - times[i - 1]);
    std::vector<float> positive;
    for (const float d : intervals)
        if (d > 0.0f && std::isfinite(d)) positive.push_back(d);
    if (positive.size() < 2) return {};
    const float median = upper_median(std::move(positive));
    std::vector<float> periods;
    for (const float bpm : track.bpms)
        if (bpm > 0.0f && std::isfinite(bpm)) periods.push_back(60.0f / bpm);
    const float median_period = upper_median(periods);
    // Interval i lies between beats i and i + 1; the reading at beat i + 1 is the period that
    // placed it.
    const auto holds = [&](std::size_t i) {
        if (!(std::fabs(intervals[i] - median) <= 0.25f * median)) return false;
        if (median_period <= 0.0f) return true;
        const float bpm = track.bpms[i + 1];
        return bpm > 0.0f && std::fabs(60.0f / bpm - median_period) <= 1.5f * step_seconds;
    };

    std::size_t best_first = 0, best_length = 0;
    for (std::size_t i = 0; i < intervals.size();) {
        std::size_t j = i;
        while (j < intervals.size() && holds(j)) ++j;
        if (j - i > best_length) {
            best_first = i;
            best_length = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    BeatRun run{best_first, best_length == 0 ? 0 : best_length + 1, median};
    const float typical = beat_run_confidence(track.confidences, run);
    const auto reading = [&](std::size_t k) {
        const float c = track.confidences[k];
        return std::isnan(c) ? 0.0f : std::clamp(c, 0.0f, 1.0f);
    };
    while (run.beats > 3 && reading(run.first + run.beats - 1) < 0.5f * typical) --run.beats;
    return run;
}

// The tempo of the tracked beats: the least-squares period over the run. Single intervals are
// quantised to the hop and jitter where the tracker re-aligns; the fit over a run is not.
// The run leaves out the tracker's start, where it may still follow another metrical level.
float beat_run_bpm(const std::vector<float>& beat_times, const BeatRun& run) {
    if (run.median_interval <= 0.0f) return 0.0f;
    if (run.beats < 3) return 60.0f / run.median_interval;
    const double n = static_cast<double>(run.beats);
    double sum_k = 0.0, sum_t = 0.0, sum_kk = 0.0, sum_kt = 0.0;
    for (std::size_t k = 0; k < run.beats; ++k) {
        const double t = beat_times[run.first + k];
        const double kd = static_cast<double>(k);
        sum_k += kd;
        sum_t += t;
        sum_kk += kd * kd;
        sum_kt += kd * t;
    }
    const double period = (n * sum_kt - sum_k * sum_t) / (n * sum_kk - sum_k * sum_k);
    return period > 0.0 ? static_cast<float>(60.0 / period) : 60.0f / run.median_interval;
}

// The tracker's own tempo readings at its beats, grouped by whole BPM, most frequent first.
std::vector<LibraryCandidate> reading_candidates(const std::vector<float>& readings) {
    struct Group {
        long rounded;
        float sum;
        std::size_t count;
    };
    std::vector<Group> groups;
    for (const float bpm : readings) {
        if (!(bpm > 0.0f) || !std::isfinite(bpm)) continue;
        const long rounded = std::lround(bpm);
        auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.rounded == rounded; });
        if (it == groups.end()) {
            groups.push_back({rounded, bpm, 1});
        } else {
            it->sum += bpm;
            ++it->count;
        }
    }
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.count > b.count; });
    std::size_t total = 0;
    for (const Group& g : groups) total += g.count;
    std::vector<LibraryCandidate> out;
    constexpr std::size_t max_candidates = 4;
    for (std::size_t i = 0; i < groups.size() && i < max_candidates; ++i) {
        const Group& g = groups[i];
        out.push_back({g.sum / static_cast<float>(g.count),
                       static_cast<float>(g.count) / static_cast<float>(total), i == 0});
    }
    return out;
}

class AubioTempoLibrary final : public TempoLibrary {
public:
    std::expected<LibraryTempo, std::string> analyze(std::span<const float> mono, std::uint32_t sample_rate,
                                                     const TempoLibrarySettings& settings) const override {
        if (sample_rate == 0) return std::unexpected(std::string("sample rate is 0"));
        const AnalysisFrames frames = analysis_frames(settings, sample_rate);
        if (frames.hop == 0 || frames.window < frames.hop)
            return std::unexpected("invalid window of " + std::to_string(frames.window) + " and hop of " +
                                   std::to_string(frames.hop) + " frames");
        std::unique_ptr<aubio_tempo_t, TempoDeleter> tracker(
            new_aubio_tempo("default", frames.window, frames.hop, sample_rate));
        std::unique_ptr<fvec_t, VectorDeleter> input(new_fvec(frames.hop));
        std::unique_ptr<fvec_t, VectorDeleter> output(new_fvec(2));
        if (!tracker || !input || !output)
            return std::unexpected("cannot create the tempo tracker at " + std::to_string(sample_rate) + " Hz");
        aubio_tempo_set_threshold(tracker.get(), settings.onset_threshold);
        aubio_tempo_set_silence(tracker.get(), settings.silence_db);

        LibraryTempo answer;
        TrackedBeats track;
        // A new beat shows as a change of the last beat position; the tracker's output flag
        // stays 0 for a beat that falls exactly on a hop boundary or in a silent hop.
        uint_t last_beat = aubio_tempo_get_last(tracker.get());
        const std::size_t hop = frames.hop;
        for (std::size_t offset = 0, step = 0; offset < mono.size(); offset += hop, ++step) {
            if (settings.cancel && step % 64 == 0 && settings.cancel->is_cancelled())
                return std::unexpected(std::string("cancelled"));
            const std::size_t n = std::min(hop, mono.size() - offset);
            std::copy_n(mono.begin() + static_cast<std::ptrdiff_t>(offset), n, input->data);
            std::fill(input->data + n, input->data + hop, 0.0f);
            aubio_tempo_do(tracker.get(), input.get(), output.get());
            const uint_t beat = aubio_tempo_get_last(tracker.get());
            if (beat != last_beat) {
                last_beat = beat;
                track.times.push_back(aubio_tempo_get_last_s(tracker.get()));
                track.bpms.push_back(aubio_tempo_get_bpm(tracker.get()));
                track.confidences.push_back(aubio_tempo_get_confidence(tracker.get()));
            }
        }

        const BeatRun run =
            longest_beat_run(track, static_cast<float>(frames.hop) / static_cast<float>(sample_rate));
        const float run_bpm = beat_run_bpm(track.times, run);
        if (run_bpm > 0.0f) {
            answer.bpm = run_bpm;
            answer.confidence = beat_run_confidence(track.confidences, run);
        } else {
            answer.bpm = aubio_tempo_get_bpm(tracker.get());
            answer.confidence = aubio_tempo_get_confidence(tracker.get());
        }
        answer.grid_confidence = answer.confidence;
        if (settings.report_candidates) answer.candidates = reading_candidates(track.bpms);
        answer.beat_times = std::move(track.times);
        return answer;
    }
};

}  // namespace

AnalysisFrames analysis_frames(const TempoLibrarySettings& settings, std::uint32_t sample_rate) {
    if (settings.window_frames != 0 || settings.hop_frames != 0) return {settings.window_frames, settings.hop_frames};
    const double wanted = 512.0 * static_cast<double>(sample_rate) / 44'100.0;
    std::uint32_t hop = 16;
    // The power of two nearest to the wanted hop, on a log scale.
    while (hop < (1u << 20) && static_cast<double>(hop) * std::numbers::sqrt2 < wanted) hop *= 2;
    return {2 * hop, hop};
}

const TempoLibrary& aubio_tempo_library() {
    static const AubioTempoLibrary library;
    return library;
}

}  // namespace velmora::tempo
