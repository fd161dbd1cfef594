/*
 * Pins down which events a cursor walk delivers, at which offsets, and how the cursor stands
 * afterwards. Most tests build a small timeline, set the cursor by hand where a special state is
 * needed, and compare the full ordered list of deliveries. The rest cover exact mode, the error
 * codes and the two invariants that stop the program. Consecutive blocks reuse one cursor, since
 * it carries all progress from block to block.
 */
#include "velmora/rhythm/cursor_walk.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <vector>

namespace velmora::rhythm {
namespace {

struct Command {
    int id = 0;
    bool operator==(const Command&) const = default;
};

using Timeline = FrameTimeline<Command>;
using Event = TimelineEvent<Command>;

struct Delivered {
    int id;
    std::uint32_t offset;
    bool operator==(const Delivered&) const = default;
};

// `events` is filled only when the walk succeeds; after a failure it stays empty.
struct WalkOutcome {
    std::expected<std::uint32_t, WalkError> result;
    std::vector<Delivered> events;
};

// Walks the caller's cursor directly, so a failure may leave it partly advanced. The buffer is as
// long as the capacity, so the walk's check for a short buffer cannot trigger here.
WalkOutcome walk(const Timeline& timeline, TimelineCursor& cursor, std::uint32_t block, std::uint32_t limit = 8,
                 bool exact = false, std::uint32_t capacity = 256) {
    std::vector<BlockEvent<Command>> buffer(capacity);
    WalkOutcome out{CursorWalk::emit(timeline, cursor, block, limit, exact, capacity,
                                     buffer),
                    {}};
    if (out.result)
        for (std::uint32_t i = 0; i < *out.result; ++i) out.events.push_back({buffer[i].payload.id, buffer[i].offset_frames});
    return out;
}

// Two events share frame 100 to show that list order is kept for equal times. The later list uses
// other ids, so a result shows which list was walked, and the length of 400 puts the first cycle
// end inside the second 256-frame block.
Timeline looping_timeline() {
    Timeline t;
    t.first_cycle_events = {Event{{1}, 0}, Event{{2}, 100}, Event{{3}, 100}};
    t.later_cycle_events = {Event{{11}, 0}, Event{{12}, 50}};
    t.cycle_length_frames = 400;
    t.repeat = true;
    return t;
}

TEST(CursorWalk, DeliversFirstCycleEventsAtTheirOffsets) {
    const Timeline t = looping_timeline();
    TimelineCursor cursor;
    const WalkOutcome out = walk(t, cursor, 256);
    ASSERT_TRUE(out.result);
    EXPECT_EQ(out.events, (std::vector<Delivered>{{1, 0}, {2, 100}, {3, 100}}));
    // After frame 100 the next stop would be the cycle end at 400, but the step is cut to the 156
    // frames left in the block.
    EXPECT_EQ(cursor.position, 256u);
    EXPECT_EQ(cursor.total, 256u);
    EXPECT_EQ(cursor.state, cursor_first_cycle);
}

TEST(CursorWalk, WrapsIntoTheLaterCycleList) {
    const Timeline t = looping_timeline();
    TimelineCursor cursor;
    ASSERT_TRUE(walk(t, cursor, 256).result);
    const WalkOutcome out = walk(t, cursor, 256);
    ASSERT_TRUE(out.result);
    // The cycle ends at frame 400, offset 144; the later list starts there from position 0.
    EXPECT_EQ(out.events, (std::vector<Delivered>{{11, 144}, {12, 194}}));
    EXPECT_EQ(cursor.state, cursor_later_cycle);
    // Of the second block, 144 frames finish the first cycle and 112 belong to the new one.
    // `position` restarts with the cycle while `total` runs on.
    EXPECT_EQ(cursor.position, 112u);
    EXPECT_EQ(cursor.cycle_count, 1u);
    EXPECT_EQ(cursor.total, 512u);
}

// Both passes start from the same cursor, so any difference would come from the output buffer
// alone. The ten blocks cross six cycle ends, from frame 400 to frame 2400.
TEST(CursorWalk, CountingPassMatchesTheDeliveringPass) {
    const Timeline t = looping_timeline();
    TimelineCursor base;
    for (int block = 0; block < 10; ++block) {
        TimelineCursor counted = base;
        TimelineCursor delivered = base;
        const auto count = CursorWalk::emit(t, counted, 256, 8, false, 256);
        const WalkOutcome out = walk(t, delivered, 256);
        ASSERT_TRUE(count && out.result);
        EXPECT_EQ(*count, *out.result);
        EXPECT_EQ(counted.position, delivered.position);
        EXPECT_EQ(counted.cycle_count, delivered.cycle_count);
        base = delivered;
    }
    EXPECT_EQ(base.total, 2560u);
}

TEST(CursorWalk, ManyShortCyclesInOneBlock) {
    Timeline t;
    t.first_cycle_events = {Event{{1}, 0}};
    t.later_cycle_events = {Event{{2}, 0}};
    t.cycle_length_frames = 100;
    t.repeat = true;
    TimelineCursor cursor;
    // A limit of 2 is just enough: the check up front computes (0 + 256) / 100 = 2. The first
    // cycle does not count as started, and the last 56 frames stay in the third.
    const WalkOutcome out = walk(t, cursor, 256, 2);
    ASSERT_TRUE(out.result);
    EXPECT_EQ(out.events, (std::vector<Delivered>{{1, 0}, {2, 100}, {2, 200}}));
    EXPECT_EQ(cursor.cycle_count, 2u);
    EXPECT_EQ(cursor.position, 56u);
}

// A finished cursor leaves the loop at once, yet the block is still added: 1000 + 256 = 1256.
TEST(CursorWalk, FinishedCursorOnlyCountsFrames) {
    const Timeline t = looping_timeline();
    TimelineCursor cursor;
    cursor.state = cursor_finished;
    cursor.total = 1000;
    const WalkOutcome out = walk(t, cursor, 256);
    ASSERT_TRUE(out.result);
    EXPECT_EQ(*out.result, 0u);
    EXPECT_EQ(cursor.total, 1256u);
}

TEST(CursorWalk, WithoutRepeatTheWalkEndsAtTheCycleEnd) {
    Timeline t = looping_timeline();
    t.repeat = false;
    t.first_edge_events = {Command{90}};  // edge lists only follow a repeating cycle
    TimelineCursor cursor;
    ASSERT_TRUE(walk(t, cursor, 256).result);
    const WalkOutcome second = walk(t, cursor, 256);
    ASSERT_TRUE(second.result);
    EXPECT_TRUE(second.events.empty());
    EXPECT_EQ(cursor.state, cursor_finished);
    // The position stays at the cycle end. The rest of the second block and all of the third add
    // only to `total`, giving 3 * 256 = 768.
    EXPECT_EQ(cursor.position, 400u);
    const WalkOutcome third = walk(t, cursor, 256);
    ASSERT_TRUE(third.result);
    EXPECT_TRUE(third.events.empty());
    EXPECT_EQ(cursor.total, 768u);
}

// The event at 50 lies before the start mark of 100, so it waits for the cycle end at 300, which
// is offset 200. There the held-back event comes first and the first edge list follows at the same
// offset. The cursor then finishes instead of repeating, because absolute events are on, and the
// second edge list is not touched.
TEST(CursorWalk, AbsoluteEventsHoldBackEarlierOnesToTheCycleEnd) {
    Timeline t;
    t.absolute_events = {Event{{50}, 50}, Event{{150}, 150}, Event{{250}, 250}};
    t.first_edge_events = {Command{91}, Command{92}};
    t.second_edge_events = {Command{99}};
    t.cycle_length_frames = 300;
    t.repeat = true;
    TimelineCursor cursor;
    cursor.absolute_on = true;
    cursor.position = 100;
    cursor.start_mark = 100;
    const WalkOutcome out = walk(t, cursor, 256);
    ASSERT_TRUE(out.result);
    EXPECT_EQ(out.events, (std::vector<Delivered>{{150, 50}, {250, 150}, {50, 200}, {91, 200}, {92, 200}}));
    EXPECT_EQ(cursor.state, cursor_finished);
    // The index starts at 1, past the held-back event, and moves over the other two. Held-back
    // events have an index of their own.
    EXPECT_EQ(cursor.absolute_index, 3u);
    EXPECT_EQ(cursor.held_back_index, 1u);
}

TEST(CursorWalk, SecondEdgeListIsDeliveredFromItsIndex) {
    Timeline t = looping_timeline();
    t.second_edge_events = {Command{97}, Command{98}, Command{99}};
    TimelineCursor cursor;
    // Set by hand because the walk itself never enters this state. `cycle_index` doubles as the
    // index into the edge list, so starting at 1 skips id 97.
    cursor.state = cursor_second_edge;
    cursor.cycle_index = 1;
    const WalkOutcome out = walk(t, cursor, 64);
    ASSERT_TRUE(out.result);
    EXPECT_EQ(out.events, (std::vector<Delivered>{{98, 0}, {99, 0}}));
    EXPECT_EQ(cursor.state, cursor_finished);
}

TEST(CursorWalk, ExactModeNeedsTheCapacityFilledAtTheBlockEnd) {
    const Timeline t = looping_timeline();
    {
        // Filling the capacity at frame 100 is no error in itself; the walk fails only if another
        // event falls due before the block end.
        TimelineCursor cursor;  // three events due, capacity three
        const WalkOutcome out = walk(t, cursor, 256, 8, true, 3);
        ASSERT_TRUE(out.result);
        EXPECT_EQ(*out.result, 3u);
        EXPECT_EQ(cursor.total, 256u);
    }
    {
        TimelineCursor cursor;  // capacity reached at frame 100 of 256
        // The first two events fill the capacity, and the second one due at frame 100 then finds
        // no room with 156 frames still to walk.
        const WalkOutcome out = walk(t, cursor, 256, 8, true, 2);
        ASSERT_FALSE(out.result);
        EXPECT_EQ(out.result.error().code, WalkErrorCode::ExactCountMismatch);
    }
    {
        TimelineCursor cursor;  // fewer delivered than the capacity
        const WalkOutcome out = walk(t, cursor, 256, 8, true, 4);
        ASSERT_FALSE(out.result);
        EXPECT_EQ(out.result.error().code, WalkErrorCode::ExactCountMismatch);
    }
}

// One row of the failure table; `name` appears in the output of a failing check through
// SCOPED_TRACE.
struct FailureCase {
    const char* name;
    Timeline timeline;
    TimelineCursor cursor;
    std::uint32_t block;
    std::uint32_t limit;
    std::uint32_t capacity;
    WalkErrorCode code;
};

TEST(CursorWalk, FailuresAreReportedAsCodes) {
    Timeline short_cycle = looping_timeline();
    short_cycle.cycle_length_frames = 100;
    Timeline four_due = looping_timeline();
    four_due.first_cycle_events.push_back(Event{{4}, 200});
    Timeline unsorted = looping_timeline();
    // After the event at 100 is delivered, the next entry is due at 20, behind the position, so
    // the walk cannot step forward.
    unsorted.first_cycle_events = {Event{{1}, 100}, Event{{2}, 20}};
    Timeline absolute_unsorted;
    absolute_unsorted.absolute_events = {Event{{1}, 10}, Event{{2}, 5}};
    absolute_unsorted.cycle_length_frames = 400;
    // The start mark stays 0, so no event is held back and the walk itself meets the wrong order:
    // 5 after 10.
    TimelineCursor absolute_cursor;
    absolute_cursor.absolute_on = true;
    TimelineCursor late;
    // Only 10 frames remain before the counter's maximum, so a block of 256 is refused before the
    // walk begins.
    late.total = std::numeric_limits<std::uint64_t>::max() - 10;
    TimelineCursor far;
    // `total` is 0 here, so the first overflow check passes and the one on the position must catch
    // it, before position and block length are added.
    far.position = std::numeric_limits<std::uint64_t>::max() - 10;

    const std::vector<FailureCase> cases = {
        {"too many cycles", short_cycle, {}, 256, 1, 256, WalkErrorCode::CycleLimitExceeded},
        {"four due, capacity three", four_due, {}, 256, 8, 3, WalkErrorCode::CapacityExceeded},
        {"unsorted cycle list", unsorted, {}, 256, 8, 256, WalkErrorCode::CannotAdvance},
        {"unsorted absolute list", absolute_unsorted, absolute_cursor, 256, 8, 256, WalkErrorCode::CannotAdvance},
        {"total overflows", looping_timeline(), late, 256, 8, 256, WalkErrorCode::Overflow},
        {"position overflows", looping_timeline(), far, 256, 8, 256, WalkErrorCode::Overflow},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        TimelineCursor cursor = c.cursor;
        std::vector<BlockEvent<Command>> buffer(c.capacity, BlockEvent<Command>{{-1}, 0});
        const auto result = CursorWalk::emit(c.timeline, cursor, c.block, c.limit, false, c.capacity,
                                             buffer);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, c.code);
        EXPECT_FALSE(message(result.error()).empty());
    }
}

// An event is due at frame 0, so the untouched -1 in the buffer proves that the limit was checked
// before the first delivery. The check computes 256 / 100 = 2, above the limit of 1, and leaves
// the cursor as it was.
TEST(CursorWalk, CycleLimitFailsBeforeAnythingIsDelivered) {
    Timeline t = looping_timeline();
    t.cycle_length_frames = 100;
    TimelineCursor cursor;
    std::array<BlockEvent<Command>, 8> buffer{};
    buffer.fill(BlockEvent<Command>{{-1}, 7});
    const auto result = CursorWalk::emit(t, cursor, 256, 1, false, 8, buffer);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, WalkErrorCode::CycleLimitExceeded);
    EXPECT_EQ(buffer[0].payload.id, -1);
    EXPECT_EQ(cursor.position, 0u);
    EXPECT_EQ(cursor.total, 0u);
}

// The walk divides by the cycle length to check the cycle limit, so a zero length must stop the
// program before that.
TEST(CursorWalkDeathTest, RepeatingTimelineWithoutLengthStops) {
    Timeline t = looping_timeline();
    t.cycle_length_frames = 0;
    TimelineCursor cursor;
    EXPECT_DEATH((void)CursorWalk::emit(t, cursor, 256, 8, false, 8), "cycle length of 0");
}

// The buffer length is compared at each delivery, not up front: two events fit, and the third, due
// at frame 100, stops the program although the capacity of 8 would allow it.
TEST(CursorWalkDeathTest, ShortOutputBufferStops) {
    const Timeline t = looping_timeline();
    TimelineCursor cursor;
    std::array<BlockEvent<Command>, 2> buffer{};
    EXPECT_DEATH((void)CursorWalk::emit(t, cursor, 256, 8, false, 8, buffer),
                 "output buffer");
}

}  // namespace
}  // namespace velmora::rhythm
