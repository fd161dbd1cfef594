#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "velmora/score/note_value.hpp"
#include "velmora/score/spelled_pitch.hpp"
#include "velmora/score/tempo_direction.hpp"
#include "velmora/score/timeline.hpp"

// The written score as the engine builds it and the notation writers and staff views read it:
// a score of parts, a part of measures, a measure of timed items in divisions.
namespace velmora::score {

enum class KeyMode : std::uint8_t { Major, Minor, None };
enum class ClefSign : std::uint8_t { G, F, C, Percussion, Tab };

struct ScoreClef {
    ClefSign sign = ClefSign::G;
    std::uint8_t line = 2;
    std::int8_t octave_change = 0;
    friend bool operator==(const ScoreClef&, const ScoreClef&) = default;
};

struct MeasureAttributes {
    std::uint16_t divisions = 1;  // per quarter note
    KeyMode key_mode = KeyMode::None;
    std::int8_t key_fifths = 0;
    std::uint8_t beats = 4;
    std::uint8_t beat_type = 4;
    std::vector<ScoreClef> clefs;  // one per staff
    std::int8_t transpose_chromatic = 0;
    std::int8_t transpose_octave_change = 0;
    friend bool operator==(const MeasureAttributes&, const MeasureAttributes&) = default;
};

struct SlurMark {
    std::uint8_t type = 0;  // 0 stop, any other value start
    std::uint8_t number = 1;
    friend bool operator==(const SlurMark&, const SlurMark&) = default;
};

struct ScoreRest {
    std::uint64_t id = 0;
    std::uint32_t start = 0;  // divisions from the measure start
    std::uint32_t duration = 0;
    std::uint16_t voice = 1;
    std::uint8_t staff = 1;
    friend bool operator==(const ScoreRest&, const ScoreRest&) = default;
};

struct ScoreNote {
    std::vector<SlurMark> slurs;
    std::uint64_t id = 0;
    std::uint32_t start = 0;  // divisions from the measure start
    std::uint32_t duration = 0;
    std::uint16_t voice = 1;
    bool tie_start = false;  // the sound continues in a later piece
    bool tie_stop = false;   // this piece continues an earlier one
    SpelledPitch pitch;
    std::uint8_t staff = 1;  // counted from 1
    std::uint8_t velocity = 80;
    friend bool operator==(const ScoreNote&, const ScoreNote&) = default;
};

using ScoreItem = std::variant<ScoreRest, ScoreNote>;

enum class TupletType : std::uint8_t { Stop, Start };
enum class ShowNumber : std::uint8_t { Actual, Both, None };

struct TupletMark {
    std::optional<std::uint16_t> actual;
    std::optional<std::uint16_t> normal;
    TupletType type = TupletType::Start;
    bool bracket = false;
    bool placed_below = false;
    ShowNumber show_number = ShowNumber::Actual;
    std::uint8_t number = 1;
    friend bool operator==(const TupletMark&, const TupletMark&) = default;
};

// An explicit note value for one note, overriding the value fitted to its duration.
struct NotationEntry {
    std::uint32_t duration = 0;
    std::optional<std::string> type;  // note type name
    std::uint8_t dots = 0;
    std::optional<std::uint16_t> actual_notes;
    std::optional<std::uint16_t> normal_notes;
    std::vector<TupletMark> tuplets;
    bool whole_measure_rest = false;
    bool no_inferred_tuplet = false;  // never marked as a tuplet from its duration alone
    friend bool operator==(const NotationEntry&, const NotationEntry&) = default;
};

enum class BarlineSide : std::uint8_t { Left, Right };
enum class EndingType : std::uint8_t { Start, Stop, Discontinue };

struct ScoreEnding {
    std::vector<std::uint8_t> numbers;
    BarlineSide side = BarlineSide::Left;
    EndingType type = EndingType::Start;
    friend bool operator==(const ScoreEnding&, const ScoreEnding&) = default;
};

struct MeasureBarlines {
    bool left_forward_repeat = false;
    bool right_backward_repeat = false;
    std::uint8_t right_repeat_times = 0;
    bool right_forward_repeat = false;
    std::uint8_t right_bar_style = 0;  // 0..8, 0 the default barline
    std::vector<ScoreEnding> endings;
    friend bool operator==(const MeasureBarlines&, const MeasureBarlines&) = default;
};

struct ScoreMeasure {
    std::string number;
    bool implicit = false;  // an irregular measure that is not counted (a cut lead-in or meter change)
    std::optional<bool> new_system;
    std::optional<bool> new_page;
    MeasureAttributes attributes;
    std::vector<ScoreItem> items;
    std::vector<TempoDirection> directions;
    std::optional<float> tempo;  // quarter notes per minute, used when `directions` is empty
    std::map<std::uint64_t, NotationEntry> notation;  // by note id
    MeasureBarlines barlines;
    friend bool operator==(const ScoreMeasure&, const ScoreMeasure&) = default;
};

// Staves of a measure: the number of clefs, at most 8, and 1 without clefs.
std::uint8_t staff_count(const ScoreMeasure& measure);

// The largest start + duration (saturating) over the measure's items; 0 without items.
std::uint32_t content_end(const ScoreMeasure& measure);

// A staff's clef packed as kind | line << 8 | octave shift << 16 (kind 0 G, 1 F, 2 C,
// 3 percussion, 4 TAB; the shift as its two's-complement byte). `staff` 0 counts as 1; a staff
// beyond the measure's clefs reads as the G clef on line 2 without shift.
std::uint32_t clef_of_staff(const ScoreMeasure& measure, std::uint8_t staff);

// The alteration the key signature of `fifths` gives `letter`: -1, 0 or +1.
std::int8_t key_alteration(std::int8_t fifths, StaffLetter letter);

// The meter's length in divisions: max(divisions, 1) × beats × 4 / max(beat type, 1).
std::uint64_t nominal_length(const ScoreMeasure& measure);

// The note's (or rest's) notation entry when it was recorded for this duration; null otherwise.
const NotationEntry* notation_entry(const ScoreMeasure& measure, std::uint64_t id, std::uint32_t duration);

// The written value of an item: the entry's explicit type, else the plain or tuplet value that
// fits the duration at the measure's divisions; none when nothing fits.
std::optional<NoteValueFit> note_value(const ScoreMeasure& measure, std::uint64_t id, std::uint32_t duration);

// The voice that reads as the upper one on a staff (0 counts as 1): of the voices with notes
// there, the one whose notes stand highest on average (by diatonic index), the lower voice
// number on equal averages; none without notes. Voice numbers follow the order in which notes
// took them, not their height, so a melody over a held chord may carry the higher number.
std::optional<std::uint16_t> upper_voice(const ScoreMeasure& measure, std::uint8_t staff);

// The voice whose stems go up on a staff (0 counts as 1) that holds notes of two or more voices
// in the measure, the others' going down; none with fewer voices. The lowest voice number,
// unless one of its notes sounds together with a higher note of another voice (their stems
// would run through each other's notes): then the voice standing highest (`upper_voice`).
std::optional<std::uint16_t> stem_up_voice(const ScoreMeasure& measure, std::uint8_t staff);

struct ScorePart {
    std::string id;
    std::string name;
    std::vector<ScoreMeasure> measures;
    std::uint8_t midi_program = 0;  // 0-based General MIDI program

