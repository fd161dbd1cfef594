#include <gtest/gtest.h>

#include "staff_fixture.hpp"
#include "velmora/staff/system_marks.hpp"

namespace velmora::staff {
namespace {

using score::BarlineSide;
using score::EndingType;
using score::ScoreEnding;

// Six measures: a start repeat at 1, first ending 2..3 closing with a repeat back (twice),
// second ending 4..5 left open, a forward repeat mark on the right of 5.
score::ScorePart repeated_part() {
    auto part = test::part_of(6, 1);
    part.measures[1].barlines.left_forward_repeat = true;
    part.measures[2].barlines.endings = {ScoreEnding{{1}, BarlineSide::Left, EndingType::Start}};
    part.measures[3].barlines.endings = {ScoreEnding{{1}, BarlineSide::Right, EndingType::Stop}};
    part.measures[3].barlines.right_backward_repeat = true;
    part.measures[3].barlines.right_repeat_times = 2;
    part.measures[4].barlines.endings = {ScoreEnding{{2}, BarlineSide::Left, EndingType::Start}};
    part.measures[5].barlines.endings = {ScoreEnding{{2}, BarlineSide::Right, EndingType::Discontinue}};
    part.measures[5].barlines.right_forward_repeat = true;
    part.measures[5].barlines.right_bar_style = 2;  // light-heavy: the painter's, not listed
    return part;
}

TEST(Endings, CollectedFromStartAndStopMarks) {
    const auto part = repeated_part();
    EXPECT_EQ(collect_endings(&part), (std::vector<Ending>{{"1", 2, 3}, {"2", 4, 5}}));
    EXPECT_TRUE(collect_endings(nullptr).empty());

    auto odd = test::part_of(4, 1);
    // A stop on the left barline ends the ending at the measure before; a stop without a start
    // makes an ending of its own measure; several numbers make one text.
    odd.measures[0].barlines.endings = {ScoreEnding{{1, 2}, BarlineSide::Left, EndingType::Start}};
    odd.measures[2].barlines.endings = {ScoreEnding{{1, 2}, BarlineSide::Left, EndingType::Stop}};
    odd.measures[3].barlines.endings = {ScoreEnding{{3}, BarlineSide::Right, EndingType::Stop}};
    EXPECT_EQ(collect_endings(&odd), (std::vector<Ending>{{"1,2", 0, 1}, {"3", 3, 3}}));
}

TEST(Endings, RunsAreSplitAtSystemBreaksAndRepeats) {
    const auto part = repeated_part();
    const std::uint64_t first[] = {0, 1, 2};
    const std::uint64_t second[] = {3, 4, 5};
    EXPECT_EQ(system_endings(&part, first), (std::vector<EndingRun>{{"1", 2, 2, 0, 1}}));
    EXPECT_EQ(system_endings(&part, second), (std::vector<EndingRun>{{"", 0, 0, 1, 0}, {"2", 1, 2, 0, 0}}));
    // Played twice in one system: a jump back ends the run.
    const std::uint64_t twice[] = {2, 3, 2, 3};
    EXPECT_EQ(system_endings(&part, twice), (std::vector<EndingRun>{{"1", 0, 1, 0, 0}, {"1", 2, 3, 0, 0}}));

    // Placed over two systems: the continuation has no text and no left hook.
    const float s = 8.5f;
    const StaffSystem systems[] = {test::system_of({0, 1, 2}, s), test::system_of({3, 4, 5}, s, 150.0f, 3)};
    const auto measures = test::timeline_of(part);
    const auto view = layout_view(test::input_of(measures), &part, systems, s, 1);
    ASSERT_EQ(view.endings.size(), 3u);
    const float y = systems[0].top_y + systems[0].first_staff_offset - 1.1f * s;
    const auto& a = systems[0].measures;
    const auto& b = systems[1].measures;
    EXPECT_EQ(view.endings[0], (EndingPlacement{"1", 0, a[2].left_x, a[2].right_x, y, 0, 1}));
    EXPECT_EQ(view.endings[1], (EndingPlacement{"", 1, b[0].left_x, b[0].right_x, y, 1, 0}));
    EXPECT_EQ(view.endings[2], (EndingPlacement{"2", 1, b[1].left_x, b[2].right_x, y, 0, 0}));
}

TEST(Barlines, RepeatsAndTheSecondRightMark) {
    auto part = repeated_part();
    const std::uint64_t all[] = {0, 1, 2, 3, 4, 5};
    EXPECT_EQ(system_barlines(&part, all),
              (std::vector<BarlineRecord>{{1, 0, 0, 0}, {3, 1, 1, 2}, {5, 2, 0, 0}}));
    // Both repeats on one measure: the start first, each with the end-repeat flag; the second
    // right mark wins over the end repeat on the right edge.
    part.measures[1].barlines.right_backward_repeat = true;
    part.measures[1].barlines.right_forward_repeat = true;
    const std::uint64_t one[] = {1};
    EXPECT_EQ(system_barlines(&part, one), (std::vector<BarlineRecord>{{0, 0, 1, 0}, {0, 2, 1, 0}}));
    EXPECT_TRUE(system_barlines(nullptr, all).empty());
}

TEST(Barlines, PlacedAtTheMeasureEdgesWithTheirAllowance) {
    const auto part = repeated_part();
    const float s = 8.5f;
    const StaffSystem system = test::system_of({0, 1, 2, 3, 4, 5}, s, 100.0f);
    const auto staves = staff_positions(system, 1, s);
    StaffPlacements out;
    const auto offsets = layout_system_marks(out, &part, system, 0, staves, 1, s);
    const float top = staves[0].top_y;
    const float bottom = top + 4 * s;
    const auto& m = system.measures;
    // The last measure's final barline is the painter's; only the repeats are listed.
    EXPECT_EQ(out.barlines, (std::vector<BarlinePlacement>{{m[1].left_x, top, bottom, 0, 0, 0},
                                                           {m[3].right_x, top, bottom, 1, 1, 2},
                                                           {m[5].right_x, top, bottom, 2, 0, 0}}));
    EXPECT_FLOAT_EQ(offsets[1], 24.0f) << "a start repeat pushes the music to 24 f";
    EXPECT_FLOAT_EQ(offsets[3], 10.0f);
    EXPECT_FLOAT_EQ(offsets[5], 10.0f);

    // The repeat allowance of 14 f moves the system's clef when the system starts with a repeat.
    const StaffSystem later = test::system_of({1, 2}, s);
    StaffPlacements shifted;
    layout_system_marks(shifted, &part, later, 1, staff_positions(later, 1, s), 1, s);
    ASSERT_EQ(shifted.system_prefixes.size(), 1u);
    ASSERT_EQ(shifted.system_prefixes[0].clefs.size(), 1u);
    EXPECT_FLOAT_EQ(shifted.system_prefixes[0].clefs[0].x, 44.0f + 14.0f + 6.0f);
}

}  // namespace
}  // namespace velmora::staff
