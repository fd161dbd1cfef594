#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "demo_study_fixture.hpp"
#include "staff_fixture.hpp"
#include "staff_view_frame.hpp"

// Triplets show their "3" bracket in the staff view: from the written score's tuplet marks (a
// 3/4 piece played in triplets on the straight grid, and one written on the 1/16T grid) and
// inferred from durations alone, placed over their notes, painted and named for readers.
namespace velmora::staff {
namespace {

using project::Grid;
using project::Hand;

// 3/4 at 960 per quarter, two bars: eighth triplets on every beat of bar 1 and on beat 3 of
// bar 2 (a quarter and two eighths before them), left-hand quarters.
project::Project triplet_waltz(Grid grid) {
    const project::Tempo tempos[] = {{0, 600'000}};
    const project::Meter meters[] = {{0, 3, 4}};
    project::Project p = project::Project::create("Triplet waltz");
    p.clock = project::ClockData::create(960, tempos, meters).value();
    p.end_tick = 2 * 2880;
    p.grid = grid;
    const std::uint8_t melody[] = {72, 74, 76, 77, 76, 74, 72, 71, 72};
    for (std::uint64_t k = 0; k < 9; ++k) p.add_note_at(k * 320, (k + 1) * 320, melody[k], Hand::Right, 90);
    p.add_note_at(2880, 3840, 79, Hand::Right, 90);
    p.add_note_at(3840, 4320, 77, Hand::Right, 90);
    p.add_note_at(4320, 4800, 76, Hand::Right, 90);
    for (std::uint64_t k = 0; k < 3; ++k) p.add_note_at(4800 + k * 320, 4800 + (k + 1) * 320, static_cast<std::uint8_t>(74 - 2 * k), Hand::Right, 90);
    for (std::uint64_t beat = 0; beat < 6; ++beat) p.add_note_at(beat * 960, (beat + 1) * 960, 48, Hand::Left, 70);
    p.normalize_notes();
    EXPECT_TRUE(p.validate().has_value());
    return p;
}

// Every placed bracket spans its group's heads and stems and stands above them and the staff,
// its lines and number painted where placed and its number listed as a label.
void expect_brackets_shown(test::StaffViewFrame& view, std::size_t expected) {
    const auto layout = view.layout();
    ASSERT_TRUE(layout);
    const auto& tuplets = layout->placements.tuplets;
    ASSERT_EQ(tuplets.size(), expected);
    const float s = layout->staff_space;
    const float f = s / reference_staff_space;
    const gui::Vec2 o = view.origin();
    const auto lines = view.shapes(gui::ShapeKind::line);
    const auto texts = view.shapes(gui::ShapeKind::text);
    std::size_t labels = 0;
    for (const gui::AccessNode& n : view.h.tree().nodes()) labels += n.role == gui::AccessRole::Label && n.label == "3";
    EXPECT_EQ(labels, expected) << "one label per number in view";

    for (const TupletPlacement& t : tuplets) {
        EXPECT_EQ(t.number, "3");
        EXPECT_EQ(t.bracket, 1);
        EXPECT_EQ(t.below, 0);
        // The notes under it: staff 1 starting between its ends.
        std::size_t under = 0;
        for (const PlacedNote& n : layout->placements.notes) {
            if (n.view_measure != t.view_measure || n.staff != 1 || n.head_x < t.left_x || n.head_x > t.right_x) continue;
            ++under;
            EXPECT_LT(t.y, n.head_y - 0.5f * s);
            EXPECT_LT(t.y, n.stem_end_y) << "clear of the stems";
            EXPECT_LE(t.left_x, n.head_x - 0.25f * s);
            EXPECT_GE(t.right_x, n.stem_x);
        }
        EXPECT_EQ(under, 3u) << "a bracket over three eighths";
        const gui::Vec2 from = o + gui::Vec2{t.left_x, t.y}, to = o + gui::Vec2{t.right_x, t.y};
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const gui::ClippedShape* c) {
            const auto& l = std::get<gui::LineShape>(c->shape);
            return std::abs(l.from.x - from.x) < 0.01f && std::abs(l.from.y - from.y) < 0.01f &&
                   std::abs(l.to.x - to.x) < 0.01f && std::abs(l.to.y - to.y) < 0.01f;
        })) << "bracket line at " << from.x << "," << from.y;
        const gui::Vec2 centre = o + gui::Vec2{(t.left_x + t.right_x) / 2.0f, t.y - f};
        EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const gui::ClippedShape* c) {
            return std::abs(c->bounds.center().x - centre.x) < 1.0f && std::abs(c->bounds.center().y - centre.y) < 1.5f &&
                   c->bounds.height() < 16.0f * f;
        })) << "number at " << centre.x << "," << centre.y;
    }
}

TEST(TupletBracketsView, PlayedTripletsInThreeFourShowTheirThrees) {
    const test::WrittenPiece piece(triplet_waltz(Grid::Sixteenth));
    test::StaffViewFrame view(piece.input());
    view.frame();
    view.frame();
    expect_brackets_shown(view, 4);
}

TEST(TupletBracketsView, TheSixteenthTripletGridShowsItsThrees) {
    const test::WrittenPiece piece(triplet_waltz(Grid::Triplet));
    test::StaffViewFrame view(piece.input());
    view.frame();
    view.frame();
    expect_brackets_shown(view, 4);
}

TEST(TupletBracketsView, DurationsAloneAreBracketedWhenNothingIsMarked) {
    // A score read without tuplet marks: three eighth triplets on beat 1, then a half note.
    using L = score::StaffLetter;
    auto part = test::part_of(1, 1);
    auto& m = part.measures[0];
    m.attributes.divisions = 960;
    m.attributes.beats = 3;
    for (std::uint32_t k = 0; k < 3; ++k) test::add_note(m, 320 * k, 320, L::E, 0, 5);
    test::add_note(m, 960, 1920, L::G, 0, 5);
    score::WrittenScore written;
    written.score.parts.push_back(part);
    const auto measures = test::timeline_of(part);
    StaffInput input = test::input_of(measures);
    input.score = &written;
    test::StaffViewFrame view(input);
    view.frame();
    view.frame();
    expect_brackets_shown(view, 1);
}

}  // namespace
}  // namespace velmora::staff
