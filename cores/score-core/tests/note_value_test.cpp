/*
 * Checks how a duration, given as a fraction of a quarter note, is turned into a written note
 * value. The plain fit tries values with up to two dots, and the tuplet fit answers just where the
 * plain one finds nothing.
 */
#include <gtest/gtest.h>

#include "velmora/score/note_value.hpp"

namespace velmora::score {
namespace {

using notation::fit_note_value;
using notation::fit_tuplet_duration;

TEST(FitNoteValue, PlainAndDottedValues) {
    struct Case {
        std::uint32_t num;
        std::uint16_t den;
        std::optional<NoteValueFit> expected;
    };
    // A dot multiplies by 3/2 and two dots by 7/4, so 7/8 is an eighth, 1/2, with two dots.
    // Fractions need not be reduced, and a zero on either side gives no value.
    const std::vector<Case> cases = {
        {0, 960, std::nullopt},
        {960, 0, std::nullopt},
        {960, 960, NoteValueFit{"quarter", 0}},
        {1440, 960, NoteValueFit{"quarter", 1}},
        {1680, 960, NoteValueFit{"quarter", 2}},
        {3, 1, NoteValueFit{"half", 1}},
        {7, 8, NoteValueFit{"eighth", 2}},
        {5, 4, std::nullopt},
        {16, 1, std::nullopt},
        {4, 1, NoteValueFit{"whole", 0}},
        {7, 1, NoteValueFit{"whole", 2}},
        {60, 960, NoteValueFit{"64th", 0}},
        {30, 960, std::nullopt},  // shorter than a 64th
        {8, 2, NoteValueFit{"whole", 0}},  // unreduced
        {4294967295u, 65535, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fit_note_value(c.num, c.den), c.expected) << c.num << "/" << c.den;
    }
}

TEST(FitTupletDuration, OnlyWhereNoPlainValueFits) {
    struct Case {
        std::uint32_t num;
        std::uint16_t den;
        std::optional<TupletFit> expected;
    };
    // The result is a written value and a ratio: 1/5 is a 16th, 1/4, times 4/5. Simpler ratios go
    // first: 1/3 would also be a dotted 16th under 9:8, 3/8 * 8/9, but comes out as an eighth
    // under 3:2.
    const std::vector<Case> cases = {
        {0, 960, std::nullopt},
        {320, 0, std::nullopt},
        {320, 960, TupletFit{"eighth", 0, 3, 2}},
        {1, 3, TupletFit{"eighth", 0, 3, 2}},
        {2, 3, TupletFit{"quarter", 0, 3, 2}},
        {1, 5, TupletFit{"16th", 0, 5, 4}},
        {1440, 960, std::nullopt},  // dotted quarter
        {480, 960, std::nullopt},   // plain eighth
        {3, 2, std::nullopt},
        {4, 3, TupletFit{"half", 0, 3, 2}},
        {1, 7, TupletFit{"16th", 0, 7, 4}},  // 1/4 * 4/7
        {3, 4 * 7, TupletFit{"32nd", 1, 7, 4}},  // dotted 32nd = 3/16, times 4/7
        {2, 9, TupletFit{"16th", 0, 9, 8}},  // 1/4 * 8/9
        {1, 11, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = fit_tuplet_duration(c.num, c.den);
        EXPECT_EQ(got, c.expected) << c.num << "/" << c.den << " got "
                                   << (got ? std::string(got->type) + " " + std::to_string(got->actual) : "none");
    }
}

}  // namespace
}  // namespace velmora::score
