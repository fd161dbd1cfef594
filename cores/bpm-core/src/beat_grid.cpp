/*
 * Turns raw beat times into a grid with a period, a kind and a regularity score. Building sorts
 * the beats, drops echoes and scores what is left. Beats that arrived in order and score well
 * enough are kept as they are; otherwise evenly spaced beats are laid through the first kept beat,
 * so the phase survives even when the spacing is not believed. The adjustment text records why the
 * result differs from the input.
 */
#include "velmora/bpm/beat_grid.hpp"

#include <algorithm>
#include <cmath>

#include "float_order.hpp"

namespace velmora::beat_grid {
namespace {

using tempo::detail::clamp_unit;

float duration_seconds(std::uint64_t sample_count, std::uint32_t sample_rate) {
    if (sample_rate == 0) return 0.0f;
    return static_cast<float>(sample_count) / static_cast<float>(sample_rate);
}

// Beats on the lattice of `period` through `anchor`, from the earliest time at least 0 up
// to `end`. A period too small to move the time any further ends the lattice there.
std::vector<BeatMark> lattice(float anchor, float period, float end, float confidence) {
    // Steps back to the earliest beat that is not negative: anchor 1.3 with period 0.5 goes to
    // 0.8, then 0.3, and stops.
    float t = anchor;
    while (t - period >= 0.0f) {
        const float back = t - period;
        if (back == t) break;
        t = back;
    }
    std::vector<BeatMark> beats;
    const float t0 = t;
    float previous = -1.0f;
    for (std::uint64_t k = 0;; ++k) {
        // Multiplying from the start, rather than adding the period repeatedly, keeps rounding
        // errors from piling up over a long recording.
        const float time = t0 + static_cast<float>(k) * period;
        // Written as a negation so that a time that is not a number also ends the loop.
        if (!(time <= end) || time == previous) break;
        beats.push_back({k, time, confidence});
        previous = time;
    }
    return beats;
}

}  // namespace

// The end is inclusive: 88,200 samples at 44,100 Hz and 120 BPM give beats at 0, 0.5, 1, 1.5 and 2
// s. A rate of 0 or a tempo that is not positive gives no beats.
std::vector<BeatMark> uniform(std::uint64_t sample_count, std::uint32_t sample_rate, float bpm, float confidence) {
    std::vector<BeatMark> beats;
    if (sample_rate == 0 || !(bpm > 0.0f)) return beats;
    const float step = 60.0f / bpm;
    const float end = duration_seconds(sample_count, sample_rate);
    const float c = clamp_unit(confidence);
    for (float t = 0.0f; t <= end;) {
        beats.push_back({beats.size(), t, c});
        const float next = t + step;
        if (next == t) break;  // the step no longer moves the time
        t = next;
    }
    return beats;
}

std::vector<float> positive_intervals(std::span<const BeatMark> beats) {
    std::vector<float> intervals;
    for (std::size_t i = 1; i < beats.size(); ++i) {
        const float d = beats[i].time - beats[i - 1].time;
        if (d > 0.0f && std::isfinite(d)) intervals.push_back(d);
    }
    return intervals;
}

float regularity(std::span<const BeatMark> beats, float period) {
    // Too few beats to judge: two or more score a neutral 0.5, fewer score 0. Without a positive
    // period the same rule applies to longer lists.
    if (beats.size() < 3 || !(period > 0.0f)) return beats.size() >= 2 ? 0.5f : 0.0f;
    const std::vector<float> intervals = positive_intervals(beats);
    if (intervals.empty()) return 0.0f;
    float sum = -0.0f;
    for (const float interval : intervals) {
        const float deviation = std::fabs(interval - period) / period;
        // Capped at 1 so that one long gap costs no more than one interval. With period 0.5,
        // intervals 0.5, 0.5 and 1.0 score 1 - 1/3, about 0.67.
        sum += deviation < 1.0f ? deviation : 1.0f;
    }
    return clamp_unit(1.0f - sum / static_cast<float>(intervals.size()));
}

BeatGrid build(std::span<const BeatMark> beats, std::uint64_t sample_count, std::uint32_t sample_rate, float bpm,
               float confidence, bool corrected) {
    const bool positive_tempo = bpm > 0.0f;
    const float period = positive_tempo ? 60.0f / bpm : 0.0f;
    const float end = duration_seconds(sample_count, sample_rate);

    // Must look at the input as given, since the sort below hides any disorder. Equal times count
    // as disorder too.
    bool monotonic_in = true;
    for (std::size_t i = 1; i < beats.size(); ++i)
        if (!(beats[i].time > beats[i - 1].time)) monotonic_in = false;

    std::vector<BeatMark> sorted(beats.begin(), beats.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const BeatMark& a, const BeatMark& b) { return tempo::detail::earlier(a.time, b.time); });

    // Beats closer than a third of a period (or 20 ms) to the last kept one are echoes.
    const float min_gap = std::max(0.35f * period, 0.02f);
    std::vector<BeatMark> kept;
    for (const BeatMark& beat : sorted) {
        // Times that are not numbers sort last and fail this comparison, so one is kept only when
        // it comes first, that is, when no beat has a real time.
        if (kept.empty() || beat.time - kept.back().time >= min_gap) kept.push_back(beat);
    }
    for (std::size_t i = 0; i < kept.size(); ++i) kept[i].index = i;
    const bool dropped = kept.size() < sorted.size();
    const float kept_regularity = regularity(kept, period);

    BeatGrid grid;
    grid.period = period;
    bool use_uniform = true;
    if (monotonic_in && !corrected && kept.size() >= 2) {
        if (kept_regularity >= 0.15f) {
            use_uniform = false;
            grid.beats = std::move(kept);
            grid.kind = tempo::library_grid_kind;
            if (dropped) grid.adjustment = std::string(tempo::adjustment_duplicate);
        } else {
            // Duplicate can thus accompany a uniform grid as well; the kind tells which beats were
            // used.
            grid.adjustment = std::string(dropped ? tempo::adjustment_duplicate : tempo::adjustment_fallback);
        }
    } else if (corrected) {
        grid.adjustment = std::string(tempo::adjustment_corrected);
    } else if (kept.size() < 2) {
        grid.adjustment = std::string(tempo::adjustment_fallback);
    } else if (!monotonic_in) {
        grid.adjustment = std::string(tempo::adjustment_remap);
    } else {
        grid.adjustment = std::string(tempo::adjustment_duplicate);
    }

    if (use_uniform) {
        grid.kind = corrected ? tempo::grid_corrected_uniform : tempo::grid_fallback_uniform;
        // An infinite tempo passes as positive but has period 0, hence the separate test.
        if (sample_rate != 0 && positive_tempo && period > 0.0f) {
            float anchor = 0.0f;
            // The kept beats were moved out only on the path that skips this block, so they are
            // still intact here. The lattice needs an anchor between 0 and the end.
            if (!kept.empty()) anchor = std::isnan(kept.front().time) ? end : std::min(kept.front().time, end);
            anchor = std::clamp(anchor, 0.0f, end);
            grid.beats = lattice(anchor, period, end, clamp_unit(confidence));
        }
    }

    grid.adjusted = grid.adjustment.has_value();
    grid.monotonic = true;
    for (std::size_t i = 1; i < grid.beats.size(); ++i)
        if (!(grid.beats[i].time > grid.beats[i - 1].time)) grid.monotonic = false;
    grid.regularity = regularity(grid.beats, period);
    grid.first_beat = grid.beats.empty() ? 0.0f : grid.beats.front().time;
    return grid;
}

}  // namespace velmora::beat_grid