    static ScorePart create(std::string id, std::string name);
    friend bool operator==(const ScorePart&, const ScorePart&) = default;
};

// The score record, also the written-score builder's working state: it hands out the element
// ids of notes and rests.
struct Score {
    std::optional<std::string> title;
    std::optional<std::string> composer;
    std::vector<ScorePart> parts;
    std::uint64_t next_element_id = 1;
    std::uint8_t tag = 0;  // given at creation and kept

    // Empty: no parts, no title, no composer, the id counter at 1.
    static Score create(std::uint8_t tag);

    // Returns the counter and advances it; at the largest value it stays there.
    std::uint64_t take_element_id();

    // One segment per measure of the first part, from tick 0: each measure lasts its
    // `measure_length` at `ppq` (clamped to 1..32767) ticks per quarter.
    Timeline timeline(std::uint16_t ppq) const;

    friend bool operator==(const Score&, const Score&) = default;
};
using ScoreBuilder = Score;

// The length of measure `index` as a fraction of a quarter note, over the staves (parts) that
// have a measure there: the longest content (content end / divisions), or the meter
// (4 × beats / beat type) when no staff has the measure or the content rounds to no tick at
// `scale` ticks per quarter; (0, 1) when no staff has it.
struct MeasureLength {
    std::uint64_t numerator = 0;
    std::uint64_t denominator = 1;
    friend bool operator==(const MeasureLength&, const MeasureLength&) = default;
};
MeasureLength measure_length(std::span<const ScorePart> staves, std::size_t index, std::uint32_t scale);

namespace engrave {

// Staves to engrave for a list of measures: the first measure's staff count, 1 for none.
std::uint8_t first_entry_count(std::span<const ScoreMeasure> measures);

}  // namespace engrave
}  // namespace velmora::score
