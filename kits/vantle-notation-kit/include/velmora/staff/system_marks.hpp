#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/score/score_model.hpp"
#include "velmora/staff/staff_layout.hpp"

// What stands at the start of each system and where clefs, keys and meters change inside it;
// pitches on the staff; brace, repeat barlines and endings. Lengths scale with the staff
// space s, with f = s / 8.5 for constants stated at the reference staff space.
namespace velmora::staff {

inline constexpr std::uint8_t clef_none = 5;       // no clef drawn
inline constexpr std::uint8_t clef_not_given = 6;  // reads as the G clef on line 2

// The staff step of a written pitch: 0 on the middle line, positive up.
std::int32_t vertical_step(const score::SpelledPitch& pitch, Clef clef);

// The clef of `staff` (0 counts as 1) of a measure; the G clef on line 2 when not given.
Clef clef_in(const score::ScoreMeasure& measure, std::uint8_t staff);

// Decimal digits of a meter number: 1, 2 or 3.
float decimal_digits(std::uint8_t value);

// The clef of `staff` (0 counts as 1) in score measure `measure`; the G clef on line 2 when
// the part or the measure is missing or the staff has no clef.
Clef current_clef(const score::ScorePart* part, std::uint64_t measure, std::uint8_t staff);

// The pitches (letter and octave; no alteration) of the key signature's sharps or flats in
// the order they are written, for a clef of `clef_kind`.
std::vector<score::SpelledPitch> key_signature_steps(std::int8_t fifths, std::uint8_t clef_kind);

// The old key's accidentals that the new key does not have, in the old key's order: the
// places that take a cancelling natural.
std::vector<score::SpelledPitch> key_change_accidentals(std::int8_t old_fifths, std::int8_t new_fifths,
                                                        std::uint8_t clef_kind);

// One position and staff of a system where a clef, key or meter is shown.
struct NotationMark {
    std::uint64_t position = 0;  // of the measure in the system
    std::uint8_t staff = 1;
    Clef clef;  // kind 6: nothing to draw
    std::uint8_t time_shown = 0;  // staff 1 only
    std::uint8_t beats = 0;
    std::uint8_t beat_type = 0;
    std::uint8_t key_shown = 0;
    std::int8_t fifths = 0;
    std::uint8_t cancel = 0;  // a key change inside the system
    std::int8_t previous_fifths = 0;
    friend bool operator==(const NotationMark&, const NotationMark&) = default;
};

// `measures` are the score measure indices of the system's measures, in order; an index
// without a part measure shows nothing.
std::vector<NotationMark> collect_notation_marks(const score::ScorePart* part, std::span<const std::uint64_t> measures,
                                                 std::uint8_t staff_count);

struct BarlineRecord {
    std::uint64_t position = 0;
    std::uint8_t kind = 0;  // 0 start repeat, 1 end repeat, 2 second right-barline mark
    std::uint8_t end_repeat = 0;
    std::uint8_t repeat_count = 0;
    friend bool operator==(const BarlineRecord&, const BarlineRecord&) = default;
};

std::vector<BarlineRecord> system_barlines(const score::ScorePart* part, std::span<const std::uint64_t> measures);

// An ending (volta) of the part over score measures first..last.
struct Ending {
    std::string text;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    friend bool operator==(const Ending&, const Ending&) = default;
};

// An ending's piece on one system, over system positions first..last.
struct EndingRun {
    std::string text;  // empty for a continuation
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint8_t open_left = 0;
    std::uint8_t open_right = 0;
    friend bool operator==(const EndingRun&, const EndingRun&) = default;
};

std::vector<Ending> collect_endings(const score::ScorePart* part);
std::vector<EndingRun> system_endings(const score::ScorePart* part, std::span<const std::uint64_t> measures);
// The same from the part's endings collected once.
std::vector<EndingRun> system_endings(std::span<const Ending> endings, std::span<const std::uint64_t> measures);

// Top line and line spacing of one staff of a system.
struct StaffPosition {
    float top_y = 0.0f;
    float spacing = 0.0f;
    friend bool operator==(const StaffPosition&, const StaffPosition&) = default;
};

std::vector<StaffPosition> staff_positions(const StaffSystem& system, std::uint8_t staff_count, float staff_space);

// Places one system's brace, prefix, measure changes, time signatures, endings and repeat
// barlines into `out`; returns, per measure of the system, where its music starts, measured
// from the measure's left edge.
std::vector<float> layout_system_marks(StaffPlacements& out, const score::ScorePart* part, const StaffSystem& system,
                                       std::uint64_t system_index, std::span<const StaffPosition> staves,
                                       std::uint8_t staff_count, float staff_space,
                                       const std::vector<Ending>* endings = nullptr);

// The music-font text of a number: each ASCII digit d becomes U+E080 + d (UTF-8); every other
// character stays.
std::string time_signature_digits(std::string_view text);

}  // namespace velmora::staff
