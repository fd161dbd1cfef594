#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velmora/score/score_model.hpp"
#include "velmora/score/written_score.hpp"

// The MusicXML 3.1 "score-partwise" text of a written score, written directly with fixed
// indentation. Every duration and offset is in the measure's divisions.
namespace velmora::musicxml {

// The whole document. Never fails: absent parts are left out and a duration no note value
// expresses is written without a type. With `hide_chord_symbols` the harmonies are kept for
// playback and analysis but not printed.
std::string write_score(const score::Score& score, std::span<const score::ScoreHarmony> harmonies,
                        bool hide_chord_symbols);

// `text` with & < > " ' as entity references and without what XML 1.0 forbids: C0 controls
// other than tab, line feed and carriage return, U+FFFE, U+FFFF and invalid UTF-8.
void append_escaped(std::string& out, std::string_view text);

struct NoteValue {
    std::optional<std::string_view> type;  // absent when nothing fits
    std::uint8_t dots = 0;
    std::optional<std::uint16_t> actual_notes;  // time modification, both or neither
    std::optional<std::uint16_t> normal_notes;
};

// A plain or dotted value, else a tuplet value with its time modification; no type when
// neither expresses `duration` at `divisions` per quarter.
NoteValue fit_any_note_value(std::uint32_t duration, std::uint16_t divisions);

// The value of item `id`: the measure's own entry when it matches the duration, otherwise
// the fitted one.
NoteValue fitted_note_value(const score::ScoreMeasure& measure, std::uint64_t id, std::uint32_t duration);

// The writing steps; each appends to `out`.
void write_attributes(std::string& out, const score::MeasureAttributes& attributes);
// Returns nothing; the directions leave the position back at the measure start.
void write_direction(std::string& out, std::span<const score::TempoDirection> directions);
// A forward or backup from `from` to `to`; nothing when equal.
void move_position(std::string& out, std::uint32_t from, std::uint32_t to);
void write_barline(std::string& out, const score::MeasureBarlines& barlines);
void write_ending(std::string& out, const score::ScoreEnding& ending);
void write_harmony_pitch(std::string& out, std::string_view name, score::StaffLetter step, std::int8_t alter);
void write_note_value(std::string& out, const score::ScoreMeasure& measure, std::uint64_t id, std::uint32_t duration);
void write_time_modification(std::string& out, std::uint16_t actual, std::uint16_t normal);
void write_tuplet_marks(std::string& out, std::span<const score::TupletMark> marks);

}  // namespace velmora::musicxml
