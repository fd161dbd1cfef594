/*
 * Checks how TieGroup::pair_ends joins open tie starts with stops, by calling it on small
 * hand-made lists. Ends match on their third value, and pairs come out in the order of the starts.
 * All three lists are changed in place: matched ends leave starts and stops, and new pairs go
 * behind what out already holds.
 */
#include <gtest/gtest.h>

#include "velmora/score/ties.hpp"

namespace velmora::score {
namespace {

TEST(TieGroupPairEnds, PairsByStaffInOrder) {
    std::vector<TieEnd> starts{{0, 10, 1}, {0, 11, 2}};
    std::vector<TieEnd> stops{{1, 20, 2}, {1, 21, 1}};
    std::vector<TiePair> out{{9, 9, 9, 9}};  // appended to, never cleared
    TieGroup::pair_ends(starts, stops, out);
    EXPECT_EQ(out, (std::vector<TiePair>{{9, 9, 9, 9}, {0, 10, 1, 21}, {0, 11, 1, 20}}));
    EXPECT_TRUE(starts.empty());
    EXPECT_TRUE(stops.empty());
}

TEST(TieGroupPairEnds, LeavesUnmatchedEndsInOrder) {
    // Both starts could take the single stop; the earlier one gets it and the later one stays
    // behind.
    std::vector<TieEnd> starts{{0, 1, 1}, {0, 2, 1}};
    std::vector<TieEnd> stops{{1, 3, 1}};
    std::vector<TiePair> out;
    TieGroup::pair_ends(starts, stops, out);
    EXPECT_EQ(out, (std::vector<TiePair>{{0, 1, 1, 3}}));
    EXPECT_EQ(starts, (std::vector<TieEnd>{{0, 2, 1}}));
    EXPECT_TRUE(stops.empty());

    // Only the value 1 occurs on both sides, so the middle start joins the middle stop.
    std::vector<TieEnd> mixed_starts{{0, 1, 2}, {0, 2, 1}, {0, 3, 2}};
    std::vector<TieEnd> mixed_stops{{1, 4, 3}, {1, 5, 1}, {1, 6, 4}};
    out.clear();
    TieGroup::pair_ends(mixed_starts, mixed_stops, out);
    EXPECT_EQ(out, (std::vector<TiePair>{{0, 2, 1, 5}}));
    EXPECT_EQ(mixed_starts, (std::vector<TieEnd>{{0, 1, 2}, {0, 3, 2}}));
    EXPECT_EQ(mixed_stops, (std::vector<TieEnd>{{1, 4, 3}, {1, 6, 4}}));
}

TEST(TieGroupPairEnds, NoStartsChangesNothing) {
    std::vector<TieEnd> starts;
    std::vector<TieEnd> stops{{1, 3, 1}};
    std::vector<TiePair> out;
    TieGroup::pair_ends(starts, stops, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(stops.size(), 1u);
}

}  // namespace
}  // namespace velmora::score
