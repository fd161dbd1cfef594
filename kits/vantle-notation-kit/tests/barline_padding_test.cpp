// The ink of every note stays clear of its measure's barlines: its heads on the left at least
// the room a whole note gets at the start of a measure (the 10 f content start less the head's
// half width), on the right at least the last column's 0.31 sp tail; its ledger lines do not
// meet the barlines. Heads that leave their column (the voices of a shared staff, the heads of
// a second) count with where they are drawn.
#include <algorithm>
#include <cstdio>
#include <cmath>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "staff_fixture.hpp"
#include "velmora/staff/placement.hpp"
#include "velmora/staff/spacing.hpp"
#include "velmora/staff/systems.hpp"

namespace velmora::staff {
namespace {

using L = score::StaffLetter;

// A measure of two staves between two measures holding a whole note on each staff.
using MeasureFill = std::function<void(score::ScoreMeasure&)>;

score::ScorePart padded_part(const MeasureFill& fill) {
    score::ScorePart part = test::part_of(3, 2);
    for (const std::size_t i : {std::size_t{0}, std::size_t{2}}) {
        test::add_note(part.measures[i], 0, 1920, L::C, 0, 5);
        test::add_note(part.measures[i], 0, 1920, L::C, 0, 3, 5, 2);
    }
    fill(part.measures[1]);
    return part;
}

struct Ink {
    float left, right;
    bool ledger = false;  // its ledger lines reach 1 sp to either side of the head
};

// What a placed note draws across: its head, the accidental before it and the dots after it.
Ink ink_of(const PlacedNote& n, float s) {
    const float half = (n.head_style.stem ? 0.59f : 0.844f) * s;
    float left = n.head_x - half;
    if (n.accidental_shown) {
        const float width = n.accidental == -1 ? 0.904f : n.accidental == 0 ? 0.672f : n.accidental == 1 ? 0.996f
                            : n.accidental < 0                                ? 1.644f
                                                                              : 0.988f;
        left -= (width + 0.23f + 1.85f * static_cast<float>(n.accidental_column)) * s;
    }
    const float dots = n.head_style.dots == 0 ? 0.0f : 0.68f + 0.55f * static_cast<float>(n.head_style.dots - 1);
    const float right = n.head_x + half + dots * s;
    return {left, right, std::abs(n.staff_step) >= 6};
}

struct PaddingCase {
    const char* name;
    MeasureFill fill;
};

void four_quarters(score::ScoreMeasure& m, L letter, std::int8_t octave, std::uint16_t voice, std::uint8_t staff) {
    for (std::uint32_t i = 0; i < 4; ++i) test::add_note(m, i * 480, 480, letter, 0, octave, voice, staff);
}

const PaddingCase kPaddingCases[] = {
    {"one voice", [](score::ScoreMeasure& m) { four_quarters(m, L::B, 4, 1, 1); }},
    {"lower voice of a shared staff starts the measure",
     [](score::ScoreMeasure& m) {
         test::add_note(m, 0, 1920, L::C, 0, 5, 1);
         test::add_note(m, 0, 1920, L::E, 0, 5, 1);
         four_quarters(m, L::G, 4, 2, 1);
     }},
    {"upper voice of a shared staff ends the measure",
     [](score::ScoreMeasure& m) {
         four_quarters(m, L::E, 5, 1, 1);
         test::add_note(m, 0, 1920, L::C, 0, 4, 2);
     }},
    {"stem-down second at the start",
     [](score::ScoreMeasure& m) {
         test::add_note(m, 0, 480, L::C, 0, 5);
         test::add_note(m, 0, 480, L::D, 0, 5);
         test::add_note(m, 480, 1440, L::B, 0, 4);
     }},
    {"stem-up second at the end",
     [](score::ScoreMeasure& m) {
         test::add_note(m, 0, 1440, L::A, 0, 4);
         test::add_note(m, 1440, 480, L::F, 0, 4);
         test::add_note(m, 1440, 480, L::G, 0, 4);
     }},
    {"ledger lines at both ends",
     [](score::ScoreMeasure& m) {
         test::add_note(m, 0, 480, L::A, 0, 5);
         test::add_note(m, 480, 960, L::B, 0, 4);
         test::add_note(m, 1440, 480, L::C, 0, 4);
     }},
    {"lower voice's sharp second on the lower staff",
     [](score::ScoreMeasure& m) {
         test::add_note(m, 0, 1920, L::C, 0, 4, 5, 2);
         test::add_note(m, 0, 480, L::G, 1, 2, 6, 2);
         test::add_note(m, 0, 480, L::A, 0, 2, 6, 2);
         test::add_note(m, 480, 1440, L::C, 0, 3, 6, 2);
     }},
};

// The least room between the ink of the middle measure's notes and its two barlines.
struct Clearance {
    float left = INFINITY;
    float right = INFINITY;
    float ledger_left = INFINITY;
    float ledger_right = INFINITY;
    void add(const PlacedNote& n, const PlacedMeasure& m, float s) {
        const Ink ink = ink_of(n, s);
        left = std::min(left, ink.left - m.left_x);
        right = std::min(right, m.right_x - ink.right);
        if (ink.ledger) {
            ledger_left = std::min(ledger_left, n.head_x - s - m.left_x);
            ledger_right = std::min(ledger_right, m.right_x - (n.head_x + s));
        }
    }
};

void expect_clear(const Clearance& got, const char* name, const char* how, float s) {
    const float f = s / 8.5f;
    std::printf("%-48s %-12s sp %4.1f: %5.2f sp from the left barline, %5.2f sp from the right\n", name, how,
                static_cast<double>(s), static_cast<double>(got.left / s), static_cast<double>(got.right / s));
    EXPECT_GE(got.left, 10.0f * f - 0.844f * s - 1e-3f) << name << ", " << how << ", sp " << s;
    EXPECT_GE(got.right, 0.31f * s - 1e-3f) << name << ", " << how << ", sp " << s;
    // The barline is a line 1 px wide on the measure's edge.
    EXPECT_GT(got.ledger_left, 0.5f) << name << ", " << how << ", sp " << s;
    EXPECT_GT(got.ledger_right, 0.5f) << name << ", " << how << ", sp " << s;
}

TEST(BarlinePadding, InsideALine) {
    for (const PaddingCase& c : kPaddingCases) {
        const score::ScorePart part = padded_part(c.fill);
        const std::vector<score::TimelineMeasure> timeline = test::timeline_of(part);
        const StaffInput input = test::input_of(timeline);
        for (const float s : {8.5f, 20.4f}) {
            const auto systems = layout_systems(input, &part, 1100.0f, s);
            ASSERT_EQ(systems.size(), 1u) << "the three measures share the line";
            const PlacedMeasure& middle = systems[0].measures.at(1);
            Clearance got;
            // Held by name: a range over a temporary's member dangles.
            const StaffPlacements view = layout_view(input, &part, systems, s, 2);
            for (const PlacedNote& n : view.notes)
                if (n.view_measure == 1) got.add(n, middle, s);
            expect_clear(got, c.name, "in a line", s);
        }
    }
}

TEST(BarlinePadding, AtTheNaturalWidth) {
    // The measure given just the room its columns ask for after the 10 f content start: the
    // closest its notes come to either barline.
    for (const PaddingCase& c : kPaddingCases) {
        score::ScoreMeasure measure = test::part_of(1, 2).measures[0];
        c.fill(measure);
        for (const float s : {8.5f, 20.4f}) {
            const float content = 10.0f * s / 8.5f;
            const AccidentalDisplay accidentals = measure_accidentals(measure);
            const OnsetColumns columns = measure_onsets(measure, accidentals, s);
            const StaffSystem system = test::system_of({0}, s, content + columns.leading + columns.width);
            const PlacedMeasure& m = system.measures[0];
            const auto staves = staff_positions(system, 2, s);
            const MeasureSpacing spacing = MeasureSpacing::fit(columns, m.left_x, m.right_x, content, 1920.0f);
            Clearance got;
            for (const PlacedNote& n : place_notes(measure, m, system, 0, staves, spacing, accidentals)) got.add(n, m, s);
            expect_clear(got, c.name, "natural", s);
        }
    }
}

TEST(BarlinePadding, HeadReachesNameTheHeadsThatReachFurther) {
    score::ScoreMeasure m = test::part_of(1, 1).measures[0];
    test::add_note(m, 0, 480, L::C, 0, 5);    // id 1: displaced, stem down: to the left
    test::add_note(m, 0, 480, L::D, 0, 5);    // id 2: on its column
    test::add_note(m, 480, 480, L::F, 0, 4);  // id 3: displaced, stem up: to the right
    test::add_note(m, 480, 480, L::G, 0, 4);  // id 4
    test::add_note(m, 960, 480, L::C, 0, 6);  // id 5: ledger lines above the staff
    EXPECT_EQ(head_reaches(m), (std::vector<HeadReach>{{1, -1.18f}, {3, 1.18f}}));

    score::ScoreMeasure voices = test::part_of(1, 1).measures[0];
    test::add_note(voices, 0, 480, L::A, 0, 4, 2);  // the lower voice moves left
    test::add_note(voices, 0, 480, L::E, 0, 5, 1);  // the upper voice right
    EXPECT_EQ(head_reaches(voices), (std::vector<HeadReach>{{1, -0.45f}, {2, 0.45f}}));
}

// The columns from the head widths alone (a head on its column), without the room a moved head
// takes: a head of a second at the start or the end of a measure is drawn over the barline,
// and the lower voice's head at the start stands against it.
TEST(BarlinePadding, MovedHeadsNeedTheirRoomAtTheEdges) {
    struct EdgeCase {
        std::size_t padding_case;  // into kPaddingCases
        bool at_start;
        float least;  // px the head widths alone leave at most between the head and the barline
    };
    const float s = 8.5f;
    for (const EdgeCase c : {EdgeCase{3, true, 0.0f}, EdgeCase{4, false, 0.0f}, EdgeCase{1, true, 1.5f}}) {
        const PaddingCase& p = kPaddingCases[c.padding_case];
        score::ScoreMeasure measure = test::part_of(1, 2).measures[0];
        p.fill(measure);
        const float content = 10.0f;
        const AccidentalDisplay accidentals = measure_accidentals(measure);
        const OnsetColumns columns = measure_onsets(measure, accidentals, s);
        // No accidentals or dots at these edges: a head's half width, 0.59 sp, is what the
        // column keeps (nothing before a whole note's 0.844; at the end max(0.59 + 0.31, 1.15)).
        OnsetColumns widths_alone = columns;
        if (c.at_start) widths_alone.leading = 0.0f;
        else widths_alone.width = columns.points.back().second + 1.15f * s;
        for (const OnsetColumns* used : {static_cast<const OnsetColumns*>(&widths_alone), &columns}) {
            const StaffSystem system = test::system_of({0}, s, content + used->leading + used->width);
            const PlacedMeasure& m = system.measures[0];
            const auto staves = staff_positions(system, 2, s);
            const MeasureSpacing spacing = MeasureSpacing::fit(*used, m.left_x, m.right_x, content, 1920.0f);
            Clearance got;
            for (const PlacedNote& n : place_notes(measure, m, system, 0, staves, spacing, accidentals)) got.add(n, m, s);
            const float gap = c.at_start ? got.left : got.right;
            if (used == &widths_alone) {
                EXPECT_LT(gap, c.least) << p.name << ": the head widths alone";
            } else {
                expect_clear(got, p.name, "with room", s);
            }
        }
    }
}

}  // namespace
}  // namespace velmora::staff

