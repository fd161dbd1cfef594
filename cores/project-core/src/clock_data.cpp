/*
 * Answers musical timing questions from a tempo map: the tempo at a tick, the tick at a time, and
 * the measures laid out over a tick range. Construction goes through create(), which passes on the
 * map builder's error, or through with_tempo() and the default constructor, which settle for a
 * default map. The two free functions at the end search the clock's tick-to-seconds mapping
 * backwards to fit a range into a time limit.
 */
#include "velmora/project/clock_data.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "velmora/base/fatal.hpp"

namespace velmora::project {
namespace {

// The builder must accept empty tempo and meter lists, and the dereference below relies on fatal()
// not returning.
TempoMap default_map() {
    auto map = TempoMap::build(default_ppq, {}, {});
    if (!map) {
        base::fatal("valid default clock");
    }
    return std::move(*map);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

}  // namespace

ClockData::ClockData() : map_(default_map()) {}

std::expected<ClockData, MidiError> ClockData::create(std::uint16_t ppq, std::span<const Tempo> tempos,
                                                      std::span<const Meter> meters) {
    auto map = TempoMap::build(ppq, tempos, meters);
    if (!map) return std::unexpected(std::move(map.error()));
    return ClockData(std::move(*map));
}

ClockData ClockData::with_tempo(float bpm, std::uint8_t beats, std::uint8_t unit) {
    // 10 BPM is treated as 24, giving 2500000 microseconds per beat, and 500 as 300, giving
    // 200000. NaN is tested first because clamp would let it through.
    const float clamped = std::isfinite(bpm) ? std::clamp(bpm, 24.0f, 300.0f) : 120.0f;
    // In 32-bit float, then rounded half away from zero: 90 BPM gives 666667.
    const float micros_f = std::round(60'000'000.0f / clamped);
    const auto micros = micros_f >= 4294967295.0f ? std::numeric_limits<std::uint32_t>::max()
                                                  : static_cast<std::uint32_t>(micros_f);
    const Tempo tempo{0, micros};
    const Meter meter{0, beats, unit};
    auto clock = create(default_ppq, std::span(&tempo, 1), std::span(&meter, 1));
    // If create() refuses the meter, the requested tempo is dropped too.
    if (!clock) return ClockData();
    return std::move(*clock);
}

std::vector<Tempo> ClockData::tempo_points() const {
    std::vector<Tempo> points;
    points.reserve(tempos().size());
    for (const TempoSegment& s : tempos()) points.push_back({s.tick, s.micros});
    return points;
}

std::vector<Meter> ClockData::meter_points() const {
    std::vector<Meter> points;
    points.reserve(meter_entries().size());
    for (const MeterEntry& e : meter_entries()) points.push_back({e.tick, e.beats, e.unit});
    return points;
}

bool ClockData::tempo_entries_equal(const ClockData& a, const ClockData& b) {
    return std::ranges::equal(a.tempos(), b.tempos());
}

bool ClockData::meter_entries_equal(const ClockData& a, const ClockData& b) {
    return std::ranges::equal(a.meter_entries(), b.meter_entries());
}

// Stopping at the first later segment relies on ascending ticks. The result comes from whole
// microseconds, so 90 BPM stored as 666667 reads back slightly below 90.
float ClockData::bpm_at(std::uint64_t tick) const {
    const TempoSegment* in_force = nullptr;
    for (const TempoSegment& s : tempos()) {
        if (s.tick > tick) break;
        in_force = &s;
    }
    if (in_force == nullptr) return 120.0f;
    return 60'000'000.0f / static_cast<float>(in_force->micros);
}

// Failure also gives 0; use try_tick_at_seconds() to tell it from a real tick 0.
std::uint64_t ClockData::tick_at_seconds(double seconds) const {
    return try_tick_at_seconds(seconds).value_or(0);
}

std::optional<std::uint64_t> ClockData::try_tick_at_seconds(double seconds) const {
    auto tick = map_.tick_at_seconds(seconds);
    if (!tick) return std::nullopt;
    return *tick;
}

// Bars are counted from `from` itself, so it should lie on a bar line. The first measure is laid
// out even when to <= from, and the last may end beyond `to`.
std::vector<Measure> ClockData::measures(std::uint64_t from, std::uint64_t to) const {
    std::vector<Measure> out;
    const std::span<const MeterEntry> entries = meter_entries();
    if (entries.empty()) return out;
    const Uint128 ppq = this->ppq();

    std::size_t current = 0;
    while (current + 1 < entries.size() && entries[current + 1].tick <= from) ++current;
    std::size_t next = current + 1;  // the next change, when < entries.size()

    std::uint64_t anchor = from;
    std::uint64_t start = from;
    // Bars since the anchor. With ppq 5 in 7/8 a bar spans 17.5 ticks, so bars end 17, 35 and 52
    // ticks after the anchor.
    std::uint64_t g = 1;
    while (out.size() < max_measures && (out.empty() || start < to)) {
        const MeterEntry& meter = entries[current];
        // The whole product is divided at once so that rounding does not accumulate.
        const Uint128 span = Uint128(g) * 4 * ppq * meter.beats / meter.unit;
        const Uint128 regular128 = Uint128(anchor) + span;
        const std::uint64_t regular = regular128 > std::numeric_limits<std::uint64_t>::max()
                                          ? std::numeric_limits<std::uint64_t>::max()
                                          : static_cast<std::uint64_t>(regular128);
        // At least one tick per bar, so the loop advances even when the span divides down to 0.
        std::uint64_t end = std::max(regular, saturating_add(start, 1));
        bool cut = false;
        bool partial = false;
        // A meter change ends the bar and becomes the new anchor. One that falls exactly on the
        // regular end restarts the count without marking the bar partial.
        if (next < entries.size() && entries[next].tick <= end) {
            end = entries[next].tick;
            cut = true;
            partial = end < regular;
        }
        out.push_back({start, end, Meter{meter.tick, meter.beats, meter.unit}, partial});
        if (cut) {
            current = next;
            next = current + 1;
            anchor = end;
            start = end;
            g = 1;
        } else {
            if (end == start) break;  // saturated at the last tick: nothing further to lay out
            start = end;
            ++g;
        }
    }
    return out;
}

std::uint64_t last_tick_within(const ClockData& clock, double limit_seconds) {
    // Written as a negation so that a NaN limit also returns 0.
    if (!(clock.seconds_at_tick(0) <= limit_seconds)) return 0;
    // Time grows with the tick, so the last tick within the limit is found by bisection.
    std::uint64_t lo = 0;  // within the limit
    std::uint64_t hi = std::numeric_limits<std::uint64_t>::max();
    if (clock.seconds_at_tick(hi) <= limit_seconds) return hi;
    // lo stays within the limit and hi beyond it until they are neighbours.
    while (hi - lo > 1) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (clock.seconds_at_tick(mid) <= limit_seconds) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return lo;
}

std::uint64_t clamp_end_tick(const ClockData& clock, std::uint64_t end_tick, double limit_seconds) {
    if (clock.seconds_at_tick(end_tick) <= limit_seconds) return end_tick;
    return std::min(end_tick, last_tick_within(clock, limit_seconds));
}

}  // namespace velmora::project
