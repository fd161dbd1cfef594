#pragma once

// A note's pitch-bend contour drawn as a thin line inside its bar: only the visible time
// range, at most four points per device column. UI thread.

#include "velmora/gui/color.hpp"
#include "velmora/piano_roll/geometry.hpp"
#include "velmora/piano_roll/painting.hpp"

#include <cstddef>
#include <functional>
#include <span>

namespace velmora::piano_roll {

struct BendPoint {
    double time = 0.0;   // seconds after the note's start
    float value = 0.0f;  // semitones; 1 lies one row above the bar's centre
};

namespace PitchBend {

// Points sorted by time; `hold` keeps each value until the next point. True when drawn.
bool paint_contour(const RollCanvas& canvas, const RollGeometry& g, const Rect& bar, std::span<const BendPoint> points,
                   double note_start, bool hold, gui::Color32 colour);

// The same over points read through `point_at` (index < count).
bool paint_contour(const RollCanvas& canvas, const RollGeometry& g, const Rect& bar, std::size_t count,
                   const std::function<BendPoint(std::size_t)>& point_at, double note_start, bool hold,
                   gui::Color32 colour);

}  // namespace PitchBend
}  // namespace velmora::piano_roll
