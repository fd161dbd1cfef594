#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "velmora/score/score_model.hpp"
#include "velmora/staff/staff_layout.hpp"

// Written note values as the staff draws them, and which notes of a measure show an
// accidental.
namespace velmora::staff {

inline constexpr std::uint8_t value_other = 7;

// 0 "whole", 1 "half", 2 "quarter", 3 "eighth", 4 "16th", 5 "32nd", 6 "64th", 7 anything else.
std::uint8_t note_value_index(std::string_view type);

// Hollow for "half" and "whole", no stem only for "whole", flags 1..3 for "eighth".."32nd" and
// 4 for "64th" or any other text, and the value's dots; an absent value has a stem and nothing
// else.
HeadStyle note_head_style(const std::optional<score::NoteValueFit>& value);

// The note value and head style of an event of `measure`.
HeadStyle head_style_of(const score::ScoreMeasure& measure, std::uint64_t id, std::uint32_t duration);

struct ShownAccidental {
    std::uint64_t note_id = 0;
    std::int8_t accidental = 0;  // signed alteration
    std::uint8_t column = 0;     // counted per chord from 0, nearest the head first
    friend bool operator==(const ShownAccidental&, const ShownAccidental&) = default;
};

// The notes of one measure that show an accidental, by note id; a note not listed shows none.
class AccidentalDisplay {
public:
    explicit AccidentalDisplay(std::vector<ShownAccidental> shown);
    AccidentalDisplay() = default;
    const ShownAccidental* find(std::uint64_t note_id) const;
    const std::vector<ShownAccidental>& entries() const { return shown_; }

private:
    std::vector<ShownAccidental> shown_;  // ascending note id
};

// Accidentals against the key signature and earlier notes of the same staff, letter and
// octave in the measure; a letter and octave met with mixed alterations in one chord shows
// the next accidental whatever it is.
AccidentalDisplay measure_accidentals(const score::ScoreMeasure& measure);

}  // namespace velmora::staff
