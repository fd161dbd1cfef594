#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "velmora/score/score_model.hpp"
#include "velmora/staff/staff_layout.hpp"

// Measure sizes and the vertical room of staves, for breaking measures into systems.
// Lengths are pixels at staff space s, with f = s / 8.5 for constants stated at 8.5.
namespace velmora::staff {

inline constexpr std::uint8_t flag_no = 0;
inline constexpr std::uint8_t flag_yes = 1;
inline constexpr std::uint8_t flag_not_given = 2;

struct MeasureWidth {
    float inside = 0.0f;    // inside a line
    float as_first = 0.0f;  // as the first measure of a line
    std::uint8_t new_system = flag_not_given;
    std::uint8_t new_page = flag_not_given;
    friend bool operator==(const MeasureWidth&, const MeasureWidth&) = default;
};

// One record per timeline measure: at least the room its duration asks for, and the room its
// notes, accidentals and rests take after its clef, key and time block.
std::vector<MeasureWidth> measure_widths(const StaffInput& input, const score::ScorePart* part, float staff_space,
                                         std::uint8_t staff_count);

// The width of the clef, key and time block at the start of `measure` (its minimum offset
// when nothing is shown).
float prefix_width(const score::ScoreMeasure& measure, const score::ScoreMeasure* previous, std::uint8_t staff_count,
                   bool at_system_start, float staff_space);

// How far the clef, notes, stems and tuplets of staff `staff` (0 counts as 1) reach above its
// top line and below its bottom line; (0, 0) without part or measure.
std::pair<float, float> vertical_extent(const score::ScorePart* part, std::uint64_t measure, std::uint8_t staff,
                                        float staff_space);

}  // namespace velmora::staff
