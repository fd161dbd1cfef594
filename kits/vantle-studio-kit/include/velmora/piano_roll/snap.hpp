#pragma once

// Snap choices and the pure drag limits of note gestures. Nothing here changes a document.

#include "velmora/piano_roll/note_index.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace velmora::piano_roll {

enum class Snap : std::uint8_t {
    Off = 0,
    Quarter = 1,
    Eighth = 2,
    Sixteenth = 3,
    ThirtySecond = 4,
    QuarterTriplet = 5,
    EighthTriplet = 6,
    SixteenthTriplet = 7,
};

// A label is either a fixed text or a catalog entry (key, English text).
struct SnapLabel {
    std::string_view catalog_key;  // empty for the fixed fraction texts
    std::string_view text;
};

SnapLabel snap_label(Snap choice) noexcept;
std::array<SnapLabel, 8> snap_labels(const std::array<Snap, 8>& order) noexcept;
inline constexpr std::string_view snap_hint_key = "roll.snap_hint";

std::optional<double> step_beats(Snap choice) noexcept;
// Step in seconds at the tempo clamped to 20..300 BPM; none for Off.
std::optional<double> step_seconds(Snap choice, double tempo_bpm) noexcept;

// Absent while snapping is off or Alt is held.
struct SnapGrid {
    double origin = 0.0;
    double step = 0.0;
};

// Stops the program when limit is negative or NaN.
double snap_time(double origin, double step, double time, double limit);
// Stops the program when lo > hi or a bound is NaN.
double snap_delta(double origin, double step, double edge, double raw, double lo, double hi);
double limit_delta(double edge, double raw, double lo, double hi, const std::optional<SnapGrid>& grid);

struct DragRequest {
    bool resize = false;
    bool end_edge = false;
    std::int32_t pitch_delta = 0;
    double time_delta = 0.0;
};

struct DragLimits {
    bool resize = false;
    bool end_edge = false;
    std::int32_t pitch_delta = 0;
    double time_delta = 0.0;
    bool group = false;
};

inline constexpr double shortest_note_seconds = 0.02;

DragLimits constrain_drag(const RollNotes& notes, const RollSelection& selection, const RollNoteView& dragged,
                          const DragRequest& request, double length, const std::optional<SnapGrid>& grid);

// The extent of a note drawn at a pointer time; none when it would be shorter than 0.02 s.
std::optional<std::pair<double, double>> new_note_extent(double time, const std::optional<SnapGrid>& grid,
                                                         double visible_span, double length) noexcept;

}  // namespace velmora::piano_roll
