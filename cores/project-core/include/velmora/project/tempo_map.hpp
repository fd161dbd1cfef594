#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "velmora/project/midi_error.hpp"

namespace velmora::project {

// Exact products of ticks and microseconds need more than 64 bits: a full 64-bit tick range
// times the largest tempo (2^24 - 1) stays below 2^89.
__extension__ typedef unsigned __int128 Uint128;

// A tempo point as stored and as read from files: microseconds per quarter from `tick` on.
struct Tempo {
    std::uint64_t tick = 0;
    std::uint32_t micros = 0;
    friend bool operator==(const Tempo&, const Tempo&) = default;
};

// A time-signature point: `beats` of note value 1/`unit` per bar from `tick` on.
struct Meter {
    std::uint64_t tick = 0;
    std::uint8_t beats = 0;
    std::uint8_t unit = 0;
    friend bool operator==(const Meter&, const Meter&) = default;
};

inline constexpr std::uint32_t default_micros = 500'000;  // 120 quarters per minute
inline constexpr std::uint32_t max_micros = 0xFF'FFFF;    // largest Set Tempo value of a MIDI file

// Constant tempo from `tick` to the next segment's tick; the last one runs on without end.
struct TempoSegment {
    std::uint64_t tick = 0;
    std::uint32_t micros = 0;
    // Time at `tick` in microsecond-ticks: seconds = elapsed / (ppq * 1,000,000).
    Uint128 elapsed = 0;
    friend bool operator==(const TempoSegment&, const TempoSegment&) = default;
};

struct MeterEntry {
    std::uint64_t tick = 0;
    std::uint8_t beats = 0;
    std::uint8_t unit = 0;
    Uint128 bar = 0;        // 1-based ordinal of the bar that begins here
    Uint128 beat_span = 0;  // 128 * ppq / unit: 32 times the ticks of one beat unit
    friend bool operator==(const MeterEntry&, const MeterEntry&) = default;
};

// Validated meter entries: never empty, the first at tick 0, strictly increasing ticks, no two
// neighbours with the same signature.
class MeterMap {
public:
    static std::expected<MeterMap, MidiError> validate(std::uint16_t ppq, std::span<const Meter> meters);

    std::span<const MeterEntry> entries() const { return entries_; }

    friend bool operator==(const MeterMap&, const MeterMap&) = default;

private:
    std::vector<MeterEntry> entries_;
};

// The validated clock: ticks per quarter, tempo segments and meter entries, with exact
// integer tick-to-time conversion. Immutable once built; conversions never allocate and are
// safe from any thread.
class TempoMap {
public:
    static std::expected<TempoMap, MidiError> build(std::uint16_t ppq, std::span<const Tempo> tempos,
                                                    std::span<const Meter> meters);

    std::uint16_t ppq() const { return ppq_; }
    std::span<const TempoSegment> segments() const { return segments_; }
    const MeterMap& meters() const { return meters_; }
    std::span<const MeterEntry> meter_entries() const { return meters_.entries(); }

    // Ticks past the last segment extrapolate with its tempo. Never fails.
    double seconds_at_tick(std::uint64_t tick) const;
    // Fails for negative, infinite or NaN seconds and for results beyond 64 bits.
    std::expected<std::uint64_t, MidiError> tick_at_seconds(double seconds) const;

    // Index of the last segment whose tick is <= `tick` (0 when the tick precedes them all).
    static std::size_t segment_for_tick(std::span<const TempoSegment> segments, std::uint64_t tick);
    // Number of leading segments whose elapsed value, as a double, is <= `target`.
    static std::size_t segment_for_seconds(std::span<const TempoSegment> segments, double target);

    // Clocks compare by ppq, segments and meter entries.
    friend bool operator==(const TempoMap& a, const TempoMap& b) {
        return a.ppq_ == b.ppq_ && a.segments_ == b.segments_ && a.meters_ == b.meters_;
    }

private:
    TempoMap() = default;

    std::uint16_t ppq_ = 0;
    std::vector<TempoSegment> segments_;
    // segments_[i].elapsed as a double, kept beside the segments so time-to-tick lookups
    // compare doubles without converting 128-bit values.
    std::vector<double> elapsed_f64_;
    MeterMap meters_;
};

}  // namespace velmora::project
