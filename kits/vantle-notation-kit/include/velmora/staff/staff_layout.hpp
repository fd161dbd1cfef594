#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "velmora/score/score_model.hpp"
#include "velmora/score/timeline.hpp"
#include "velmora/score/written_score.hpp"

// The engraved staff view of one part: systems of one or two staves and everything placed on
// them. Pure layout code; coordinates are logical pixels from the top-left corner of the
// content area, y downwards. A staff's five lines lie at top y + k × spacing, k = 0..4.
namespace velmora::staff {

// What one part is engraved from. Borrowed from the view for one frame.
struct StaffInput {
    const score::WrittenScore* score = nullptr;
    std::span<const score::TimelineMeasure> measures;  // index = view measure index
    // Only whether there are any matters here: they reserve a chord row.
    std::span<const score::ChordPlacement> chords;
    std::uint32_t ticks_per_quarter = 0;  // 0 counts as 1
    // The written measures in playing order, when the view follows repeats.
    std::optional<std::span<const score::TimelineMeasure>> occurrences;

    // The playing position of a view measure: the measure itself without occurrences; else,
    // among the occurrences of its score measure, the position nearest `reference` (0 when
    // not set), one at or after it winning a tie; none when nothing matches.
    static std::optional<std::uint64_t> nearest_occurrence(const StaffInput& input, std::uint64_t view_measure,
                                                           bool reference_set, std::uint64_t reference);
};

struct PlacedMeasure {
    float left_x = 0.0f;
    float top_y = 0.0f;  // the system's
    float right_x = 0.0f;
    float bottom_y = 0.0f;  // the system's
    std::uint64_t view_measure = 0;
    std::uint64_t score_measure = 0;
    friend bool operator==(const PlacedMeasure&, const PlacedMeasure&) = default;
};

struct StaffSystem {
    std::vector<PlacedMeasure> measures;
    float left_x = 0.0f;
    float top_y = 0.0f;
    float right_x = 0.0f;
    float bottom_y = 0.0f;
    float first_staff_offset = 0.0f;  // system top to the first staff's top line
    float staff_gap = 0.0f;           // bottom line of staff 1 to top line of staff 2

