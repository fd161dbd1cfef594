/*
 * Builds small scores and staff layouts by hand, so that tests can work out the expected pixels on
 * paper. A part comes first, notes and rests are then added to its measures, timeline_of turns its
 * meters into tick spans, and input_of wraps those spans for the layout. system_of stands apart:
 * it places measures side by side without looking at a part.
 */
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "velmora/score/score_model.hpp"
#include "velmora/score/timeline.hpp"
#include "velmora/staff/staff_layout.hpp"

namespace velmora::staff::test {

// With this value a 4/4 measure lasts 960 * 4 * 4 / 4 = 3840 ticks, the figure tests divide by to
// place things.
inline constexpr std::uint32_t ticks_per_quarter = 960;

// A part of `count` empty 4/4 measures (divisions 480) on `staves` staves: G clef, and F clef
// on line 4 for the second.
inline score::ScorePart part_of(std::size_t count, std::uint8_t staves = 2) {
    score::ScorePart part;
    part.id = "P1";
    part.name = "Piano";
    for (std::size_t i = 0; i < count; ++i) {
        score::ScoreMeasure m;
        m.number = std::to_string(i + 1);
        m.attributes.divisions = 480;
        m.attributes.clefs.push_back({score::ClefSign::G, 2, 0});
        if (staves > 1) m.attributes.clefs.push_back({score::ClefSign::F, 4, 0});
        part.measures.push_back(std::move(m));
    }
    return part;
}

// One timeline measure per part measure, each as long as its meter.
inline std::vector<score::TimelineMeasure> timeline_of(const score::ScorePart& part) {
    std::vector<score::TimelineMeasure> out;
    std::uint64_t tick = 0;
    for (std::size_t i = 0; i < part.measures.size(); ++i) {
        const auto& a = part.measures[i].attributes;
        // Multiplying before dividing keeps the integer result exact: 6/8 gives 960 * 4 * 6 / 8 =
        // 2880. A beat type of 0 counts as 1, which avoids a division by zero.
        const std::uint64_t length = std::uint64_t{ticks_per_quarter} * 4 * a.beats / std::max<std::uint8_t>(a.beat_type, 1);
        score::TimelineMeasure m;
        m.number = i + 1;
        m.label = part.measures[i].number;
        m.position = i;
        m.measure_index = i;
        m.start_tick = tick;
        m.end_tick = tick + length;
        // The length as a fraction of quarter notes: 3/4 becomes 12/4, three quarters.
        m.length_numerator = 4u * a.beats;
        m.length_denominator = std::max<std::uint8_t>(a.beat_type, 1);
        tick += length;
        out.push_back(std::move(m));
    }
    return out;
}

// A note of `measure` by letter, alteration and octave; ids count up from 1 per measure.
inline score::ScoreNote& add_note(score::ScoreMeasure& measure, std::uint32_t start, std::uint32_t duration,
                                  score::StaffLetter letter, std::int8_t alteration, std::int8_t octave,
                                  std::uint16_t voice = 1, std::uint8_t staff = 1) {
    score::ScoreNote n;
    // Taken before the insertion, so the first item gets 1; rests share the same count.
    n.id = measure.items.size() + 1;
    n.start = start;
    n.duration = duration;
    n.voice = voice;
    n.staff = staff;
    n.pitch = {letter, alteration, octave};
    measure.items.emplace_back(std::move(n));
    return std::get<score::ScoreNote>(measure.items.back());
}

inline score::ScoreRest& add_rest(score::ScoreMeasure& measure, std::uint32_t start, std::uint32_t duration,
                                  std::uint8_t staff = 1) {
    score::ScoreRest r;
    r.id = measure.items.size() + 1;
    r.start = start;
    r.duration = duration;
    r.staff = staff;
    measure.items.emplace_back(r);
    return std::get<score::ScoreRest>(measure.items.back());
}

inline StaffInput input_of(const std::vector<score::TimelineMeasure>& measures) {
    StaffInput input;
    input.measures = measures;
    input.ticks_per_quarter = ticks_per_quarter;
    return input;
}

// A system of measures of the given widths from x = 44, with one staff space of room above.
inline StaffSystem system_of(std::initializer_list<std::uint64_t> score_measures, float staff_space = 8.5f,
                             float width = 150.0f, std::uint64_t first_view = 0) {
    StaffSystem s;
    s.top_y = 0.0f;
    s.first_staff_offset = 14.0f;
    s.staff_gap = 3.0f * staff_space;
    // The height always has room for two staves of four spaces each: at 8.5 that is 14 + 68 + 25.5
    // + 26 = 133.5.
    s.bottom_y = 14.0f + 8.0f * staff_space + s.staff_gap + 26.0f;
    float x = 44.0f;
    std::uint64_t view = first_view;
    for (const std::uint64_t m : score_measures) {
        // The view index runs on from first_view while m names the score measure, so the two can
        // differ.
        s.measures.push_back({x, s.top_y, x + width, s.bottom_y, view++, m});
        x += width;
    }
    s.right_x = x + 1.0f;
    return s;
}

}  // namespace velmora::staff::test
