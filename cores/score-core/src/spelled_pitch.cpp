/*
 * Converts between written pitches (letter, accidental, octave), staff steps and MIDI keys, and
 * applies key signatures. Two orders of letters meet here: the enum runs A to G, while steps
 * within an octave count from C, so conversions go through the tables below instead of arithmetic
 * on the enum. A letter outside the tables is a fatal error, not a recoverable one.
 */
#include "velmora/score/spelled_pitch.hpp"

#include <algorithm>
#include <array>

#include "velmora/base/fatal.hpp"

namespace velmora::score {
namespace {

using L = StaffLetter;

// Staff steps within an octave, counted from C.
constexpr std::array<StaffLetter, 7> step_order{L::C, L::D, L::E, L::F, L::G, L::A, L::B};
// Indexed by the letter value A..G.
constexpr std::array<std::uint16_t, 7> semitones{9, 11, 0, 2, 4, 5, 7};
// The order in which a key signature adds its sharps; the flats are added in the reverse order.
constexpr std::array<StaffLetter, 7> sharp_order{L::F, L::C, L::G, L::D, L::A, L::E, L::B};
constexpr std::array<StaffLetter, 7> flat_order{L::B, L::E, L::A, L::D, L::G, L::C, L::F};

struct Spelling {
    StaffLetter letter;
    std::int8_t accidental;
};
constexpr std::array<Spelling, 12> sharp_spelling{{{L::C, 0}, {L::C, 1}, {L::D, 0}, {L::D, 1},
                                                   {L::E, 0}, {L::F, 0}, {L::F, 1}, {L::G, 0},
                                                   {L::G, 1}, {L::A, 0}, {L::A, 1}, {L::B, 0}}};
constexpr std::array<Spelling, 12> flat_spelling{{{L::C, 0}, {L::D, -1}, {L::D, 0}, {L::E, -1},
                                                  {L::E, 0}, {L::F, 0}, {L::G, -1}, {L::G, 0},
                                                  {L::A, -1}, {L::A, 0}, {L::B, -1}, {L::B, 0}}};

// The count must not be negative. Above 7 it is capped, so extreme signatures alter every letter
// once and no letter twice.
bool among_first(const std::array<StaffLetter, 7>& order, int count, StaffLetter letter) {
    const auto end = order.begin() + std::min(count, 7);
    return std::find(order.begin(), end, letter) != end;
}

}  // namespace

// Counts staff positions and ignores the accidental: A4 is step 5 plus 7 * 4, which gives 33.
std::int32_t SpelledPitch::diatonic_index() const {
    const auto it = std::find(step_order.begin(), step_order.end(), letter);
    if (it == step_order.end()) {
        base::fatal("staff letters contain every step");
    }
    return static_cast<std::int32_t>(it - step_order.begin()) + 7 * std::int32_t{octave};
}

std::int16_t SpelledPitch::midi_key() const {
    // The last 12 puts C of octave -1 at key 0, so A4 is 9 + 48 + 12 = 69.
    return static_cast<std::int16_t>(pitch::letter_semitones(letter) + accidental + 12 * octave + 12);
}

std::optional<std::uint8_t> SpelledPitch::midi_key_checked() const {
    // The unsigned cast turns a negative key into a large number, so one comparison rejects both
    // ends of the range: -1 becomes 65535.
    const auto key = static_cast<std::uint16_t>(midi_key());
    if (key >= 128) return std::nullopt;
    return static_cast<std::uint8_t>(key);
}

// Spells with flats only for a known key with negative fifths. Key 61 becomes D flat 4 there and C
// sharp 4 otherwise. Neither table uses C flat or B sharp, so the octave follows directly from the
// division.
SpelledPitch spell_pitch(std::uint8_t key, const std::optional<project::TonalKey>& tonal_key) {
    const bool flats = tonal_key && tonal_key->fifths < 0;
    const Spelling& s = (flats ? flat_spelling : sharp_spelling)[key % 12];
    return {s.letter, s.accidental, static_cast<std::int8_t>(key / 12 - 1)};
}

namespace pitch {

std::optional<StaffLetter> letter_from_char(char32_t c) {
    if (c >= U'a' && c <= U'z') c -= U'a' - U'A';
    const char32_t index = c - U'A';  // wraps for characters below "A"
    if (index < 7) return static_cast<StaffLetter>(index);
    return std::nullopt;
}

std::int8_t key_signature_accidental(std::int8_t fifths, StaffLetter letter) {
    const int f = fifths;
    if (f > 0) return among_first(sharp_order, f, letter) ? 1 : 0;
    if (f < 0) return among_first(flat_order, -f, letter) ? -1 : 0;
    return 0;
}

std::uint8_t step_of(StaffLetter letter) {
    const auto it = std::find(step_order.begin(), step_order.end(), letter);
    if (it == step_order.end()) {
        base::fatal("staff letters contain every step");
    }
    return static_cast<std::uint8_t>(it - step_order.begin());
}

StaffLetter letter_from_step(std::int32_t step) {
    // The remainder of a negative step is negative in C++, so it is shifted up: step -1 gives 6,
    // the letter B.
    const std::int32_t s = ((step % 7) + 7) % 7;
    return step_order[static_cast<std::size_t>(s)];
}

std::uint16_t letter_semitones(StaffLetter letter) {
    const auto index = static_cast<std::size_t>(letter);
    if (index >= semitones.size()) {
        base::fatal("staff letters contain every step");
    }
    return semitones[index];
}

}  // namespace pitch
}  // namespace velmora::score