    // The number of leading measures whose right edge is at most x + 3 (a 3 pixel tolerance).
    static std::size_t measure_at_x(std::span<const PlacedMeasure> measures, float x);
    friend bool operator==(const StaffSystem&, const StaffSystem&) = default;
};

// Clef bytes: kind 0 G, 1 F, 2 C, 3 percussion, 4 TAB, 5 no clef, 6 not given; line 1..5
// counted from the bottom (0 the default); signed octave shift.
struct Clef {
    std::uint8_t kind = 0;
    std::uint8_t line = 2;
    std::int8_t octave_shift = 0;
    friend bool operator==(const Clef&, const Clef&) = default;
};

struct ClefPlacement {
    float staff_top_y = 0.0f;
    float line_spacing = 0.0f;
    float x = 0.0f;
    Clef clef;
    friend bool operator==(const ClefPlacement&, const ClefPlacement&) = default;
};

// An accidental of a key signature or a cancelling natural.
struct GlyphPlacement {
    float x = 0.0f;
    float y = 0.0f;
    std::int8_t sign = 0;  // 0 natural, +1 sharp, -1 flat
    friend bool operator==(const GlyphPlacement&, const GlyphPlacement&) = default;
};

struct SystemPrefix {
    std::vector<ClefPlacement> clefs;
    std::vector<GlyphPlacement> key_signature;
    std::uint64_t system = 0;
    friend bool operator==(const SystemPrefix&, const SystemPrefix&) = default;
};

// A clef or key change inside a system, drawn at the start of its measure.
struct MeasureChange {
    std::vector<ClefPlacement> clefs;
    std::vector<GlyphPlacement> cancelling_naturals;
    std::vector<GlyphPlacement> key_signature;
    std::uint64_t view_measure = 0;
    friend bool operator==(const MeasureChange&, const MeasureChange&) = default;
};

struct BracePlacement {
    std::uint64_t system = 0;
    float x = 0.0f;
    float top_y = 0.0f;     // top line of the first staff
    float bottom_y = 0.0f;  // bottom line of the last staff
    friend bool operator==(const BracePlacement&, const BracePlacement&) = default;
};

// Note head styles: hollow, has stem, flag or beam count 0..4, dots.
struct HeadStyle {
    std::uint8_t hollow = 0;
    std::uint8_t stem = 1;
    std::uint8_t flags = 0;
    std::uint8_t dots = 0;
    friend bool operator==(const HeadStyle&, const HeadStyle&) = default;
};

struct PlacedNote {
    std::uint64_t note_id = 0;
    std::uint64_t view_measure = 0;
    std::uint64_t system = 0;
    std::int32_t staff_step = 0;  // 0 on the middle line, positive up
    float head_x = 0.0f;
    float head_y = 0.0f;
    float column_x = 0.0f;
    float stem_x = 0.0f;
    float stem_end_y = 0.0f;
    std::uint32_t start = 0;    // divisions from the measure start
    std::int32_t duration = 0;  // divisions
    float staff_left_x = 0.0f;
    float system_right_x = 0.0f;
    std::uint16_t voice = 0;
    std::uint8_t staff = 1;
    std::uint8_t octave = 0;
    std::uint8_t accidental_column = 0;  // 0 nearest the head
    std::uint8_t letter = 0;
    HeadStyle head_style;
    std::uint8_t accidental_shown = 0;
    std::int8_t accidental = 0;  // -2..2
    std::uint8_t displaced = 0;
    std::uint8_t beamed = 0;
    std::uint8_t stem_up = 0;
    friend bool operator==(const PlacedNote&, const PlacedNote&) = default;
};

struct PlacedRest {
    std::uint64_t view_measure = 0;
    float x = 0.0f;
    float y = 0.0f;  // the staff's middle line, or whole spaces off it clear of another voice
    std::uint8_t dots = 0;
    std::uint8_t value = 0;  // 0 whole … 6 64th
    friend bool operator==(const PlacedRest&, const PlacedRest&) = default;
};

// Repeat and special barlines; plain barlines between measures are not listed.
struct BarlinePlacement {
    float x = 0.0f;
    float top_y = 0.0f;
    float bottom_y = 0.0f;
    std::uint8_t kind = 0;  // 0 start repeat (left edge), 1 end repeat, 2 second right-barline mark
    std::uint8_t end_repeat = 0;
    std::uint8_t repeat_count = 0;
    friend bool operator==(const BarlinePlacement&, const BarlinePlacement&) = default;
};

struct TimeSignaturePlacement {
    std::uint64_t system = 0;
    float centre_x = 0.0f;
    std::uint8_t beats = 0;
    std::uint8_t beat_type = 0;
    friend bool operator==(const TimeSignaturePlacement&, const TimeSignaturePlacement&) = default;
};

// One system's piece of an ending (volta) bracket.
struct EndingPlacement {
    std::string text;  // empty when the ending began on an earlier system
    std::uint64_t system = 0;
    float left_x = 0.0f;   // left edge of its first measure on the system
    float right_x = 0.0f;  // right edge of its last measure on the system
    float y = 0.0f;        // first staff's top line − 1.1 staff spaces
    std::uint8_t open_left = 0;
    std::uint8_t open_right = 0;
    friend bool operator==(const EndingPlacement&, const EndingPlacement&) = default;
};

// Indices into the notes list.
struct NotePair {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    friend bool operator==(const NotePair&, const NotePair&) = default;
};

struct BeamPlacement {
    float start_x = 0.0f;
    float start_y = 0.0f;
    float end_x = 0.0f;
    float end_y = 0.0f;
    std::uint64_t view_measure = 0;
    std::uint8_t staff = 1;
    std::uint8_t levels = 0;
    std::uint8_t stem_up = 0;
    friend bool operator==(const BeamPlacement&, const BeamPlacement&) = default;
};

struct TupletPlacement {
    std::string number;  // empty when no number is shown
    std::uint64_t view_measure = 0;
    float left_x = 0.0f;
    float right_x = 0.0f;
    float y = 0.0f;  // the bracket line
    std::uint8_t bracket = 0;
    std::uint8_t below = 0;
    // The halves of a tuplet across a barline: no hook where it goes on in the other measure.
    std::uint8_t open_left = 0;
    std::uint8_t open_right = 0;
    friend bool operator==(const TupletPlacement&, const TupletPlacement&) = default;
};

struct OnsetColumns;

// The time map of one measure: (fraction of the measure 0..1, x) points in increasing
// fraction, and the measure's length in divisions (at least 1).
struct MeasureSpacing {
    std::vector<std::pair<float, float>> points;
    float length = 1.0f;

