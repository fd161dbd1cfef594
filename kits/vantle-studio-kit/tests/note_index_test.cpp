/*
 * Tests the note index and the queries that read it. Notes are appended in slots, each run of 64
 * slots shares a bucket with summary bounds, and a window walk uses those bounds to pass over
 * whole buckets. Most queries take a RollNotes, which wraps either an index or a plain list, and
 * several tests try both. The later tests cover the folds, neighbour lookups, menu facts and
 * selection rules that build on these reads.
 */
#include "roll_fixture.hpp"
#include "velmora/piano_roll/hit_test.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace roll_test;
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Ids are slot + 1 and each note lasts half a second from its slot number, so slot 10 is id 11 at
// 10 to 10.5 s. The expected ids and counts below rely on this.
std::vector<TestNote> run_of(std::size_t count) {
    std::vector<TestNote> notes;
    for (std::size_t i = 0; i < count; ++i) {
        notes.push_back({i + 1, static_cast<double>(i), static_cast<double>(i) + 0.5, 60});
    }
    return notes;
}

TEST(RollNoteIndex, BucketsOpenEverySixtyFourSlots) {
    RollNoteIndex index = index_of(run_of(63));
    ASSERT_EQ(index.buckets().size(), 1u);
    // The batch holds the segments, id, start, end, pitch and velocity. Its bounds lie outside
    // those of the 63 notes before it, so a bucket that failed to widen would show.
    index.extend(NoteBatch{{}, 900, 100.0, 101.0, 20, 1});  // slot 63 widens the first bucket
    ASSERT_EQ(index.buckets().size(), 1u);
    EXPECT_EQ(index.buckets()[0].latest_end, 101.0);
    EXPECT_EQ(index.buckets()[0].lowest_pitch, 20);
    index.extend(NoteBatch{{}, 901, -5.0, nan, 90, 1});  // slot 64 opens the second one
    ASSERT_EQ(index.buckets().size(), 2u);
    // Starts need not be in order across slots: a note at -5 s goes to the newest bucket and
    // leaves the bounds of the first one alone.
    EXPECT_EQ(index.buckets()[1].earliest_start, -5.0);
    EXPECT_EQ(index.buckets()[0].earliest_start, 0.0);
    EXPECT_EQ(index.latest_end(), 101.0);  // a NaN end leaves the latest end alone
    index.extend(NoteBatch{{}, 902, 3.0, 4.0, 91, 1});
    EXPECT_EQ(index.buckets()[1].latest_end, 4.0);  // NaN-ignoring maximum
}

TEST(RollNoteIndex, EmptyAndRepeatedIds) {
    const RollNoteIndex empty;
    EXPECT_FALSE(empty.find(0).has_value());
    EXPECT_EQ(empty.latest_end(), 0.0);
    // The largest n makes 3·n exceed 64 bits; an empty index must still answer false, even for a
    // window that covers everything.
    for (const std::uint64_t n : {std::uint64_t{0}, std::uint64_t{1}, std::numeric_limits<std::uint64_t>::max()}) {
        EXPECT_FALSE(query_window(RollNotes::indexed(empty), RollWindow{-inf, inf, 0, 127}, n));
    }

    const RollNoteIndex index = index_of({{7, 1.0, 2.0, 60}, {8, 3.0, 4.0, 61}, {7, 5.0, 6.0, 62}});
    // With a repeated id the earliest slot wins, here the note at 1.0 s and not the one at 5.0 s.
    // The list lookup below follows the same rule.
    const auto first = index.find(7);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->start, 1.0);
    EXPECT_FALSE(index.find(9).has_value());
    const auto list = views_of({{7, 1.0, 2.0, 60}, {7, 5.0, 6.0, 62}});
    EXPECT_EQ(find_with_pending(RollNotes::list(list), 7)->pitch, 60);
}

TEST(RollNoteIndex, SegmentsTravelWithTheirNote) {
    RollNoteIndex index;
    const RollSegment a[2] = {{{1}}, {{2}}};
    const RollSegment b[1] = {{{3}}};
    index.extend(NoteBatch{a, 1, 0.0, 1.0, 60, 1});
    // A note without segments between two that have them: it must come back empty, and note 3 must
    // still find its own segment after the two of note 1.
    index.extend(NoteBatch{{}, 2, 0.0, 1.0, 60, 1});
    index.extend(NoteBatch{b, 3, 0.0, 1.0, 60, 1});
    EXPECT_EQ(index.find(1)->segments.size(), 2u);
    EXPECT_EQ(index.find(1)->segments[1].bytes[0], 2);
    EXPECT_TRUE(index.find(2)->segments.empty());
    EXPECT_EQ(index.find(3)->segments[0].bytes[0], 3);
}

