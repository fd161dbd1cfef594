#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::score {

// One measure of the written score on the project's tick axis.
struct TimelineSegment {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    friend bool operator==(const TimelineSegment&, const TimelineSegment&) = default;
};

// Where a tick falls: the segment (measure) index and the ticks since its start.
struct TimelinePlace {
    std::size_t index = 0;
    std::uint64_t offset = 0;
    friend bool operator==(const TimelinePlace&, const TimelinePlace&) = default;
};

// The measures of a written score in ticks, contiguous and in order.
struct Timeline {
    std::vector<TimelineSegment> segments;

    // The first segment whose end lies after `tick` (binary search); the offset is 0 for a tick
    // before that segment. None at or after the last segment's end.
    std::optional<TimelinePlace> locate(std::uint64_t tick) const;
};

// One measure of the measure timeline the staff view shows, in view order.
struct TimelineMeasure {
    std::optional<std::uint64_t> number;  // the measure number, when its label is one
    std::string label;
    std::uint64_t position = 0;       // place in view (playing) order
    std::uint64_t measure_index = 0;  // the part measure holding its content
    std::uint64_t start_tick = 0;
    std::uint64_t end_tick = 0;
    std::uint64_t length_numerator = 0;  // length in quarter notes
    std::uint64_t length_denominator = 1;
    std::uint8_t implicit = 0;  // 1 for a measure that is not counted
    std::uint8_t pass = 0;      // repeat pass in playing order, 0 for the written order
    friend bool operator==(const TimelineMeasure&, const TimelineMeasure&) = default;
};

namespace ticks {

struct Rescaled {
    std::uint64_t quotient = 0;
    std::uint64_t remainder = 0;
    friend bool operator==(const Rescaled&, const Rescaled&) = default;
};

// a × c / d rounded half up (d below 2 counts as 1), with the remainder of that division.
// The 64-bit product cannot overflow for these widths.
Rescaled rescale_rounded(std::uint32_t a, std::uint16_t d, std::uint32_t c);

}  // namespace ticks
}  // namespace velmora::score
