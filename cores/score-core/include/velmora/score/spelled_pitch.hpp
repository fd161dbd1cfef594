#pragma once

#include <cstdint>
#include <optional>

#include "velmora/project/project.hpp"

namespace velmora::score {

// The seven note letters. This is the system's one letter numbering; code that counts staff
// steps from C converts with `pitch::letter_from_step` and `pitch::step_of`.
enum class StaffLetter : std::uint8_t { A = 0, B = 1, C = 2, D = 3, E = 4, F = 5, G = 6 };

// Stored value of an optional letter that is absent.
inline constexpr std::uint8_t no_letter = 7;

// A pitch as written on a staff.
struct SpelledPitch {
    StaffLetter letter = StaffLetter::C;
    std::int8_t accidental = 0;  // semitones: -1 flat, +1 sharp, +-2 double
    std::int8_t octave = 4;      // scientific: C4 is MIDI key 60

    // Staff step counted from C0: C4 is 28, B3 is 27. A letter value outside A..G stops the
    // program.
    std::int32_t diatonic_index() const;
    // letter semitones + accidental + 12 * octave + 12 in 16 bits; not range-checked.
    std::int16_t midi_key() const;
    // The key when it lies in 0..127.
    std::optional<std::uint8_t> midi_key_checked() const;

    friend bool operator==(const SpelledPitch&, const SpelledPitch&) = default;
};

// A MIDI key in the project key: flats when the key signature has flats, otherwise sharps;
// never a double accidental.
SpelledPitch spell_pitch(std::uint8_t key, const std::optional<project::TonalKey>& tonal_key);

namespace pitch {

// "A".."G" or "a".."g" (ASCII only); anything else has no letter.
std::optional<StaffLetter> letter_from_char(char32_t c);

// The accidental the key signature of `fifths` gives `letter`: -1, 0 or +1.
std::int8_t key_signature_accidental(std::int8_t fifths, StaffLetter letter);

// Position in C D E F G A B (0..6) and back; `step` is taken modulo 7.
std::uint8_t step_of(StaffLetter letter);
StaffLetter letter_from_step(std::int32_t step);

// Semitones of the natural letter above C.
std::uint16_t letter_semitones(StaffLetter letter);

}  // namespace pitch
}  // namespace velmora::score