TEST(WindowWalk, SkipsBucketsAndResumesInsideOne) {
    // Slots 0..63 at 0..63 s, slot 64 at 100 s: a window near 100 s meets only bucket 2.
    std::vector<TestNote> notes = run_of(64);
    notes.push_back({65, 100.0, 101.0, 60});
    const RollNoteIndex index = index_of(notes);
    ASSERT_EQ(index.buckets().size(), 2u);
    WindowWalk walk = RollNotes::indexed(index).in_window(RollWindow{99.0, 102.0, 0, 127});
    EXPECT_EQ(walk.next()->id, 65u);
    EXPECT_FALSE(walk.next().has_value());
    // The first bucket ends at 63.5 s, before the window, so none of its 64 notes is looked at.
    EXPECT_EQ(walk.visited(), 1u);
    EXPECT_EQ(walk.buckets_entered(), 1u);

    // A meeting bucket still holds notes outside the window; a resumed walk continues in it.
    WindowWalk resumed = RollNotes::indexed(index).in_window(RollWindow{10.2, 12.2, 0, 127});
    EXPECT_EQ(resumed.next()->id, 11u);  // 10..10.5
    // Slots 0 to 10 are examined before the first match. The next calls go on from slot 11, so ids
    // 12 and 13 follow without a second entry into the bucket.
    EXPECT_EQ(resumed.visited(), 11u);
    EXPECT_EQ(resumed.next()->id, 12u);
    EXPECT_EQ(resumed.next()->id, 13u);
    EXPECT_FALSE(resumed.next().has_value());
    EXPECT_EQ(resumed.buckets_entered(), 1u);
}

TEST(WindowWalk, InsideTestAndNaN) {
    // Notes 1 and 2 qualify by touching the window borders. Comparisons with NaN are false, which
    // keeps out 3 and 4; 5 starts just after the end, and 6 is one pitch too low.
    const auto views = views_of({{1, 0.0, 1.0, 60}, {2, 1.0, 2.0, 61}, {3, nan, 2.0, 60}, {4, 0.5, nan, 60},
                                 {5, 2.0000001, 3.0, 60}, {6, 0.0, 2.0, 59}});
    for (const RollNotes notes : {RollNotes::list(views)}) {
        std::vector<NoteId> seen;
        WindowWalk walk = notes.in_window(RollWindow{1.0, 2.0, 60, 61});
        while (const auto n = walk.next()) {
            seen.push_back(n->id);
        }
        EXPECT_EQ(seen, (std::vector<NoteId>{1, 2}));
    }
}

TEST(QueryWindow, DensityAgainstThreeN) {
    const auto views = views_of(run_of(6));
    const RollNoteIndex index = index_of(run_of(6));
    const RollWindow one{0.0, 0.2, 0, 127};   // holds note 1 only
    const RollWindow all{-inf, inf, 0, 127};  // holds 6 notes
    EXPECT_TRUE(query_window(RollNotes::list(views), one, 0));
    EXPECT_TRUE(query_window(RollNotes::indexed(index), one, 0));
    // The test is strictly greater: 6 notes against 3·2 = 6 is not dense, while 6 against 3·1 = 3
    // is.
    EXPECT_FALSE(query_window(RollNotes::list(views), all, 2));  // exactly 3·n
    EXPECT_TRUE(query_window(RollNotes::list(views), all, 1));
    EXPECT_FALSE(query_window(RollNotes::list(views), RollWindow{100.0, 200.0, 0, 127}, 0));

    // By bucket for an index: 200 notes in 4 buckets, n = 30 skips one meeting bucket.
    const RollNoteIndex big = index_of(run_of(200));
    // The window from 60 to 70 s holds just 11 notes, far below 90, yet it meets two buckets and
    // so counts as dense. The one from 10 to 20 s meets a single bucket and does not. An index
    // thus answers more coarsely than a list.
    EXPECT_TRUE(query_window(RollNotes::indexed(big), RollWindow{60.0, 70.0, 0, 127}, 30));
    EXPECT_FALSE(query_window(RollNotes::indexed(big), RollWindow{10.0, 20.0, 0, 127}, 30));
    EXPECT_FALSE(query_window(RollNotes::indexed(big), all, 67));  // 201 > 200 slots
}

