#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "velmora/score/score_model.hpp"

// Tuplets of the written score: the brackets of a run of timed events (explicit start and stop
// marks, and runs of events whose duration fits a tuplet ratio without marks), and a measure's
// tuplets with their start and end, as the staff view and the engraved page draw them.
namespace velmora::score {

// A tuplet of one measure (`ScoreMeasure::tuplets`).
struct MeasureTuplet {
    std::uint32_t start = 0;  // divisions from the measure start: the first event's start
    std::uint32_t end = 0;    // where the last event ends
    std::uint32_t last_start = 0;  // the last event's start
    std::uint8_t staff = 1;
    std::uint16_t voice = 1;
    std::optional<std::uint16_t> actual;
    std::optional<std::uint16_t> normal;
    bool bracket = true;
    bool placed_below = false;
    ShowNumber show_number = ShowNumber::Actual;
    bool open_start = false;  // marked in an earlier measure: this is its continuation
    bool open_end = false;    // its stop mark lies in a later measure
    friend bool operator==(const MeasureTuplet&, const MeasureTuplet&) = default;
};

// The measure's tuplets: the marked and inferred brackets of `staff::collect_tuplets` over its
// items at its divisions, in that order, then the halves of marked tuplets that cross its
// barlines (a start mark without its stop runs to the last event of its voice, open at the end;
// a stop mark without its start runs from the first event of its voice, open at the start).
std::vector<MeasureTuplet> tuplets(const ScoreMeasure& measure);

namespace staff {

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
    ShowNumber show_number = ShowNumber::Actual;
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
                                           const std::map<std::uint64_t, NotationEntry>& notation,
                                           std::uint16_t ticks_per_quarter);

// The notes and rests of a measure in its item order.
std::vector<TupletEvent> tuplet_events(const ScoreMeasure& measure);

}  // namespace staff
}  // namespace velmora::score
