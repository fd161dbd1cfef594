/*
 * Checks the numbers behind the engraving: how wide a measure and its prefix are, how measures
 * fill a system, how much room stands above and below a staff, and which glyphs draw clefs and
 * numbers. The layout tests build a part, derive its timeline and input, and pass them to the
 * functions under test. Expected sizes are staff spaces times s plus fixed amounts, so a changed
 * constant in the layout shows up here as a wrong sum.
 */
#include <gtest/gtest.h>

#include "staff_fixture.hpp"
#include "velmora/staff/glyphs.hpp"
#include "velmora/staff/systems.hpp"

namespace velmora::staff {
namespace {

using L = score::StaffLetter;
constexpr float s = 8.5f;

TEST(MeasureWidths, DurationFloorAndContent) {
    auto part = test::part_of(2, 1);
    for (std::uint32_t i = 0; i < 4; ++i) test::add_note(part.measures[0], i * 480, 480, L::B, 0, 4);
    // The second measure has one beat and no notes, so its width has to come from the floor for
    // its duration.
    part.measures[1].attributes.beats = 1;
    const auto measures = test::timeline_of(part);
    const auto input = test::input_of(measures);
    const auto widths = measure_widths(input, &part, s, 1);
    ASSERT_EQ(widths.size(), 2u);
    EXPECT_GE(widths[0].inside, 122.0f);
    EXPECT_GE(widths[0].as_first, widths[0].inside) << "the first of a line repeats the clef";
    EXPECT_GE(widths[1].inside, 68.0f);
    EXPECT_EQ(widths[1].new_system, flag_not_given);

    // Clef 3.25 s, no key, one digit of time 2 s, the block's 2.04 s and the minimum offset.
    EXPECT_FLOAT_EQ(prefix_width(part.measures[0], nullptr, 1, true, s), (2.04f + 3.25f + 2.0f) * s + 10.0f);
    // Compared with itself and not leading a line, the measure has nothing to print again and
    // keeps only the minimum offset of 10.
    EXPECT_FLOAT_EQ(prefix_width(part.measures[0], &part.measures[0], 1, false, s), 10.0f) << "nothing changes";
    // Clef, key and left barline all differ from the measure before. The expected sum is 17.34 +
    // 21.5475 + 46.75 + 24 = 109.6375.
    auto changed = part.measures[0];
    changed.attributes.key_fifths = -2;
    changed.attributes.clefs[0] = {score::ClefSign::F, 4, 0};
    changed.barlines.left_forward_repeat = true;
    auto before = part.measures[0];
    before.attributes.key_fifths = 3;
    // A smaller clef; the three sharps cancelled (two go, B and E flats replace none of them)
    // and two flats: 5 glyphs.
    EXPECT_FLOAT_EQ(prefix_width(changed, &before, 1, false, s), 2.04f * s + 0.78f * 3.25f * s + 5 * 1.1f * s + 24.0f);
}

TEST(LayoutSystems, OverfullMeasureKeepsItsWidth) {
    auto part = test::part_of(1, 1);
    // 64 notes of 30 ticks fill the 1920 ticks of the measure and need more than the 300 offered.
    for (std::uint32_t i = 0; i < 64; ++i) test::add_note(part.measures[0], i * 30, 30, L::B, 0, 4);
    const auto measures = test::timeline_of(part);
    const auto input = test::input_of(measures);
    const auto systems = layout_systems(input, &part, 300.0f, s);
    ASSERT_EQ(systems.size(), 1u);
    const auto& m = systems[0].measures[0];
    // The only measure leads its line, so it takes the width that includes the repeated clef and
    // is not squeezed to fit.
    EXPECT_FLOAT_EQ(m.right_x - m.left_x, measure_widths(input, &part, s, 1)[0].as_first);
    EXPECT_GT(m.right_x, 300.0f);
    EXPECT_FLOAT_EQ(systems[0].right_x, m.right_x + 1.0f);
}

TEST(LayoutSystems, RoomForWhatSticksOut) {
    auto part = test::part_of(2, 1);
    const auto measures = test::timeline_of(part);
    const auto input = test::input_of(measures);
    // The G clef alone reaches 1.392 sp above the staff.
    auto systems = layout_systems(input, &part, 800.0f, s);
    EXPECT_FLOAT_EQ(systems[0].first_staff_offset, 14.0f + (1.392f + 0.2f) * s);

    // A high note with its stem down and a low one with its stem up.
    test::add_note(part.measures[1], 0, 480, L::G, 0, 6);  // step 12: head top 4.5 sp above the top line
    test::add_note(part.measures[1], 480, 480, L::B, 0, 3);  // step -7: head bottom 2 sp below the bottom line
    // Steps are half spaces counted from the middle line, with the outer lines at 4 and -4. Step
    // 12 is 4 spaces above the top line, and half a head makes 4.5. Step -7 is 1.5 below the
    // bottom line, and half a head makes 2.
    const auto [above, below] = vertical_extent(&part, 1, 1, s);
    EXPECT_FLOAT_EQ(above, 4.5f * s);
    EXPECT_FLOAT_EQ(below, 1.5f * s + 0.5f * s);
    systems = layout_systems(input, &part, 800.0f, s);
    // The note's 4.5 spaces replace the clef's 1.392, with the same 0.2 added.
    EXPECT_FLOAT_EQ(systems[0].first_staff_offset, 14.0f + 4.7f * s);
    // The low note needs 2 spaces, or 17, which is less than the 26 kept below the staff in any
    // case.
    EXPECT_FLOAT_EQ(systems[0].bottom_y, systems[0].first_staff_offset + 4.0f * s + 26.0f) << "26 f still wins";

    // Tuplets claim 2.5 sp, with a bracket 4.5 sp.
    auto& m = part.measures[0];
    test::add_note(m, 0, 160, L::B, 0, 4);
    test::add_note(m, 160, 160, L::B, 0, 4);
    m.notation[1] = {160, "eighth", 0, 3, 2, {score::TupletMark{3, 2, score::TupletType::Start, false, true}}, false};
    m.notation[2] = {160, "eighth", 0, 3, 2, {score::TupletMark{{}, {}, score::TupletType::Stop}}, false};
    // The second value is the extent below the staff; these marks claim 2.5 spaces there, or
    // 21.25.
    EXPECT_FLOAT_EQ(vertical_extent(&part, 0, 1, s).second, 2.5f * s);
    EXPECT_EQ(vertical_extent(nullptr, 0, 1, s), (std::pair{0.0f, 0.0f}));
    // A measure index past the part gives zeros, as a null part does.
    EXPECT_EQ(vertical_extent(&part, 9, 1, s), (std::pair{0.0f, 0.0f}));
}

TEST(ClefGlyphs, TableAndExtents) {
    struct Case {
        Clef clef;
        char32_t glyph;
        float above, below;
    };
    const Case cases[] = {
        {{0, 2, 0}, U'\uE050', 1.392f, 1.632f},  {{0, 2, -1}, U'\uE052', 1.392f, 2.512f},
        {{0, 2, 3}, U'\uE050', 1.392f, 1.632f},  {{0, 2, 2}, U'\uE054', 2.276f, 1.632f},
        {{1, 4, 0}, U'\uE062', 0.048f, 0.0f},    {{1, 4, -2}, U'\uE063', 0.048f, 0.0f},
        {{2, 3, 1}, U'\uE05C', 1.024f, 0.024f},  {{2, 3, -3}, U'\uE05C', 0.024f, 1.024f},
        {{2, 3, -1}, U'\uE05D', 0.024f, 0.964f}, {{3, 0, 0}, U'\uE069', 0.0f, 0.0f},
        {{4, 5, 0}, U'\uE06D', 1.056f, 0.992f},  {{2, 0, 0}, U'\uE05C', 0.0f, 2.024f},
        {{2, 9, 0}, U'\uE05C', 2.024f, 0.0f},
    };
    for (const Case& c : cases) {
        const ClefGlyph g = clef_glyph(c.clef);
        EXPECT_EQ(g.code_point, std::optional<char32_t>{c.glyph}) << int{c.clef.kind} << " " << int{c.clef.octave_shift};
        const auto [above, below] = clef_extents(c.clef);
        EXPECT_NEAR(above, c.above, 1e-5f) << int{c.clef.kind} << " line " << int{c.clef.line};
        EXPECT_NEAR(below, c.below, 1e-5f) << int{c.clef.kind} << " line " << int{c.clef.line};
    }
    EXPECT_EQ(clef_glyph({2, 3, 1}).octave_digits, 8);
    EXPECT_EQ(clef_glyph({2, 3, 1}).mark, OctaveMark::above);
    EXPECT_EQ(clef_glyph({2, 3, -2}).octave_digits, 15);
    EXPECT_EQ(clef_glyph({2, 3, -2}).mark, OctaveMark::below);
    // An unknown kind has no glyph and takes no room.
    EXPECT_FALSE(clef_glyph({5, 2, 0}).code_point);
    EXPECT_EQ(clef_extents({5, 2, 0}), (std::pair{0.0f, 0.0f}));
}

TEST(ClefGlyphs, NumberText) {
    // Each decimal digit d becomes the character U+E080 + d, so 15 gives E081 and E085. Zero still
    // yields one digit, not an empty text.
    EXPECT_EQ(number_text(15), "\uE081\uE085");
    EXPECT_EQ(number_text(0), "\uE080");
    EXPECT_EQ(number_text(100), "\uE081\uE080\uE080");
    EXPECT_EQ(number_text(255), "\uE082\uE085\uE085");
}

}  // namespace
}  // namespace velmora::staff
