/*
 * Checks the arithmetic that turns a pointer position into note times on the piano roll. Grid
 * steps come from a note value and a tempo, times and drag deltas are rounded to that grid and
 * then held inside bounds, and constrain_drag works those bounds out from the notes being moved.
 * The last test covers where a newly drawn note starts and ends. Seconds are the unit throughout,
 * and an absent grid, std::nullopt, means free movement within the bounds.
 */
#include "roll_fixture.hpp"
#include "velmora/piano_roll/snap.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace roll_test;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(Snap, LabelsAndSteps) {
    const auto labels = snap_labels({Snap::Off, Snap::Quarter, Snap::Eighth, Snap::Sixteenth, Snap::ThirtySecond,
                                     Snap::QuarterTriplet, Snap::EighthTriplet, Snap::SixteenthTriplet});
    const char* texts[] = {"Off", "1/4", "1/8", "1/16", "1/32", "1/4 triplet", "1/8 triplet", "1/16 triplet"};
    const char* keys[] = {"roll.off", "", "", "", "", "roll.qtrip", "roll.etrip", "roll.strip"};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(labels[i].text, texts[i]);
        EXPECT_EQ(labels[i].catalog_key, keys[i]);
    }
    // At 120 beats a minute a quarter lasts 0.5 s, so a sixteenth is 0.125 s. The next two tempos
    // are held to a range: 400 gives the sixteenth of 300 (0.05 s, not 0.0375 s), and 5 gives the
    // quarter of 20 (3 s, not 12 s).
    EXPECT_EQ(step_seconds(Snap::Sixteenth, 120.0), 0.125);
    EXPECT_DOUBLE_EQ(*step_seconds(Snap::Sixteenth, 400.0), 0.05);
    EXPECT_EQ(step_seconds(Snap::Quarter, 5.0), 3.0);
    EXPECT_DOUBLE_EQ(*step_seconds(Snap::EighthTriplet, 60.0), 1.0 / 3.0);
    EXPECT_FALSE(step_seconds(Snap::Off, 120.0).has_value());
}

TEST(Snap, SnapTimeAndDelta) {
    EXPECT_EQ(snap_time(0.0, 0.5, 1.26, 10.0), 1.5);
    EXPECT_EQ(snap_time(0.0, 0.5, -3.0, 10.0), 0.0);
    // The nearest grid point is 10.1, past the limit of 9.0, so the result is the limit itself
    // even though it lies off the grid.
    EXPECT_EQ(snap_time(0.1, 0.5, 9.9, 9.0), 9.0);

    const struct {
        double edge, raw, lo, hi, expected;
    } cases[] = {
        {1.2, 0.2, -10.0, 10.0, 0.3},    // target 1.4: index 3
        {1.2, 0.01, -10.0, 10.0, -0.2},  // index 2: against the pointer
        {1.2, 0.05, -10.0, 10.0, 0.3},   // 2.5 rounds away from zero
        {1.2, 0.2, -10.0, 0.25, -0.2},   // index 3 is out of reach
        {1.2, 0.2, 0.0, 0.25, 0.0},      // no grid point reachable
        {1.2, 5.0, -10.0, 10.0, 4.8},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(snap_delta(0.0, 0.5, c.edge, c.raw, c.lo, c.hi), c.expected, 1e-12) << c.raw;
    }
    // Exactly zero stays zero off the grid; no grid clamps.
    const SnapGrid grid{0.0, 0.5};
    // Rounding 1.2 to the grid would give -0.2, so without this rule a note lying off the grid
    // would jump before the pointer had moved.
    EXPECT_EQ(limit_delta(1.2, 0.0, -10.0, 10.0, grid), 0.0);
    EXPECT_EQ(limit_delta(1.2, 0.7, -10.0, 0.25, std::nullopt), 0.25);
    EXPECT_EQ(limit_delta(1.2, 0.7, -10.0, 10.0, std::nullopt), 0.7);
}

TEST(SnapDeathTest, ReversedBoundsStop) {
    EXPECT_DEATH(limit_delta(1.0, 0.5, 1.0, 0.0, std::nullopt), "clamp bounds are reversed or not a number");
    // With a grid the check sits in the snapping step, hence the different message for the same
    // reversed bounds.
    EXPECT_DEATH(limit_delta(1.0, 0.5, 1.0, 0.0, SnapGrid{0.0, 0.5}), "snap delta bounds are reversed or not a number");
    EXPECT_DEATH(snap_delta(0.0, 0.5, 1.0, 0.5, nan, 1.0), "snap delta bounds are reversed or not a number");
    EXPECT_DEATH(snap_time(0.0, 0.5, 1.0, -1.0), "snap limit is negative or not a number");
}

