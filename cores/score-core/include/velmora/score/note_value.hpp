#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::score {

// A plain or dotted note value: a MusicXML note type name ("quarter", "16th", ...) and 0..2 dots.
struct NoteValueFit {
    std::string_view type;
    std::uint8_t dots = 0;
    friend bool operator==(const NoteValueFit&, const NoteValueFit&) = default;
};

// A note value inside a tuplet of `actual` notes in the time of `normal`.
struct TupletFit {
    std::string_view type;
    std::uint8_t dots = 0;
    std::uint8_t actual = 0;
    std::uint8_t normal = 0;
    friend bool operator==(const TupletFit&, const TupletFit&) = default;
};

namespace notation {

// Durations are passed as ticks over ticks per quarter, so the fraction is the length in
// quarter notes; it need not be reduced. Pure and exact: cross-multiplication in 64 bits.

// The first of whole..64th with 0, 1 or 2 dots of exactly that length.
std::optional<NoteValueFit> fit_note_value(std::uint32_t numerator, std::uint16_t denominator);
// A tuplet value (3:2, 2:3, 5:4, 6:4, 7:4, 9:8), only for lengths no plain value expresses.
std::optional<TupletFit> fit_tuplet_duration(std::uint32_t numerator, std::uint16_t denominator);

}  // namespace notation
}  // namespace velmora::score
