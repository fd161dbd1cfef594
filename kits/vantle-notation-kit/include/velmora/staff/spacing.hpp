#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "velmora/score/score_model.hpp"
#include "velmora/staff/note_values.hpp"
#include "velmora/staff/staff_layout.hpp"

// Horizontal spacing inside a measure: one column per distinct onset, spread by the room the
// heads, accidentals, dots and rests of each column take.
namespace velmora::staff {

// The onset columns of one measure with their natural offsets (pixels from the first column)
// and the room the measure needs.
struct OnsetColumns {
    std::vector<std::pair<std::uint32_t, float>> points;  // (onset in divisions, offset); first (0, 0)
    float leading = 0.0f;  // room left of the first column beyond a whole note head's half width
    float width = 0.0f;    // from the first column to the right end of the last column's extent
    friend bool operator==(const OnsetColumns&, const OnsetColumns&) = default;
};

OnsetColumns measure_onsets(const score::ScoreMeasure& measure, const AccidentalDisplay& accidentals,
                            float staff_space);

// x of a position in a measure given as a fraction of it (clamped to 0..1): linear between the
// neighbouring points, the end points' x outside them; 0 for an empty map.
struct LinearCurve {
    static float sample(const MeasureSpacing& spacing, float fraction);
};

}  // namespace velmora::staff
