#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "velmora/score/score_model.hpp"
#include "velmora/staff/note_values.hpp"
#include "velmora/staff/staff_layout.hpp"
#include "velmora/staff/system_marks.hpp"

// What goes inside one placed measure: heads, stems and accidentals, beams, rests and tuplet
// brackets, and once per layout the slurs. Lengths are in pixels; sp is the staff's line
// spacing.
namespace velmora::staff {

// Heads, stems and accidentals of the measure's notes in event order (notes on a staff the
// system does not have are left out). Seconds in a chord put every other head on the stem's
// side; two or more voices on a staff put the stems of the lowest voice number up, or of the
// voice standing highest where the lowest number's stems would run through another voice's
// notes (`score::stem_up_voice`).
std::vector<PlacedNote> place_notes(const score::ScoreMeasure& measure, const PlacedMeasure& placed,
                                    const StaffSystem& system, std::uint64_t system_index,
                                    std::span<const StaffPosition> staves, const MeasureSpacing& spacing,
                                    const AccidentalDisplay& accidentals);

// How far a note's head is drawn off its onset's x, in staff spaces: the voices of a shared
// staff move apart and a head of a second moves to its stem's side (shift, positive to the
// right). Only the notes moved are listed, in event order. The onset columns make room for
// them.
struct HeadReach {
    std::uint64_t note_id = 0;
    float shift = 0.0f;
    friend bool operator==(const HeadReach&, const HeadReach&) = default;
};
std::vector<HeadReach> head_reaches(const score::ScoreMeasure& measure);

// Beams of the measure's notes (`notes`, as placed): consecutive flagged chords of one voice
// with the same value inside one beat (a dotted quarter in x/8 with beats in threes). Rewrites
// the stems and heads of beamed notes.
std::vector<BeamPlacement> group_beams(const score::ScoreMeasure& measure, const PlacedMeasure& placed,
                                       std::span<PlacedNote> notes, std::span<const StaffPosition> staves);

// One group of two or more chords on one staff, in order: a common stem direction, a beam
// line no steeper than one staff space over its width and no stem shorter than 3.2 sp.
BeamPlacement place_beams(std::span<PlacedNote* const> group, float staff_space, std::uint64_t view_measure,
                          std::uint8_t staff, std::uint8_t levels);

// Rests on the staff's middle line at their onsets (a lone whole-measure rest centred); a rest
// that would meet another voice's head, stem or rest there (`notes` as placed) moves by whole
// staff spaces to its own voice's side until it clears them (`score::RestClearance`). The cost
// grows as n log n in the measure's notes and rests.
std::vector<PlacedRest> place_rests(const score::ScoreMeasure& measure, const PlacedMeasure& placed,
                                    std::span<const StaffPosition> staves, const MeasureSpacing& spacing,
                                    std::span<const PlacedNote> notes = {});

// Brackets and numbers 0.95 sp off the notes they span, inner (shorter) tuplets nearer the
// notes and overlapping ones 1.95 sp apart.
std::vector<TupletPlacement> place_tuplets(const score::ScoreMeasure& measure, const PlacedMeasure& placed,
                                           std::span<const StaffPosition> staves, float staff_space,
                                           const MeasureSpacing& spacing, std::span<const PlacedNote> notes);

// The note index of a layout: (view measure, note id) -> position in the notes list.
class NoteIndex {
public:
    explicit NoteIndex(std::span<const PlacedNote> notes);
    std::optional<std::uint64_t> find(std::uint64_t view_measure, std::uint64_t note_id) const;

private:
    struct Entry {
        std::uint64_t view_measure;
        std::uint64_t note_id;
        std::uint64_t index;
    };
    std::vector<Entry> entries_;
};

// Slur starts and stops paired by (voice, staff, number) in playing order.
std::vector<NotePair> pair_slurs(const StaffInput& input, const score::ScorePart& part, const NoteIndex& index);

// Tie starts and stops of one pitch and voice whose notes are both placed.
std::vector<NotePair> pair_ties(const StaffInput& input, const score::ScorePart& part, const NoteIndex& index);

}  // namespace velmora::staff
