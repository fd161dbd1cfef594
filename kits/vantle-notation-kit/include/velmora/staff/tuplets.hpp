#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "velmora/score/score_model.hpp"

// The tuplet brackets of a run of timed events: explicit start and stop marks, and runs of
// events whose duration fits a tuplet ratio without marks.
namespace velmora::staff {

// A note or rest as the tuplet collection reads it.
struct TupletEvent {
    std::uint64_t id = 0;
    std::uint32_t start = 0;     // ticks
    std::uint32_t duration = 0;  // ticks
    std::uint8_t staff = 1;
    std::uint16_t voice = 1;
    friend bool operator==(const TupletEvent&, const TupletEvent&) = default;
};

enum class TupletSource : std::uint8_t { Marked, Inferred };

struct TupletBracket {
    TupletSource source = TupletSource::Marked;
    std::optional<std::uint16_t> actual;
    std::optional<std::uint16_t> normal;
    std::uint32_t first_start = 0;  // start tick of the first event
    std::uint32_t last_start = 0;   // start tick of the last event
    bool bracket = true;
    bool placed_below = false;
    score::ShowNumber show_number = score::ShowNumber::Actual;
    std::uint16_t voice = 1;
    std::uint8_t staff = 1;
    friend bool operator==(const TupletBracket&, const TupletBracket&) = default;
};

// An inferred run being built: consecutive events of one ratio in one staff and voice.
struct TupletRun {
    std::uint16_t actual = 0;  // 0 while the run is empty
    std::uint16_t normal = 0;
    std::uint32_t count = 0;
    std::uint32_t first_start = 0;
    std::uint32_t last_start = 0;
    std::uint32_t end = 0;  // where the last event ends (saturating)
    std::uint8_t staff = 1;
    std::uint16_t voice = 1;

    // Appends the run as a bracket when it holds at least two events, then empties it.
    void flush(std::vector<TupletBracket>& out);
};

// The marked brackets in the order their stop marks close them, then the inferred ones by
// staff, then voice, then start. `ticks_per_quarter` 0 counts as 1.
std::vector<TupletBracket> collect_tuplets(std::span<const TupletEvent> events,
                                           const std::map<std::uint64_t, score::NotationEntry>& notation,
                                           std::uint16_t ticks_per_quarter);

// The notes and rests of a measure in its item order.
std::vector<TupletEvent> tuplet_events(const score::ScoreMeasure& measure);

// The brackets of a measure: `collect_tuplets` over its items and notation entries at its
// divisions per quarter. The staff layout reserves room for them and places them.
std::vector<TupletBracket> measure_tuplets(const score::ScoreMeasure& measure);

}  // namespace velmora::staff
