#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmora/score/score_model.hpp"
#include "velmora/score/timeline.hpp"

namespace velmora::score {

// Element table of a written score, indexed by element id: the project note a note piece came
// from, 0 for rests and for the unused entry 0.
struct ScoreItems {
    std::vector<std::uint64_t> note_ids;

    // The lowest element id whose entry holds `note_id` (a note cut into pieces has several).
    std::optional<std::uint64_t> index_of_note(std::uint64_t note_id) const;
    // The note id of an element; none out of range and for empty entries.
    std::optional<std::uint64_t> note_of(std::uint64_t element_id) const;
};

// The two-staff written score of a project, rebuilt whole for every new project and export.
// It refers to the project only by note ids.
struct WrittenScore {
    Score score;
    Timeline timeline;  // in project ticks
    ScoreItems items;
};

// One chord symbol for the MusicXML writer: its kind, where it stands and its root and bass.
struct ScoreHarmony {
    std::string kind_value;  // MusicXML kind ("major", "minor-seventh", …)
    std::string kind_text;   // the suffix as typed after the root
    std::uint64_t part_index = 0;
    std::uint64_t measure_index = 0;
    std::uint32_t offset = 0;  // divisions from the measure start
    std::optional<StaffLetter> bass_step;
    std::int8_t bass_alter = 0;
    StaffLetter root_step = StaffLetter::C;
    std::int8_t root_alter = 0;
    friend bool operator==(const ScoreHarmony&, const ScoreHarmony&) = default;
};

// One chord label for the engraver, placed in a measure.
struct ChordPlacement {
    std::string text;
    std::uint64_t measure_index = 0;
    std::uint64_t offset = 0;  // ticks from the measure start
    friend bool operator==(const ChordPlacement&, const ChordPlacement&) = default;
};

// The written order of the first part's measures as timeline measures: the timeline's ticks,
// each measure's length at `ticks_per_quarter` and its number text.
std::vector<TimelineMeasure> timeline_measures(const WrittenScore& written, std::uint32_t ticks_per_quarter);

}  // namespace velmora::score
