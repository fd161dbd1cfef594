/*
 * Runs the tempo library on a mono recording, then checks its tempo against an independent reading
 * of the signal's loudness peaks. The checks share one candidate list, and their order matters:
 * the onset candidate must be in the list before the correction looks for it. When that reading
 * lies near half or double the library's tempo, it replaces the tempo, and an even grid replaces
 * the library's beats. Otherwise the library's tempo stands and its beats go to the grid builder
 * for cleaning.
 */
#include "velmora/bpm/tempo.hpp"

#include <algorithm>
#include <cmath>

#include "float_order.hpp"
#include "velmora/bpm/beat_grid.hpp"
#include "velmora/cancel_flag.hpp"

namespace velmora::tempo {
namespace {

constexpr std::size_t envelope_window = 1024;
// Half a window, so neighbouring windows overlap. Peak offsets are multiples of this, which makes
// the onset tempo coarse: 43 hops at 44,100 Hz are 0.499 s, or 120.2 BPM.
constexpr std::size_t envelope_hop = 512;

TempoCandidate candidate(std::string_view source, std::string_view kind, float bpm, float confidence, bool selected) {
    return TempoCandidate{std::string(source), std::string(kind), bpm, confidence, selected};
}

// Both ends count as inside; a tempo that is not a number is outside.
bool within(float bpm, TempoRange range) { return range.min_bpm <= bpm && bpm <= range.max_bpm; }

}  // namespace

std::string message(const TempoError& error) {
    switch (error.code) {
    case TempoErrorCode::EmptyAudio: return "cannot analyze tempo for empty audio";
    case TempoErrorCode::LibraryFailed: return std::string(library_source) + " tempo failed: " + error.detail;
    case TempoErrorCode::Cancelled: return "Operation cancelled.";
    }
    return "tempo analysis failed";
}

std::vector<TempoCandidate> library_candidates(std::span<const LibraryCandidate> candidates) {
    std::vector<TempoCandidate> out;
    out.reserve(candidates.size());
    for (const LibraryCandidate& c : candidates)
        out.push_back(candidate(library_tempogram_source, c.selected ? kind_selected : kind_candidate, c.bpm,
                                detail::clamp_unit(c.confidence), c.selected));
    return out;
}

std::vector<BeatMark> library_beats(std::span<const float> beat_times, float grid_confidence) {
    std::vector<BeatMark> beats;
    beats.reserve(beat_times.size());
    const float confidence = detail::clamp_unit(grid_confidence);
    for (const float t : beat_times) beats.push_back({beats.size(), t, confidence});
    return beats;
}

std::vector<float> long_intervals(std::span<const std::uint64_t> peak_offsets, std::uint32_t sample_rate) {
    std::vector<float> intervals;
    if (sample_rate == 0) return intervals;
    for (std::size_t i = 1; i < peak_offsets.size(); ++i) {
        // The offsets are unsigned, so they must ascend or the difference wraps around.
        const float seconds =
            static_cast<float>(peak_offsets[i] - peak_offsets[i - 1]) / static_cast<float>(sample_rate);
        if (seconds > 0.05f) intervals.push_back(seconds);
    }
    return intervals;
}

void onset_interval_candidate(std::vector<TempoCandidate>& candidates, std::span<const float> mono,
                              std::uint32_t sample_rate) {
    // Every early return in this method leaves the list as it was: having no onset reading is not
    // an error.
    if (sample_rate == 0 || mono.size() < envelope_window) return;

    std::vector<float> envelope;
    envelope.reserve(mono.size() / envelope_hop);
    // Only full windows are measured; a shorter remainder at the end is ignored.
    for (std::size_t offset = 0; offset + envelope_window <= mono.size(); offset += envelope_hop) {
        float sum = -0.0f;
        for (std::size_t i = offset; i < offset + envelope_window; ++i) sum += mono[i] * mono[i];
        envelope.push_back(std::sqrt(sum / static_cast<float>(envelope_window)));
    }
    float peak_value = 0.0f;
    for (const float v : envelope) peak_value = detail::max_number(peak_value, v);
    // Near silence has no usable peaks, and this also keeps the division by the peak below away
    // from zero. Three values are the least that give one a neighbour on both sides.
    if (peak_value <= 0x1p-23f || envelope.size() < 3) return;

    // Peaks at least 0.15 s apart: faster than 400 BPM is not a beat.
    const auto min_distance = static_cast<std::uint64_t>(0.15f * static_cast<float>(sample_rate));
    std::vector<std::uint64_t> peaks;
    // Starting from 0 applies the minimum distance to the first peak too: at 44,100 Hz it must lie
    // at least 6,615 samples in, which is window 13.
    std::uint64_t last_peak = 0;
    for (std::size_t k = 1; k + 1 < envelope.size(); ++k) {
        const float v = envelope[k];
        if (v / peak_value < 0.35f) continue;
        const std::uint64_t offset = k * envelope_hop;
        // Ties count, so a flat top still yields a peak; the distance test stops its next windows
        // from adding more.
        if (v >= envelope[k - 1] && v >= envelope[k + 1] && offset >= last_peak + min_distance) {
            peaks.push_back(offset);
            last_peak = offset;
        }
    }
    // At least four peaks, and so three intervals, are needed for a median worth using.
    if (peaks.size() <= 3) return;

    std::vector<float> intervals = long_intervals(peaks, sample_rate);
    if (intervals.empty()) return;
    std::sort(intervals.begin(), intervals.end());
    // The median ignores a missed peak: 0.48, 0.50, 0.50 and 1.00 s pick 0.50, or 120 BPM. With an
    // even count it is the upper of the middle two.
    const float bpm = 60.0f / intervals[intervals.size() / 2];
    // These limits do not depend on the caller's range, so a candidate outside that range can be
    // listed; the correction tests the range itself.
    if (40.0f <= bpm && bpm <= 240.0f)
        candidates.push_back(candidate(onset_interval_source, kind_onset_peak_interval, bpm, 0.7f, false));
}

// At 140 BPM in a range of 60 to 168, half time at 70 is added and double time at 280 is not.
// These entries are for information: the correction does not read them.
void metrical_alternatives(std::vector<TempoCandidate>& candidates, float bpm, float confidence, TempoRange range) {
    const float c = detail::clamp_unit(0.75f * confidence);
    const float half = bpm / 2.0f;
    const float twice = 2.0f * bpm;
    if (within(half, range)) candidates.push_back(candidate(metrical_check_source, kind_half_time, half, c, false));
    if (within(twice, range)) candidates.push_back(candidate(metrical_check_source, kind_double_time, twice, c, false));
}

OnsetCorrection onset_correction(float bpm, float confidence, std::span<const TempoCandidate> candidates,
                                 TempoRange range) {
    const auto onset = std::find_if(candidates.begin(), candidates.end(),
                                    [](const TempoCandidate& c) { return c.kind == kind_onset_peak_interval; });
    if (onset == candidates.end()) return {bpm, confidence, false};
    const float t = onset->bpm;
    // The tolerance is in BPM, not a ratio. A library tempo of 70 and an onset tempo of 139 differ
    // by 1 from double, so the answer becomes 139, the measured value rather than 140. Its
    // confidence is at least 0.9 × 0.7 = 0.63.
    if (within(t, range) && (std::fabs(t - 2.0f * bpm) <= 2.5f || std::fabs(t - 0.5f * bpm) <= 2.5f))
        return {t, detail::max_number(confidence, 0.9f * onset->confidence), true};
    return {bpm, confidence, false};
}

void mark_selected_correction(std::vector<TempoCandidate>& candidates, float bpm, float confidence) {
    // Clearing the earlier marks first leaves the correction as the one selected candidate.
    for (TempoCandidate& c : candidates) c.selected = false;
    candidates.push_back(candidate(half_double_correction_source, kind_selected_correction, bpm, confidence, true));
}

std::expected<TempoAnalysis, TempoError> analyze(std::span<const float> mono, std::uint32_t sample_rate,
                                                 TempoRange range, const CancelFlag* cancel) {
    return analyze(mono, sample_rate, range, aubio_tempo_library(), cancel);
}

std::expected<TempoAnalysis, TempoError> analyze(std::span<const float> mono, std::uint32_t sample_rate,
                                                 TempoRange range, const TempoLibrary& library,
                                                 const CancelFlag* cancel) {
    if (mono.empty()) return std::unexpected(TempoError{TempoErrorCode::EmptyAudio, {}});

    TempoLibrarySettings settings;
    settings.report_candidates = true;
    settings.cancel = cancel;
    auto answer = library.analyze(mono, sample_rate, settings);
    // Asks the flag rather than reading the error text, and only after a failure: a run that
    // finishes despite a late cancel still returns its result.
    if (!answer && cancel && cancel->is_cancelled()) return std::unexpected(TempoError{TempoErrorCode::Cancelled, {}});
    if (!answer) return std::unexpected(TempoError{TempoErrorCode::LibraryFailed, std::move(answer.error())});
    const LibraryTempo& lib = *answer;

    TempoAnalysis result;
    result.source = library_source;
    result.candidates = library_candidates(lib.candidates);
    onset_interval_candidate(result.candidates, mono, sample_rate);
    // Must come before the metrical alternatives, which could fill the list and leave the
    // library's own tempo out of it.
    if (result.candidates.empty())
        result.candidates.push_back(
            candidate(library_source, kind_selected, lib.bpm, detail::clamp_unit(lib.confidence), true));
    metrical_alternatives(result.candidates, lib.bpm, lib.confidence, range);

    const OnsetCorrection correction = onset_correction(lib.bpm, lib.confidence, result.candidates, range);
    std::vector<BeatMark> beats;
    if (correction.corrected) {
        mark_selected_correction(result.candidates, correction.bpm, correction.confidence);
        // This grid starts at 0, and the builder anchors its lattice on the first beat, so a
        // corrected grid begins at 0 whatever beats the library found.
        beats = beat_grid::uniform(mono.size(), sample_rate, correction.bpm, correction.confidence);
    } else {
        beats = library_beats(lib.beat_times, lib.grid_confidence);
    }
    result.grid = beat_grid::build(beats, mono.size(), sample_rate, correction.bpm, correction.confidence,
                                   correction.corrected);
    result.bpm = correction.bpm;
    result.confidence = detail::clamp_unit(correction.confidence);
    return result;
}

}  // namespace velmora::tempo
