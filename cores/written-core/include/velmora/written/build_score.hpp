#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/project/project.hpp"
#include "velmora/score/written_score.hpp"

// The written score of a project: measures, two staves split by hand, notes snapped to the
// grid and cut into note values with ties, voices, rests, spelling and tempo marks.
namespace velmora::written {

// The quantize step of a grid in ticks: ppq / subdivisions rounded, at least 1.
std::uint64_t grid_step(project::Grid grid, std::uint16_t ppq);

// `tick` rounded to a multiple of `step` counted from the start of its measure (halves round
// up), at most that measure's end; past the last measure counted from its end without clamp.
std::uint64_t quantize_tick(std::span<const project::Measure> measures, std::uint64_t tick, std::uint64_t step);

// A duration the written score uses: a whole multiple of the step that is a plain or dotted
// note value, or on the Triplet grid a 3:2 tuplet value.
bool fits_note_value(std::uint32_t duration, std::uint64_t step, std::uint16_t ppq, project::Grid grid);

// Builds the score whole. Never fails on a valid project.
score::WrittenScore build_score(const project::Project& project);

// The written measure of project measure `index`: number, attributes, new-system mark and tempo
// marks; no items.
score::ScoreMeasure build_measure(const project::Project& project, std::size_t index, const project::Measure& measure);

namespace pitch_name {

struct Parsed {
    score::StaffLetter letter;
    std::int8_t accidental;  // -1, 0, +1
    std::string_view rest;
};

// A letter a–g or A–G, then an optional "#", "♯" (+1), "b" or "♭" (−1).
std::optional<Parsed> parse(std::string_view text);

}  // namespace pitch_name

// The MusicXML kind of a chord-symbol quality class 0..20.
std::string_view harmony_kind(std::uint8_t symbol_quality);

// One harmony record per project chord that starts inside the score and whose label parses,
// in project chord order.
std::vector<score::ScoreHarmony> harmony_items(const project::Project& project, const score::WrittenScore& written);

// The chord labels the engraver prints, sorted stably by measure and offset; chords starting
// outside the score are left out.
std::vector<score::ChordPlacement> chord_placements(const project::Project& project,
                                                    const score::WrittenScore& written);

// A note of a staff track: ticks, pitch and velocity as in the project.
struct TrackNote {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint8_t pitch = 0;
    std::uint8_t velocity = 0;
    friend bool operator==(const TrackNote&, const TrackNote&) = default;
};

struct StaffTrack {
    std::string name;  // "Upper staff" or "Lower staff"
    std::vector<TrackNote> notes;
    std::optional<std::uint8_t> program;
    project::Hand hand = project::Hand::Right;
};

// The MIDI export's two note tracks: right-hand notes, then left-hand notes, in project order.
std::array<StaffTrack, 2> staff_tracks(const project::Project& project, std::uint8_t program);

}  // namespace velmora::written
