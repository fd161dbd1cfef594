/*
 * Refines a project's tempo from its note onsets and, where the evidence allows, sets where the
 * score begins. Onsets are reduced to distinct times, then a coarse and a fine search look for the
 * eighth-note period near the current tempo that they fit best. A weak fit leaves the project
 * untouched. A good one replaces the clock and converts the end tick, and only after that can the
 * score origin move to the first onset.
 */
#include "velmora/engine/rhythm.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <vector>

#include "service/rhythm/period_search.hpp"

namespace velmora::rhythm {
namespace {

constexpr std::uint64_t onset_merge_ms = 45;
constexpr std::size_t min_onsets = 16;
constexpr double min_span_seconds = 8.0;
constexpr std::size_t max_scored_onsets = 1200;
constexpr double min_fit_score = 0.62;
constexpr double latest_origin_seconds = 1.5;
constexpr double sound_level = 9.0e-6;  // mean square of a sounding 10 ms window
constexpr std::size_t sound_windows = 160;
constexpr double origin_tolerance_seconds = 0.08;

// Key of the IEEE 754 total order of doubles as a signed integer.
std::int64_t total_order_key(double v) {
    const auto bits = std::bit_cast<std::int64_t>(v);
    // Flipping the magnitude bits of negative values makes a larger magnitude sort lower, as
    // integer order needs.
    return bits < 0 ? bits ^ std::int64_t{0x7FFF'FFFF'FFFF'FFFF} : bits;
}

// Onset seconds of the notes: a note within 45 ms of the last kept onset adds none.
std::vector<double> onsets_of(std::span<const pitch::TranscribedNote> notes) {
    std::vector<double> onsets;
    std::uint64_t last_ms = 0;
    for (const pitch::TranscribedNote& n : notes) {
        // The gap is measured from the last kept onset, so of 0, 30 and 50 ms the 50 stays. The
        // first comparison prevents the unsigned subtraction from wrapping.
        if (!onsets.empty() && (n.start_ms < last_ms || n.start_ms - last_ms < onset_merge_ms)) continue;
        last_ms = n.start_ms;
        onsets.push_back(static_cast<double>(n.start_ms) * 0.001);
    }
    return onsets;
}

// Seconds at which the first 10 ms window of the mix sounds, within the first 160 windows.
std::optional<double> first_sound(const pcm::AudioBuffer& mix) {
    const std::size_t length = std::max<std::size_t>(1, mix.sample_rate / 100);
    const std::span<const float> samples(mix.samples);
    for (std::size_t w = 0; w < sound_windows; ++w) {
        const std::size_t begin = w * length;
        if (samples.size() - std::min(begin, samples.size()) < length) return std::nullopt;
        double energy = 0.0;
        for (const float s : samples.subspan(begin, length)) energy += static_cast<double>(s) * s;
        if (energy > static_cast<double>(length) * sound_level) {
            return static_cast<double>(length) * static_cast<double>(w) / static_cast<double>(mix.sample_rate);
        }
    }
    return std::nullopt;
}

}  // namespace

TempoCandidate score_period(std::span<const double> onsets, std::size_t stride, double period) {
    double c = 0.0, s = 0.0;
    std::size_t used = 0;
    for (std::size_t i = 0; i < onsets.size(); i += stride) {
        // Each onset becomes an angle on a circle that one period goes round. With period 0.25,
        // onsets 0.1, 0.35 and 0.6 all point the same way, giving score 1 and phase 0.1; evenly
        // scattered onsets cancel towards 0.
        const double theta = 2.0 * std::numbers::pi * onsets[i] / period;
        c += std::cos(theta);
        s += std::sin(theta);
        ++used;
    }
    const double score = used == 0 ? 0.0 : std::hypot(c, s) / static_cast<double>(used);
    return {period, score, std::atan2(s, c) * period / (2.0 * std::numbers::pi)};
}

TempoCandidate search_period(std::span<const double> onsets, std::size_t stride, double centre, double step,
                             int count) {
    TempoCandidate best = score_period(onsets, stride, centre - static_cast<double>(count) * step);
    for (int k = -count + 1; k <= count; ++k) {
        const TempoCandidate c = score_period(onsets, stride, centre + static_cast<double>(k) * step);
        if (total_order_key(c.score) >= total_order_key(best.score)) best = c;
    }
    return best;
}

void fit_clock(project::Project& project, std::span<const pitch::TranscribedNote> notes, const pcm::AudioBuffer& mix) {
    const std::vector<double> onsets = onsets_of(notes);
    if (onsets.size() < min_onsets || onsets.back() - onsets.front() < min_span_seconds) return;
    // Rounds up so that at most 1200 onsets are scored: 1200 onsets give stride 1, and 1201 give
    // stride 2.
    const std::size_t stride = (onsets.size() + max_scored_onsets - 1) / max_scored_onsets;

    // Periods are eighth notes of the tempo estimate.
    const double centre = 30.0 / static_cast<double>(project.clock.bpm_at(0));
    // 80 steps reach 1.2 % to either side of the centre. The fine search then covers one coarse
    // step each way in twelfths.
    const double coarse_step = 0.00015 * centre;
    const TempoCandidate coarse = search_period(onsets, stride, centre, coarse_step, 80);
    const TempoCandidate fit = search_period(onsets, stride, coarse.period, coarse_step / 12.0, 12);
    if (!(fit.score >= min_fit_score)) return;

    // Must be read before the clock is replaced, because the old end tick has its meaning only
    // under the old tempo.
    const double seconds = project.clock.seconds_at_tick(project.end_tick);
    project.clock = project::ClockData::with_tempo(static_cast<float>(30.0 / fit.period), 4, 4);
    // Rounding to the new ticks must not carry the end past the project's time limit.
    const std::uint64_t end =
        project::clamp_end_tick(project.clock, project.clock.tick_at_seconds(seconds), project::max_project_seconds);
    // An end of at least 1 keeps end_tick - 1 below from wrapping.
    project.end_tick = std::max<std::uint64_t>(end, 1);

    const double first = onsets.front();
    if (first > latest_origin_seconds) return;
    const double p = fit.period;
    // Adding half a period puts a perfect hit at p / 2, away from the wrap. For p = 0.25, phase
    // 0.1 and first 0.36, r is 0.135, which is 0.01 s off the grid and within the 0.035 s limit.
    double r = std::fmod(first - fit.phase + p / 2.0, p);
    if (r < 0.0) r += p;
    if (std::abs(r - p / 2.0) > std::min(0.18 * p, 0.035)) return;
    const std::optional<double> sound = first_sound(mix);
    // The origin moves only if the mix starts to sound within 80 ms of the first onset; otherwise
    // the new tempo stays and the origin is left alone.
    if (!sound || std::abs(*sound - first) > origin_tolerance_seconds) return;
    project.score_origin = std::min(project.end_tick - 1, project.clock.tick_at_seconds(first));
}

}  // namespace velmora::rhythm