TEST(ConstrainDrag, GroupsRoomAndSlack) {
    const RollNoteIndex index = index_of(
        {{1, 0.3, 1.0, 21}, {2, 2.0, 3.0, 108}, {3, 4.0, 4.01, 60}, {4, 5.0, 9.0, 60}});
    const RollNotes notes = RollNotes::indexed(index);
    const RollSelection::IdSet pair{1, 2};
    const RollSelection::IdSet just_one{2};
    const RollSelection group = RollSelection::set(pair);
    const RollNoteView n1 = *index.find(1);
    const RollNoteView n2 = *index.find(2);
    const RollNoteView n3 = *index.find(3);

    DragLimits d = constrain_drag(notes, group, n2, DragRequest{false, false, 30, -1.0}, 10.0, std::nullopt);
    EXPECT_TRUE(d.group);
    // Note 2 has pitch 108, so it reaches 127 after 19 steps and stops the whole group.
    EXPECT_EQ(d.pitch_delta, 19);
    EXPECT_DOUBLE_EQ(d.time_delta, -0.3);  // the earliest note stops at 0 s
    d = constrain_drag(notes, group, n1, DragRequest{false, false, -30, 20.0}, 10.0, std::nullopt);
    // The limits come from the whole group, not the grabbed note: note 1 at pitch 21 can fall 21
    // steps, while note 2, ending at 3 s, leaves 7 s before the 10 s end.
    EXPECT_EQ(d.pitch_delta, -21);
    EXPECT_DOUBLE_EQ(d.time_delta, 7.0);

    // A one-id set or a set without the note is no group.
    EXPECT_FALSE(constrain_drag(notes, RollSelection::set(just_one), n2, {}, 10.0, std::nullopt).group);
    EXPECT_FALSE(constrain_drag(notes, group, n3, {}, 10.0, std::nullopt).group);

    // A 0.01 s note has no slack: its end cannot move left, its start cannot move right.
    EXPECT_EQ(constrain_drag(notes, {}, n3, DragRequest{true, true, 0, -0.5}, 10.0, std::nullopt).time_delta, 0.0);
    EXPECT_EQ(constrain_drag(notes, {}, n3, DragRequest{true, false, 0, 0.5}, 10.0, std::nullopt).time_delta, 0.0);
    // A group resize keeps every note at least 0.02 s long.
    d = constrain_drag(notes, group, n2, DragRequest{true, true, 0, -5.0}, 10.0, std::nullopt);
    EXPECT_TRUE(d.resize);
    EXPECT_TRUE(d.end_edge);
    // Note 1 is 0.7 s long and can lose 0.68 s; note 2 could lose 0.98 s, so the shorter note
    // decides.
    EXPECT_DOUBLE_EQ(d.time_delta, -0.68);
    // A snapped end edge.
    d = constrain_drag(notes, {}, n2, DragRequest{true, true, 0, 0.3}, 10.0, SnapGrid{0.0, 0.5});
    // The end at 3.0 is dragged to 3.3 and rounds to 3.5. The edge being moved is what lands on
    // the grid, not the note's start.
    EXPECT_DOUBLE_EQ(d.time_delta, 0.5);
    // A NaN end gives no room instead of NaN bounds.
    const RollNoteView broken{{}, 9, 1.0, nan, 60, 1};
    EXPECT_EQ(constrain_drag(notes, {}, broken, DragRequest{true, true, 0, 0.5}, 10.0, std::nullopt).time_delta, 0.0);
}

TEST(NewNoteExtent, GridCellOrDefaultLength) {
    using Extent = std::optional<std::pair<double, double>>;
    EXPECT_EQ(new_note_extent(2.0, std::nullopt, 10.0, 60.0), (Extent{{2.0, 2.45}}));
    EXPECT_EQ(new_note_extent(2.0, std::nullopt, 1.0, 60.0), (Extent{{2.0, 2.15}}));
    const auto near_end = new_note_extent(4.95, std::nullopt, 1.0, 5.0);
    ASSERT_TRUE(near_end.has_value());
    // The start is pulled back to 0.1 s before the end of the recording and the length is cut from
    // 0.15 s to 0.1 s to fit.
    EXPECT_DOUBLE_EQ(near_end->first, 4.9);
    EXPECT_DOUBLE_EQ(near_end->second, 5.0);
    EXPECT_EQ(new_note_extent(-1.0, std::nullopt, 1.0, 5.0), (Extent{{0.0, 0.15}}));

    const SnapGrid grid{0.0, 0.5};
    EXPECT_EQ(new_note_extent(1.2, grid, 10.0, 60.0), (Extent{{1.0, 1.5}}));
    // A time a hair below a grid line counts as on it, so rounding error cannot put the note one
    // cell too early.
    EXPECT_EQ(new_note_extent(1.4999999999, grid, 10.0, 60.0), (Extent{{1.5, 2.0}}));
    EXPECT_EQ(new_note_extent(4.99, grid, 10.0, 4.7), (Extent{{4.5, 4.7}}));
    EXPECT_EQ(new_note_extent(4.99, grid, 10.0, 4.51), (Extent{{4.0, 4.5}}));  // the last cell is too short
    EXPECT_FALSE(new_note_extent(1.0, grid, 10.0, 0.01).has_value());
}

}  // namespace
