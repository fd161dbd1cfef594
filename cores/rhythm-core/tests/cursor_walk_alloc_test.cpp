/*
 * Checks that walking a timeline allocates no memory, both when counting and when delivering. A
 * looping cursor and one with absolute events run for 100 blocks, each block walked on copies that
 * replace the cursor only if both passes succeed.
 */
#include "velmora/rhythm/cursor_walk.hpp"

#include <gtest/gtest.h>

#include <array>

#include "velmora/testing/alloc_counter.hpp"

namespace velmora::rhythm {
namespace {

struct Command {
    std::array<std::uint8_t, 40> bytes{};
};

TEST(CursorWalkAllocation, EmitAllocatesNothing) {
    FrameTimeline<Command> t;
    for (std::uint64_t f = 0; f < 4000; f += 37) t.first_cycle_events.push_back({Command{}, f});
    for (std::uint64_t f = 0; f < 4000; f += 53) t.later_cycle_events.push_back({Command{}, f});
    t.cycle_length_frames = 4000;
    t.repeat = true;
    FrameTimeline<Command> absolute = t;
    for (std::uint64_t f = 0; f < 4000; f += 41) absolute.absolute_events.push_back({Command{}, f});
    // An event at frame 0 would lie behind the start position of 1000, and the walk would fail
    // with CannotAdvance.
    absolute.first_cycle_events.clear();  // the absolute cursor starts mid-cycle
    absolute.first_edge_events.assign(5, Command{});
    std::array<BlockEvent<Command>, 256> buffer{};
    TimelineCursor looping;
    TimelineCursor with_absolute;
    with_absolute.absolute_on = true;
    with_absolute.start_mark = 1000;
    with_absolute.position = 1000;

    std::uint64_t delivered = 0;
    // Created after the timelines and the buffer, so that their own allocations are not counted.
    const testing::AllocationCounter counter;
    for (int block = 0; block < 100; ++block) {
        for (auto* pair : {&looping, &with_absolute}) {
            const auto& timeline = pair == &looping ? t : absolute;
            TimelineCursor counting = *pair;
            const auto count = CursorWalk::emit(timeline, counting, 256, 4, false, 256);
            TimelineCursor copy = *pair;
            const auto result = CursorWalk::emit(timeline, copy, 256, 4, false, 256,
                                                 buffer);
            if (count && result) {
                delivered += *result;
                *pair = copy;
            }
        }
    }
    EXPECT_EQ(counter.allocations(), 0u);
    // Guards against a pass in which the walks fail or deliver next to nothing.
    EXPECT_GT(delivered, 100u);
    // From 1000, the cycle end at 4000 falls in the twelfth block, so the held-back events and the
    // edge list were walked too.
    EXPECT_EQ(with_absolute.state, cursor_finished);
}

}  // namespace
}  // namespace velmora::rhythm
