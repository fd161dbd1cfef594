#include <limits>

#include <gtest/gtest.h>

#include "velmora/score/rest_clearance.hpp"

// A rest moves by whole steps to its side until it meets no other voice's ink: through a stack
// of boxes, past a gap too narrow for it, and never for its own voice's ink or an equal rest of
// another voice at the same place.
namespace velmora::score {
namespace {

InkBox box(float left, float top, float right, float bottom, std::uint16_t voice, bool rest = false) {
    return {left, top, right, bottom, voice, rest};
}

TEST(RestClearance, MovesByWholeStepsUntilClear) {
    RestClearance ink(0.25f);
    const InkBox rest = box(0, -1, 1, 1, 3, true);
    EXPECT_EQ(ink.offset(rest, -1.0f), 0.0f) << "nothing to clear";

    ink.add(box(0.5f, -0.5f, 1.5f, 0.5f, 1));  // a head on the rest's line
    EXPECT_EQ(ink.offset(rest, 1.0f), 2.0f) << "top -1 + 2 is 0.25 below the head's bottom 0.5 + 0.25";
    EXPECT_EQ(ink.offset(rest, -1.0f), -2.0f);
    EXPECT_EQ(ink.offset(box(1.5f, -1, 2.5f, 1, 3, true), 1.0f), 0.0f) << "beside the head, not on it";
    EXPECT_EQ(ink.offset(box(0, -1, 1, 1, 1, true), 1.0f), 0.0f) << "the head's own voice";

    // A stem from the head down to 6, and a second head below with a gap at 2.5..3.5: the rest
    // (2 high, with 0.25 kept on each side) does not fit the gap and goes below both.
    ink.add(box(0.9f, 0.5f, 1.0f, 2.5f, 1));
    ink.add(box(0.5f, 3.5f, 1.5f, 4.5f, 2));
    EXPECT_EQ(ink.offset(rest, 1.0f), 6.0f);
    EXPECT_EQ(ink.offset(rest, 0.5f), 6.0f) << "half steps find the same place";
}

TEST(RestClearance, SharedAndEqualBoxes) {
    RestClearance ink(0.25f);
    // Many voices on one head: a box held by several voices is in the way of each of them.
    for (std::uint16_t v = 1; v <= 1000; ++v) ink.add(box(0, -0.5f, 1, 0.5f, v));
    EXPECT_EQ(ink.offset(box(0, -1, 1, 1, 7, true), -1.0f), -2.0f);
    EXPECT_EQ(ink.offset(box(0, -1, 1, 1, 2000, true), -1.0f), -2.0f);

    // An equal rest of another voice at the same place is one rest to the eye.
    RestClearance rests(0.25f);
    rests.add(box(4, -1, 5, 1, 1, true));
    EXPECT_EQ(rests.offset(box(4, -1, 5, 1, 3, true), 1.0f), 0.0f);
    EXPECT_EQ(rests.offset(box(4, -1.5f, 5, 1, 3, true), 1.0f), 3.0f) << "another rest glyph";
}

TEST(RestClearance, NotANumberStaysInPlace) {
    RestClearance ink(0.25f);
    ink.add(box(0, -0.5f, 1, 0.5f, 1));
    EXPECT_EQ(ink.offset(box(0, -1, 1, 1, 2, true), 0.0f), 0.0f);
    EXPECT_EQ(ink.offset(box(0, -1, 1, 1, 2, true), std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

}  // namespace
}  // namespace velmora::score