TEST(NoteFolds, SpansBoxesAndLookups) {
    const RollNoteIndex index =
        index_of({{1, 0.0, 1.0, 60, 0}, {2, 1.0, 2.0, 64, 200}, {3, 2.0, 3.0, 60, 50}, {4, 0.5, 0.8, 60, 90}});
    const RollNotes notes = RollNotes::indexed(index);
    using Pair = std::pair<std::uint8_t, std::uint8_t>;
    // The inverted start value {255, 0} lets the first note found set both ends. When the window
    // holds no note, the start value comes back unchanged, as the next line shows.
    EXPECT_EQ(pitch_span(notes, RollWindow{0.0, 3.0, 0, 127}, {255, 0}), (Pair{60, 64}));
    EXPECT_EQ(pitch_span(notes, RollWindow{50.0, 60.0, 0, 127}, {70, 71}), (Pair{70, 71}));

    // Id 99 belongs to no note and is passed over, so the box comes from notes 1 and 2 alone.
    const RollSelection::IdSet ids{1, 2, 99};
    const NoteBox box = selection_box(notes, RollSelection::set(ids), NoteBox{inf, -inf, 255, 0});
    EXPECT_EQ(box.start, 0.0);
    EXPECT_EQ(box.end, 2.0);
    EXPECT_EQ(box.lowest, 60);
    EXPECT_EQ(box.highest, 64);
    const RollSelection::IdSet stale{99};
    const NoteBox unchanged = selection_box(notes, RollSelection::set(stale), NoteBox{5.0, 6.0, 10, 20});
    EXPECT_EQ(unchanged.start, 5.0);
    EXPECT_EQ(unchanged.highest, 20);

    // Velocity 0 reads as 1, 200 as 127.
    EXPECT_EQ(velocity_range(RollSelection::set(ids), notes), (Pair{1, 127}));
    EXPECT_EQ(velocity_range(RollSelection::one(3), notes), (Pair{50, 50}));
    // Ids that match no note give no range at all instead of a made-up default.
    EXPECT_FALSE(velocity_range(RollSelection::set(stale), notes).has_value());
    EXPECT_FALSE(velocity_range(RollSelection{}, notes).has_value());

    const RollNoteView first = *index.find(1);
    EXPECT_TRUE(has_successor(notes, first));               // note 3 starts at 2 s on 60
    EXPECT_FALSE(has_successor(notes, *index.find(3)));     // nothing after it
    EXPECT_FALSE(has_successor(notes, *index.find(2)));     // alone on 64
    const RollSelection::IdSet group{1, 3};
    // An interloper is a note on the same pitch inside the time range that is not in the group.
    // Adding note 4 to the group below removes the only one.
    EXPECT_TRUE(has_interloper(notes, group, 60, 0.0, 3.0));  // note 4 starts at 0.5 s
    const RollSelection::IdSet with_four{1, 3, 4};
    EXPECT_FALSE(has_interloper(notes, with_four, 60, 0.0, 3.0));
    // Note 4 starts at 0.5 s, before note 1 ends at 1.0, so the search passes it and finds note 3.
    EXPECT_EQ(first_after_end(notes, RollWindow{0.0, 10.0, 60, 60}, first)->id, 3u);
}

TEST(NoteMenuFacts, SuccessorAndMergeableGroups) {
    const RollNoteIndex index = index_of(
        {{1, 0.0, 1.0, 60}, {2, 1.0, 2.0, 60}, {3, 3.0, 4.0, 60}, {4, 1.5, 1.8, 62}, {5, 5.0, 6.0, 60}});
    const RollNotes notes = RollNotes::indexed(index);
    const RollNoteView one = *index.find(1);
    const RollSelection::IdSet adjacent{1, 2};
    const RollSelection::IdSet gap{1, 3};       // note 2 starts inside 0..4 s
    const RollSelection::IdSet mixed{1, 2, 4};  // note 4 is on 62
    const RollSelection::IdSet alone{1};
    // A group can merge when it has at least two ids, all on one pitch, with no other note of that
    // pitch in between. Notes 1 and 2 meet exactly at 1.0 s and qualify.
    const struct {
        const char* what;
        RollSelection selection;
        bool selected, mergeable;
    } cases[] = {
        {"adjacent pair", RollSelection::set(adjacent), true, true},
        {"interloper inside", RollSelection::set(gap), true, false},
        {"mixed pitches", RollSelection::set(mixed), true, false},
        {"one id", RollSelection::set(alone), true, false},
        {"single selection", RollSelection::one(1), true, false},
        {"not selected", RollSelection::one(3), false, false},
    };
    for (const auto& c : cases) {
        const NoteMenuFacts f = note_menu_facts(notes, c.selection, one);
        EXPECT_EQ(f.selected, c.selected) << c.what;
        EXPECT_EQ(f.group_mergeable, c.mergeable) << c.what;
        // The successor depends on the note and not on the selection, so it is true in every case.
        EXPECT_TRUE(f.has_successor) << c.what;
    }
    EXPECT_FALSE(note_menu_facts(notes, {}, *index.find(5)).has_successor);
}

TEST(RollSelection, MembershipGroupsAndSingles) {
    const RollSelection::IdSet one_id{5};
    const RollSelection::IdSet two{5, 6};
    EXPECT_FALSE(RollSelection{}.contains(0));
    EXPECT_TRUE(RollSelection::one(5).contains(5));
    EXPECT_FALSE(RollSelection::one(5).contains(6));
    // Compares addresses: group_of hands back the caller's own set. It does so only for a member
    // of a set with two or more ids; the cases below give null for an outsider and for a lone id.
    EXPECT_EQ(RollSelection::set(two).group_of(5), &two);
    EXPECT_EQ(RollSelection::set(two).group_of(7), nullptr);
    EXPECT_EQ(RollSelection::set(one_id).group_of(5), nullptr);
    EXPECT_EQ(RollSelection::one(5).single_selected(), 5u);
    // A set with one id behaves like a single selection, so callers need not tell the two forms
    // apart.
    EXPECT_EQ(RollSelection::set(one_id).single_selected(), 5u);
    EXPECT_FALSE(RollSelection::set(two).single_selected().has_value());
}

}  // namespace
