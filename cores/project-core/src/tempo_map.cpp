/*
 * Turns sorted tempo and meter points into tables and converts between ticks and seconds with
 * them. Elapsed time is held as an exact integer, ticks times microseconds per beat, so dividing
 * it by ppq * 1,000,000 gives seconds. `TempoMap::build` checks the input, sums the time at which
 * each tempo begins, takes its meters from `MeterMap::validate` and caches the sums as doubles.
 * The two conversions then search for the segment in force and work from its start, which relies
 * on segments being in order and beginning at tick zero.
 */
#include "velmora/project/tempo_map.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/base/fatal.hpp"

namespace velmora::project {
namespace {

// A double holds 2^64 exactly, while UINT64_MAX would round up to it, so the range test compares
// against this with a strict less-than.
constexpr double two_pow_64 = 18446744073709551616.0;

}  // namespace

// Spans are counted in 1/32 ticks so that beat units as short as 1/128 stay whole numbers: a whole
// note is 4 * ppq ticks, or 128 * ppq here. The table starts as 4/4 at tick 0, bar 1.
std::expected<MeterMap, MidiError> MeterMap::validate(std::uint16_t ppq, std::span<const Meter> meters) {
    // A zero beat span would divide by zero below; `TempoMap::build` rejects such a ppq first.
    if (static_cast<std::int16_t>(ppq) < 1) {
        return std::unexpected(MidiError::parse(ppq_out_of_range_text));
    }
    for (std::size_t i = 0; i < meters.size(); ++i) {
        // Equal ticks are allowed; only a step backwards is an error.
        if (i > 0 && meters[i].tick < meters[i - 1].tick) {
            return std::unexpected(MidiError::parse(bad_meter_points_text));
        }
    }
    for (const Meter& m : meters) {
        // Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, but 6 & 5
        // is 4 and is refused.
        if (m.beats < 1 || m.unit == 0 || (m.unit & (m.unit - 1)) != 0) {
            return std::unexpected(MidiError::parse(bad_meter_points_text));
        }
    }
    const Uint128 ppq128 = ppq;
    MeterMap map;
    map.entries_.reserve(meters.size() + 1);
    map.entries_.push_back({0, 4, 4, 1, 32 * ppq128});
    // Of each run of points at one tick only the last counts.
    for (std::size_t i = 0; i < meters.size(); ++i) {
        if (i + 1 < meters.size() && meters[i + 1].tick == meters[i].tick) continue;
        const Meter& m = meters[i];
        // At ppq 480 an eighth-note beat gives 61440 / 8 = 7680, which is 240 ticks.
        const Uint128 beat_span = 128 * ppq128 / m.unit;
        MeterEntry& last = map.entries_.back();
        // A point at tick 0 overwrites the default entry, so the table keeps one entry there and
        // bar 1 stays its start.
        if (m.tick == 0) {
            last.beats = m.beats;
            last.unit = m.unit;
            last.beat_span = beat_span;
            continue;
        }
        // Repeating the current meter adds no entry; otherwise a repeat in mid-bar would start a
        // new bar.
        if (m.beats == last.beats && m.unit == last.unit) continue;
        // A bar cut short by the change still counts as a whole bar.
        const Uint128 bar_span = Uint128(last.beats) * last.beat_span;
        const Uint128 scaled = Uint128(m.tick - last.tick) * 32;
        // Rounds up. At ppq 480 in 4/4 a bar spans 61440, so a change at tick 2000 gives 64000 /
        // 61440, counted as 2 bars, and the new meter begins at bar 3.
        const Uint128 bars = (scaled + bar_span - 1) / bar_span;
        const MeterEntry next{m.tick, m.beats, m.unit, last.bar + bars, beat_span};
        map.entries_.push_back(next);
    }
    return map;
}

std::expected<TempoMap, MidiError> TempoMap::build(std::uint16_t ppq, std::span<const Tempo> tempos,
                                                   std::span<const Meter> meters) {
    // Read as signed, both 0 and anything from 32768 up fall below 1.
    if (static_cast<std::int16_t>(ppq) < 1) {
        return std::unexpected(MidiError::parse(ppq_out_of_range_text));
    }
    for (std::size_t i = 1; i < tempos.size(); ++i) {
        if (tempos[i].tick < tempos[i - 1].tick) {
            return std::unexpected(MidiError::parse(bad_tempo_points_text));
        }
    }
    for (const Tempo& t : tempos) {
        if (t.micros < 1 || t.micros > max_micros) {
            return std::unexpected(MidiError::parse(bad_tempo_points_text));
        }
    }
    TempoMap map;
    map.ppq_ = ppq;
    map.segments_.reserve(tempos.size() + 1);
    map.segments_.push_back({0, default_micros, 0});
    for (const Tempo& t : tempos) {
        TempoSegment& last = map.segments_.back();
        // The last point at a tick wins, and one at tick 0 replaces the default tempo. Segment
        // ticks therefore strictly increase, which the binary searches need.
        if (t.tick == last.tick) {
            last.micros = t.micros;
            continue;
        }
        // With ppq 480 and 500,000 microseconds, 960 ticks add 480,000,000, which is one second.
        // The wide type keeps a large tick times the tempo from wrapping.
        const Uint128 elapsed = last.elapsed + Uint128(t.tick - last.tick) * last.micros;
        map.segments_.push_back({t.tick, t.micros, elapsed});
    }
    auto meter_map = MeterMap::validate(ppq, meters);
    if (!meter_map) return std::unexpected(std::move(meter_map.error()));
    map.meters_ = std::move(*meter_map);
    map.elapsed_f64_.reserve(map.segments_.size());
    // Must match `segments_` index for index, because `tick_at_seconds` uses a position found here
    // to pick the segment.
    for (const TempoSegment& s : map.segments_) map.elapsed_f64_.push_back(static_cast<double>(s.elapsed));
    return map;
}

std::size_t TempoMap::segment_for_tick(std::span<const TempoSegment> segments, std::uint64_t tick) {
    if (segments.empty()) base::fatal("tempo map starts at tick zero");
    // upper_bound finds the first segment after the tick; the one before it is in force.
    const auto it = std::upper_bound(segments.begin(), segments.end(), tick,
                                     [](std::uint64_t t, const TempoSegment& s) { return t < s.tick; });
    const auto count = static_cast<std::size_t>(it - segments.begin());
    return count == 0 ? 0 : count - 1;
}

// Returns how many segments have begun by `target`, not an index, so one must be subtracted to get
// the segment in force. `target` is in the unit of `elapsed`, not in seconds.
std::size_t TempoMap::segment_for_seconds(std::span<const TempoSegment> segments, double target) {
    const auto it = std::upper_bound(segments.begin(), segments.end(), target, [](double v, const TempoSegment& s) {
        return v < static_cast<double>(s.elapsed);
    });
    return static_cast<std::size_t>(it - segments.begin());
}

double TempoMap::seconds_at_tick(std::uint64_t tick) const {
    const TempoSegment& s = segments_[segment_for_tick(segments_, tick)];
    // The sum stays in integers, so rounding starts only with the conversion to double.
    const Uint128 numerator = Uint128(tick - s.tick) * s.micros + s.elapsed;
    const double denominator = static_cast<double>(std::uint64_t{ppq_} * 1'000'000u);
    return static_cast<double>(numerator) / denominator;
}

std::expected<std::uint64_t, MidiError> TempoMap::tick_at_seconds(double seconds) const {
    // -0.0 passes: it is not below zero.
    if (!(seconds >= 0.0) || !std::isfinite(seconds)) {
        // NaN ends up here too, since the comparison is negated.
        return std::unexpected(MidiError::parse(bad_position_text));
    }
    const double target = seconds * static_cast<double>(std::uint64_t{ppq_} * 1'000'000u);
    // The same count as `segment_for_seconds`, over the cached doubles.
    const auto it = std::upper_bound(elapsed_f64_.begin(), elapsed_f64_.end(), target);
    const auto count = static_cast<std::size_t>(it - elapsed_f64_.begin());
    const std::size_t index = count == 0 ? 0 : count - 1;
    const TempoSegment& s = segments_[index];
    double quotient = (target - elapsed_f64_[index]) / static_cast<double>(s.micros);
    if (quotient < 0.0) quotient = 0.0;
    // Picks the nearest tick, with halves going up.
    const double ticks = std::round(quotient);
    // Converting a double of 2^64 or more to the integer type is undefined, so this must come
    // before the cast. It also stops an infinite `target` from a huge but finite input.
    if (!(ticks < two_pow_64)) {
        return std::unexpected(MidiError::parse(tick_out_of_range_text));
    }
    const auto offset = static_cast<std::uint64_t>(ticks);
    std::uint64_t result = 0;
    // The offset can fit and still overflow once the segment's start is added.
    if (__builtin_add_overflow(s.tick, offset, &result)) {
        return std::unexpected(MidiError::parse(tick_out_of_range_text));
    }
    return result;
}

}  // namespace velmora::project
