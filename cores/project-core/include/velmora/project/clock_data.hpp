#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "velmora/project/midi_error.hpp"
#include "velmora/project/tempo_map.hpp"

namespace velmora::project {

inline constexpr std::uint16_t default_ppq = 960;
// `ClockData::measures` never lays out more than this many measures.
inline constexpr std::size_t max_measures = 4096;

// One measure of the written score.
struct Measure {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    Meter meter;           // the meter in force: the tick where it began, its beats and unit
    bool partial = false;  // cut short by a meter change or by the score origin
    friend bool operator==(const Measure&, const Measure&) = default;
};

// A project's musical clock. It is stored as its validated tempo map, so every clock in the
// system holds a valid map; a clock never changes, edits build a new one.
class ClockData {
public:
    // The default clock: 960 ticks per quarter, 120 BPM, 4/4.
    ClockData();
    explicit ClockData(TempoMap map) : map_(std::move(map)) {}

    // Validates through `TempoMap::build`; `message()` of the error is the text callers show.
    static std::expected<ClockData, MidiError> create(std::uint16_t ppq, std::span<const Tempo> tempos,
                                                      std::span<const Meter> meters);
    // 960 ticks per quarter, one tempo and one meter at tick 0. A non-finite BPM counts as
    // 120, others are clamped to 24..300; a meter the map rejects gives the default clock.
    static ClockData with_tempo(float bpm, std::uint8_t beats, std::uint8_t unit);

    const TempoMap& map() const { return map_; }
    std::uint16_t ppq() const { return map_.ppq(); }
    std::span<const TempoSegment> tempos() const { return map_.segments(); }
    std::span<const MeterEntry> meter_entries() const { return map_.meter_entries(); }

    // The validated entries reduced to their plain records, as the stored form writes them.
    std::vector<Tempo> tempo_points() const;
    std::vector<Meter> meter_points() const;

    // Beats per minute of the tempo in force at `tick`.
    float bpm_at(std::uint64_t tick) const;
    double seconds_at_tick(std::uint64_t tick) const { return map_.seconds_at_tick(tick); }
    // 0 when the time cannot be converted; callers clamp afterwards where that matters.
    std::uint64_t tick_at_seconds(double seconds) const;
    // The same conversion with the failure kept as an absent tick.
    std::optional<std::uint64_t> try_tick_at_seconds(double seconds) const;

    // Measures from `from` towards `to`: at least one, at most `max_measures`.
    std::vector<Measure> measures(std::uint64_t from, std::uint64_t to) const;

    // Element-wise equality of the tempo entries (meter entries) of two clocks.
    static bool tempo_entries_equal(const ClockData& a, const ClockData& b);
    static bool meter_entries_equal(const ClockData& a, const ClockData& b);

    friend bool operator==(const ClockData&, const ClockData&) = default;

private:
    TempoMap map_;
};

// The last tick whose time through `clock` is at most `limit_seconds` (0 when even tick 0 is
// later). Used to keep a project end derived from a duration within the time limit.
std::uint64_t last_tick_within(const ClockData& clock, double limit_seconds);
// `end_tick`, lowered to `last_tick_within(clock, limit_seconds)` when it lies past it.
std::uint64_t clamp_end_tick(const ClockData& clock, std::uint64_t end_tick, double limit_seconds);

}  // namespace velmora::project