    // Fits a measure's columns between its content start (left + content offset + the
    // columns' leading room) and its right edge: a measure with room to spare keeps its
    // natural spacing and spreads the surplus in proportion to time, one with too little is
    // compressed uniformly.
    static MeasureSpacing fit(const OnsetColumns& columns, float left_x, float right_x, float content_offset,
                              float length);
    // (0, left) to (1, right), length 1.
    static MeasureSpacing straight(float left_x, float right_x);

    // x of time t (divisions): linear between the neighbouring points, the end points' x
    // outside them; 0 for an empty map.
    float x_at(float t) const;
    friend bool operator==(const MeasureSpacing&, const MeasureSpacing&) = default;
};

// The placement lists, each in the order produced (system by system, measure by measure).
struct StaffPlacements {
    std::vector<SystemPrefix> system_prefixes;
    std::vector<MeasureChange> measure_changes;
    std::vector<BracePlacement> braces;
    std::vector<PlacedNote> notes;
    std::vector<PlacedRest> rests;
    std::vector<BarlinePlacement> barlines;
    std::vector<TimeSignaturePlacement> time_signatures;
    std::vector<EndingPlacement> endings;
    std::vector<NotePair> ties;
    std::vector<BeamPlacement> beams;
    std::vector<NotePair> slurs;
    std::vector<TupletPlacement> tuplets;
    std::vector<MeasureSpacing> spacing;  // one per timeline measure, by view measure index
    // One per note (per rest): painted exactly like a later one of its measure, which covers
    // it. Empty when no item is covered; see mark_covered_twins.
    std::vector<bool> covered_notes;
    std::vector<bool> covered_rests;
    friend bool operator==(const StaffPlacements&, const StaffPlacements&) = default;
};

// One engraving, shared and never changed after it is built.
struct StaffLayout {
    std::vector<score::TimelineMeasure> measures;
    std::vector<StaffSystem> systems;
    StaffPlacements placements;
    std::optional<score::ScorePart> part;
    std::uint32_t zoom_mode = 0;  // 1 when engraved at a set zoom
    float zoom = 1.0f;
    float width = 0.0f;
    float height = 0.0f;
    float content_width = 0.0f;  // what the widget reserves for scrolling
    float content_height = 0.0f;
    std::uint32_t ticks_per_quarter = 0;
    float staff_space = 8.5f;  // pixels between two staff lines
    bool has_chord_row = false;
    std::uint8_t staff_count = 1;

    // The first system whose last measure's view index is not below `view_measure`; the
    // number of systems when there is none.
    static std::size_t system_of_measure(std::span<const StaffSystem> systems, std::uint64_t view_measure);
    // The note whose head box holds (x, y) (layout coordinates), the nearest head on overlaps
    // and the earlier note on equal distances.
    static std::optional<std::size_t> note_at(std::span<const PlacedNote> notes, float x, float y, float staff_space);
    // The first placed measure, system by system, whose rect (edges included) holds (x, y).
    static std::optional<PlacedMeasure> measure_at_point(std::span<const StaffSystem> systems, float x, float y);
    friend bool operator==(const StaffLayout&, const StaffLayout&) = default;
};

inline constexpr float reference_staff_space = 8.5f;

// 1 for an absent part or one without measures; else the largest staff count of its
// measures, at most 2.
std::uint8_t staff_count(const score::ScorePart* part);

// The systems of the shown part at staff space `staff_space` (not finite: 8.5; at least 1).
std::vector<StaffSystem> layout_systems(const StaffInput& input, const score::ScorePart* part, float width,
                                        float staff_space);

// Walks the systems: system chrome, per-measure spacing and what is placed in the measures.
StaffPlacements layout_view(const StaffInput& input, const score::ScorePart* part,
                            std::span<const StaffSystem> systems, float staff_space, std::uint8_t staff_count);

// Measures of at least this many notes (rests) are looked at for twins.
inline constexpr std::size_t twin_check_from = 32;

// Fills covered_notes and covered_rests: in a measure of at least twin_check_from notes (rests),
// each one painted exactly like a later one (the same pixels in the same ink: a chord of
// thousands of voices on one pitch) is covered by it. Once per engraving, so that a frame
// does not fill the same pixels thousands of times.
void mark_covered_twins(StaffPlacements& placements);

}  // namespace velmora::staff
