/*
 * Checks the conversions between spelled pitches, staff steps and MIDI keys, and the letter and
 * key signature helpers behind them. A pitch keeps letter, accidental and octave apart, so two
 * spellings of one key stand on different staff steps. StaffLetter counts from A while steps count
 * from C, which is why the code converts through step_of and letter_from_step instead of casting.
 */
#include <gtest/gtest.h>

#include "velmora/score/spelled_pitch.hpp"

namespace velmora::score {
namespace {

using L = StaffLetter;

TEST(SpelledPitch, StaffStepsAndKeys) {
    struct Case {
        SpelledPitch pitch;
        std::int32_t step;
        std::int16_t key;
    };
    // The step is octave * 7 plus the letter's step from C, and the accidental does not move it.
    // The key is (octave + 1) * 12 plus semitones and accidental: B sharp in octave 3 is 48 + 11 +
    // 1 = 60 on step 27, while C4 is also 60 but on step 28.
    const std::vector<Case> cases = {
        {{L::C, 0, 4}, 28, 60},  {{L::B, 0, 3}, 27, 59},  {{L::A, 0, 4}, 33, 69},  {{L::C, 0, -1}, -7, 0},
        {{L::B, 1, 3}, 27, 60},  {{L::C, -1, 4}, 28, 59}, {{L::G, 0, 9}, 67, 127}, {{L::G, 1, 9}, 67, 128},
        {{L::C, 0, 0}, 0, 12},   {{L::C, -1, -1}, -7, -1}, {{L::E, 2, 4}, 30, 66},  {{L::D, -2, 4}, 29, 60},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.pitch.diatonic_index(), c.step) << int(c.pitch.letter) << " " << int(c.pitch.octave);
        EXPECT_EQ(c.pitch.midi_key(), c.key) << int(c.pitch.letter) << " " << int(c.pitch.octave);
        const auto checked = c.pitch.midi_key_checked();
        // The unchecked key may leave the MIDI range, as G sharp in octave 9 does with 128; the
        // checked form then returns nothing.
        if (c.key >= 0 && c.key < 128) {
            EXPECT_EQ(checked, std::optional<std::uint8_t>(static_cast<std::uint8_t>(c.key)));
        } else {
            EXPECT_EQ(checked, std::nullopt) << c.key;
        }
    }
}

TEST(SpelledPitchDeathTest, LetterOutsideTheStepsStops) {
    // A cast can put a value in the enum that is no letter, and this must stop the program rather
    // than yield a step.
    const SpelledPitch broken{static_cast<StaffLetter>(no_letter), 0, 4};
    EXPECT_DEATH((void)broken.diatonic_index(), "staff letters contain every step");
}

TEST(SpellPitch, SharpsUnlessTheKeyHasFlats) {
    const std::array<const char*, 12> sharp{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    const std::array<const char*, 12> flat{"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};
    const auto name = [](SpelledPitch p) {
        std::string s(1, static_cast<char>('A' + static_cast<int>(p.letter)));
        if (p.accidental == 1) s.push_back('#');
        if (p.accidental == -1) s.push_back('b');
        return s;
    };
    const std::vector<std::pair<std::optional<project::TonalKey>, bool>> keys = {
        {std::nullopt, false},
        {project::TonalKey{0, false, 0}, false},
        {project::TonalKey{7, false, 1}, false},
        {project::TonalKey{5, false, -1}, true},
        {project::TonalKey{3, true, -7}, true},
    };
    // The sign of the last field picks the spelling: negative takes flats, while zero, positive or
    // no key takes sharps. White keys stay natural even with seven flats, so 59 is B and not C
    // flat.
    for (const auto& [key, flats] : keys) {
        for (std::uint8_t k = 48; k < 60; ++k) {
            const SpelledPitch p = spell_pitch(k, key);
            EXPECT_EQ(name(p), (flats ? flat : sharp)[k % 12]) << int(k);
            EXPECT_EQ(p.octave, 3);
            EXPECT_EQ(p.midi_key(), k);
        }
    }
    EXPECT_EQ(spell_pitch(0, std::nullopt), (SpelledPitch{L::C, 0, -1}));
    EXPECT_EQ(spell_pitch(127, std::nullopt), (SpelledPitch{L::G, 0, 9}));
    // The input is not limited to 127: 255 is 21 * 12 + 3, which gives D sharp in octave 21 - 1 =
    // 20.
    EXPECT_EQ(spell_pitch(255, std::nullopt), (SpelledPitch{L::D, 1, 20}));
}

TEST(PitchLetters, FromCharacters) {
    EXPECT_EQ(pitch::letter_from_char(U'g'), L::G);
    EXPECT_EQ(pitch::letter_from_char(U'G'), L::G);
    EXPECT_EQ(pitch::letter_from_char(U'a'), L::A);
    EXPECT_EQ(pitch::letter_from_char(U'C'), L::C);
    // These are the direct neighbours of the valid ranges, and letters beyond ASCII such as the
    // Cyrillic and fullwidth A, which look alike but must not match.
    for (char32_t c : {U'h', U'H', U'@', U'0', U' ', U'\u00C9', U'\u0410', U'\uFF21', char32_t{0x10FFFF}}) {
        EXPECT_EQ(pitch::letter_from_char(c), std::nullopt) << std::uint32_t(c);
    }
}

TEST(PitchLetters, StepConversionIsTheOnlyBridge) {
    for (std::int32_t step = -14; step < 14; ++step) {
        const StaffLetter letter = pitch::letter_from_step(step);
        // The % operator keeps the sign of its left side, so -1 % 7 is -1; adding 7 and reducing
        // again gives 6, the step of B.
        EXPECT_EQ(pitch::step_of(letter), ((step % 7) + 7) % 7);
    }
    EXPECT_EQ(pitch::letter_from_step(0), L::C);
    EXPECT_EQ(pitch::letter_from_step(6), L::B);
    EXPECT_EQ(pitch::letter_from_step(-1), L::B);
    EXPECT_EQ(pitch::letter_semitones(L::A), 9);
    EXPECT_EQ(pitch::letter_semitones(L::F), 5);
}

TEST(KeySignatureAccidental, SharpsAndFlatsInOrder) {
    struct Case {
        std::int8_t fifths;
        StaffLetter letter;
        std::int8_t expected;
    };
    // With -6, F is still natural because it is the last letter to be flattened. The value -128
    // has no positive counterpart in eight bits, so its size must be taken in a wider type.
    const std::vector<Case> cases = {
        {3, L::F, 1},    {3, L::C, 1},    {3, L::G, 1},    {3, L::D, 0},  {-2, L::B, -1},  {-2, L::E, -1},
        {-2, L::A, 0},   {0, L::F, 0},    {7, L::B, 1},    {-7, L::F, -1}, {-6, L::F, 0},  {1, L::C, 0},
        {-128, L::F, -1}, {127, L::B, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pitch::key_signature_accidental(c.fifths, c.letter), c.expected)
            << int(c.fifths) << " " << int(c.letter);
    }
    for (std::uint8_t l = 0; l < 7; ++l) {
        EXPECT_EQ(pitch::key_signature_accidental(9, static_cast<StaffLetter>(l)), 1) << int(l);
    }
}

}  // namespace
}  // namespace velmora::score
