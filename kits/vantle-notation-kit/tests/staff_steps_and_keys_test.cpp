/*
 * Checks the arithmetic that turns pitches, clefs, keys and meters into places on the staff. The
 * first tests call pure functions with tables of cases; the SystemMarks tests then run the whole
 * marks layout on a fixture part and system. There, clefs, keys and meters are compared from
 * measure to measure, the differences become glyph placements, and the returned offsets tell how
 * far each measure's content is pushed right.
 */
#include <gtest/gtest.h>

#include "staff_fixture.hpp"
#include "velmora/staff/system_marks.hpp"

namespace velmora::staff {
namespace {

using score::SpelledPitch;
using L = score::StaffLetter;

// The fields are kind, staff line counted from the bottom, and octave shift.
constexpr Clef g2{0, 2, 0};
constexpr Clef f4{1, 4, 0};
constexpr Clef c3{2, 3, 0};

TEST(VerticalStep, FollowsTheClefLineAndShift) {
    struct Case {
        SpelledPitch pitch;
        Clef clef;
        std::int32_t step;
    };
    const Case cases[] = {
        {{L::B, 0, 4}, g2, 0},
        {{L::D, 0, 3}, f4, 0},
        {{L::C, 0, 4}, c3, 0},
        {{L::C, 1, 4}, c3, 0},          // the alteration does not move the head
        {{L::F, 0, 5}, g2, 4},          // top line
        {{L::E, 0, 4}, g2, -4},         // bottom line
        {{L::C, 0, 4}, g2, -6},         // first ledger line below
        {{L::C, 0, 4}, {2, 4, 0}, 2},   // tenor clef: C4 on the fourth line
        {{L::B, 0, 4}, {0, 0, 0}, -2},  // line 0 reads as line 1
        {{L::B, 0, 4}, {0, 9, 0}, 6},   // lines above 5 read as 5
        {{L::B, 0, 3}, {0, 2, -1}, 0},  // an octave-lower G clef: B3 on the middle line
        {{L::B, 0, 4}, {3, 3, 0}, 0},   // percussion and other kinds share one base
        {{L::B, 0, 4}, {3, 2, 0}, -2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vertical_step(c.pitch, c.clef), c.step)
            << int(c.pitch.letter) << int{c.pitch.octave} << " clef " << int{c.clef.kind} << "/" << int{c.clef.line};
    }
}

TEST(CurrentClef, FallsBackToTheGClefOnLine2) {
    auto part = test::part_of(2);
    // Only measure 1 changes the lower staff, so the cases can tell whether the clef is taken from
    // the right measure.
    part.measures[1].attributes.clefs[1] = {score::ClefSign::C, 3, 1};
    struct Case {
        const score::ScorePart* part;
        std::uint64_t measure;
        std::uint8_t staff;
        Clef clef;
    };
    // Staves count from 1, and staff 0 is treated like the first. A missing clef, measure or part
    // gives the G clef, not an error.
    const Case cases[] = {
        {&part, 0, 1, g2},  {&part, 0, 0, g2},         {&part, 0, 2, f4}, {&part, 1, 2, {2, 3, 1}},
        {&part, 0, 3, g2},  // no clef for the staff
        {&part, 5, 2, g2},  // no such measure
        {nullptr, 0, 2, g2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(current_clef(c.part, c.measure, c.staff), c.clef) << c.measure << " " << int{c.staff};
    }
}

std::vector<SpelledPitch> pitches(std::initializer_list<std::pair<L, int>> list) {
    std::vector<SpelledPitch> out;
    // The alteration stays 0 even for sharps and flats: these lists give only the positions, and
    // the sign follows from the key.
    for (const auto& [letter, octave] : list) out.push_back({letter, 0, static_cast<std::int8_t>(octave)});
    return out;
}

TEST(KeySignature, StepsPerClefAndCancellingNaturals) {
    struct Case {
        std::int8_t fifths;
        std::uint8_t clef_kind;
        std::vector<SpelledPitch> steps;
    };
    // Each clef has its own octaves, chosen to keep the signs on the staff. Counts beyond seven
    // are cut to seven, and -128 must be too, although its negation does not fit into an int8_t.
    const Case cases[] = {
        {0, 0, {}},
        {2, 0, pitches({{L::F, 5}, {L::C, 5}})},
        {-3, 1, pitches({{L::B, 2}, {L::E, 3}, {L::A, 2}})},
        {-1, 2, pitches({{L::B, 3}})},
        {3, 3, pitches({{L::F, 5}, {L::C, 5}, {L::G, 5}})},
        {9, 0, pitches({{L::F, 5}, {L::C, 5}, {L::G, 5}, {L::D, 5}, {L::A, 4}, {L::E, 5}, {L::B, 4}})},
        {-128, 0, pitches({{L::B, 4}, {L::E, 5}, {L::A, 4}, {L::D, 5}, {L::G, 4}, {L::C, 5}, {L::F, 4}})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(key_signature_steps(c.fifths, c.clef_kind), c.steps) << int{c.fifths} << " " << int{c.clef_kind};
    }

    // Only signs that the new key no longer has are cancelled. From 2 sharps to 1 flat both go;
    // from 3 sharps to 1 the F stays and C and G go; from 2 flats to 3 nothing does.
    EXPECT_EQ(key_change_accidentals(2, -1, 0), pitches({{L::F, 5}, {L::C, 5}}));
    EXPECT_EQ(key_change_accidentals(3, 1, 1), pitches({{L::C, 3}, {L::G, 3}}));
    EXPECT_EQ(key_change_accidentals(-2, -3, 0), pitches({}));
    EXPECT_EQ(key_change_accidentals(-4, 0, 0), pitches({{L::B, 4}, {L::E, 5}, {L::A, 4}, {L::D, 5}}));
}

TEST(SystemMarks, KeyChangeInsideASystemWidensTheMeasureStart) {
    auto part = test::part_of(2);
    part.measures[0].attributes.key_fifths = 2;
    part.measures[1].attributes.key_fifths = -1;
    const float s = 8.5f;
    const StaffSystem system = test::system_of({0, 1}, s);
    const auto staves = staff_positions(system, 2, s);
    StaffPlacements out;
    const auto offsets = layout_system_marks(out, &part, system, 0, staves, 2, s);

    ASSERT_EQ(offsets.size(), 2u);
    // Two naturals and one flat make three signs of 1.1 spaces, followed by a gap of 0.8: 28.05 +
    // 6.8 = 34.85 px beyond the basic 10.
    EXPECT_FLOAT_EQ(offsets[1] - 10.0f, 3 * 1.1f * s + 0.8f * s);
    ASSERT_EQ(out.measure_changes.size(), 1u);
    const MeasureChange& change = out.measure_changes[0];
    EXPECT_EQ(change.view_measure, 1u);
    EXPECT_TRUE(change.clefs.empty());
    // Both staves: naturals on F and C, then the flat on B.
    ASSERT_EQ(change.cancelling_naturals.size(), 4u);
    ASSERT_EQ(change.key_signature.size(), 2u);
    const float top = staves[0].top_y;
    const float middle = top + 2 * s;
    const float x = system.measures[1].left_x + 6.0f;
    // Compares the positions as floats with tolerance; a sign of 0 is a natural and -1 a flat.
    auto expect_glyph = [](const GlyphPlacement& got, const GlyphPlacement& want) {
        EXPECT_FLOAT_EQ(got.x, want.x);
        EXPECT_FLOAT_EQ(got.y, want.y);
        EXPECT_EQ(got.sign, want.sign);
    };
    expect_glyph(change.cancelling_naturals[0], {x, top, 0});                          // F5, top line
    expect_glyph(change.cancelling_naturals[1], {x + 1.1f * s, middle - 0.5f * s, 0});  // C5
    expect_glyph(change.key_signature[0], {x + 2.2f * s, middle, -1});                  // B4
    // On the F clef the naturals sit two octaves lower: F3 on the fourth line.
    EXPECT_FLOAT_EQ(change.cancelling_naturals[2].y, staves[1].top_y + s);

    // The first system shows clefs, the two sharps and the time; the change shows no time.
    ASSERT_EQ(out.system_prefixes.size(), 1u);
    EXPECT_EQ(out.system_prefixes[0].clefs.size(), 2u);
    // Two sharps on each of the two staves.
    EXPECT_EQ(out.system_prefixes[0].key_signature.size(), 4u);
    EXPECT_EQ(out.system_prefixes[0].clefs[1], (ClefPlacement{staves[1].top_y, s, 50.0f, f4}));
    ASSERT_EQ(out.time_signatures.size(), 1u);
    // after the clef (3.25 s), two sharps, 0.8 s and the half width of one digit.
    const float centre = 50.0f + 3.25f * s + 2 * 1.1f * s + 0.8f * s + s;
    EXPECT_FLOAT_EQ(out.time_signatures[0].centre_x, centre);
    // Offsets count from the measure's left edge, hence the 44 taken off. After the centre come
    // the other half of the digit and a gap of 1.24 spaces.
    EXPECT_FLOAT_EQ(offsets[0], centre + s + 1.24f * s - 44.0f);
    ASSERT_EQ(out.braces.size(), 1u);
    // The brace stands 9 px left of the staves and spans from the top line of the first to the
    // bottom line of the last.
    EXPECT_EQ(out.braces[0], (BracePlacement{0, 44.0f - 9.0f, staves[0].top_y, staves[1].top_y + 4 * s}));
}

TEST(SystemMarks, TimeAndClefChangesAndLaterSystems) {
    auto part = test::part_of(4, 1);
    // Only measure 2 is in 3/4, so measure 3 changes back and needs both a time signature and its
    // new clef.
    part.measures[2].attributes.beats = 3;
    part.measures[3].attributes.clefs[0] = {score::ClefSign::F, 4, 0};
    const float s = 8.5f;

    // A later system starting at measure 1 shows no time: measure 0 had the same meter.
    const std::uint64_t later[] = {1, 2, 3};
    const auto marks = collect_notation_marks(&part, later, 1);
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(marks[0].time_shown, 0);
    EXPECT_EQ(marks[0].key_shown, 1);
    EXPECT_EQ(marks[0].cancel, 0);
    // The position counts within the given list, not in the score: measure 2 is entry 1.
    EXPECT_EQ(marks[1].position, 1u);
    EXPECT_EQ(marks[1].time_shown, 1);
    EXPECT_EQ(marks[1].clef.kind, clef_not_given);
    EXPECT_EQ(marks[2].clef, f4);
    EXPECT_EQ(marks[2].time_shown, 1) << "3/4 back to 4/4";

    const StaffSystem system = test::system_of({1, 2, 3}, s, 150.0f, 1);
    const auto staves = staff_positions(system, 1, s);
    StaffPlacements out;
    const auto offsets = layout_system_marks(out, &part, system, 4, staves, 1, s);
    EXPECT_TRUE(out.braces.empty()) << "one staff, no brace";
    ASSERT_EQ(out.time_signatures.size(), 2u);
    // A meter change alone still takes the 0.8 s gap of a change.
    EXPECT_EQ(out.time_signatures[0], (TimeSignaturePlacement{4, system.measures[1].left_x + 10.0f + 0.8f * s + s, 3, 4}));
    // The half digit on each side makes up the 2 * s: 17 + 10 + 6.8 + 10.54 = 44.34 px.
    EXPECT_FLOAT_EQ(offsets[1], 2 * s + 10.0f + 0.8f * s + 1.24f * s);
    // The meter change in measure 2 has neither clef nor key, so it leaves a time signature but no
    // MeasureChange.
    ASSERT_EQ(out.measure_changes.size(), 1u);
    EXPECT_EQ(out.measure_changes[0].view_measure, 3u);
    ASSERT_EQ(out.measure_changes[0].clefs.size(), 1u);
    // A clef inside a system is drawn at 0.78 of full size and takes up correspondingly less
    // width.
    const float clef_w = 0.78f * 3.25f * s;
    // The larger of two needs counts: the room for the clef alone, about 38.3 px, or for clef and
    // meter together, about 65.9 px, which wins here.
    EXPECT_FLOAT_EQ(offsets[2], std::max(10.0f + clef_w + 0.8f * s, 2 * s + 10.0f + clef_w + 0.8f * s + 1.24f * s));
    EXPECT_FLOAT_EQ(out.time_signatures[1].centre_x, system.measures[2].left_x + 10.0f + clef_w + 0.8f * s + s);
}

TEST(TimeSignatureDigits, MapsDigitsToTheMusicFont) {
    struct Case {
        const char* text;
        const char* glyphs;
    };
    // Digit d becomes U+E080 + d, written here as UTF-8 bytes: 4 is U+E084, or EE 82 84. Other
    // characters, such as the colon, pass through unchanged, and empty text stays empty.
    const Case cases[] = {
        {"4", "\xEE\x82\x84"},
        {"12", "\xEE\x82\x81\xEE\x82\x82"},
        {"8", "\xEE\x82\x88"},
        {"3", "\xEE\x82\x83"},
        {"16", "\xEE\x82\x81\xEE\x82\x86"},
        {"3:2", "\xEE\x82\x83:\xEE\x82\x82"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(time_signature_digits(c.text), c.glyphs) << c.text;
}

}  // namespace
}  // namespace velmora::staff
