/*
 * Covers the steps that turn class scores into a mask of piano passages. A score row is flagged
 * when piano is strong enough and no competing class is; the flags are then smoothed by a majority
 * vote, and short gaps between set frames are filled.
 */
#include <gtest/gtest.h>

#include <limits>

#include "velmora/pitch/sound_events.hpp"

namespace velmora::pitch {
namespace {

using Flags = std::vector<std::uint8_t>;

TEST(PassageSmoothing, MajorityOfTheClippedWindowThenGapFilling) {
    struct Case {
        Flags raw;
        Flags smoothed;
        Flags filled;
    };
    // The window reaches two frames to each side, is clipped at the ends of the list and needs
    // more than half of its frames set. In the first case frame 3 sees 1, 0, 1, 1, 0 and is set
    // with 3 of 5, while frame 5 sees 1, 1, 0, 0 and is cleared with 2 of 4.
    const Case cases[] = {
        {{1, 1, 0, 1, 1, 0, 0}, {1, 1, 1, 1, 0, 0, 0}, {1, 1, 1, 1, 0, 0, 0}},
        // Frame 0 has 2 of 3, frame 1 only 2 of 4.
        {{0, 1, 1, 0, 1}, {1, 0, 1, 1, 1}, {1, 1, 1, 1, 1}},
        {{}, {}, {}},
        {{1}, {1}, {1}},
        {{0}, {0}, {0}},
        {{1, 0}, {0, 0}, {0, 0}},
        {{1, 1}, {1, 1}, {1, 1}},
        {{0, 0, 1, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
        {{1, 0, 1, 0, 1, 0, 1}, {1, 0, 1, 0, 1, 0, 1}, {1, 1, 1, 1, 1, 1, 1}},
        {{0, 0, 1, 1, 1, 0, 0, 0}, {0, 0, 1, 1, 1, 0, 0, 0}, {0, 0, 1, 1, 1, 0, 0, 0}},
        // Any nonzero byte counts as set.
        {{7, 7, 0}, {1, 1, 1}, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        auto smoothed = passages::smooth(c.raw, 0, c.raw.size());
        EXPECT_EQ(smoothed, c.smoothed) << ::testing::PrintToString(c.raw);
        // Filling works in place on the smoothed flags, so its expected result builds on the
        // second column, not on the raw one.
        passages::fill_gaps(smoothed);
        EXPECT_EQ(smoothed, c.filled) << ::testing::PrintToString(c.raw);
    }
}

TEST(PassageSmoothing, PartOfTheListSeesItsNeighbours) {
    const Flags raw{1, 1, 0, 1, 1, 0, 0};
    // Frame 4 comes out 0 because its window also counts the zeros at 5 and 6, outside the
    // requested part. An end past the list, such as 99, is cut to its length.
    EXPECT_EQ(passages::smooth(raw, 2, 5), (Flags{1, 1, 0}));
    EXPECT_EQ(passages::smooth(raw, 5, 99), (Flags{0, 0}));
    EXPECT_EQ(passages::smooth(raw, 4, 4), Flags{});
}

TEST(PassageMask, AnySet) {
    EXPECT_FALSE(mask::any_set({}));
    EXPECT_FALSE(mask::any_set({0, 0, 0}));
    EXPECT_TRUE(mask::any_set({0, 0, 1}));
    EXPECT_TRUE(mask::any_set({2}));
}

// Builds a full score row that is 0 except at the listed classes.
std::vector<float> scores(std::initializer_list<std::pair<std::size_t, float>> set) {
    std::vector<float> row(audioset::class_count, 0.0f);
    for (const auto& [index, value] : set) row[index] = value;
    return row;
}

TEST(PianoDominance, FlagsOfOneFrame) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<float> row;
        float competing;
        bool flagged;
    };
    // Index 148 must reach 0.1, and the largest competitor must stay below 0.075: 0.074 passes,
    // 0.075 does not. The maximum starts from 0, so negative scores cannot lower it.
    const Case cases[] = {
        {"competing at most 0.074", scores({{148, 0.3f}, {0, 0.074f}, {196, 0.074f}}), 0.074f, true},
        {"one competing at 0.075", scores({{148, 0.3f}, {24, 0.074f}, {146, 0.075f}}), 0.075f, false},
        {"piano below the floor", scores({{148, 0.099f}}), 0.0f, false},
        {"piano at the floor", scores({{148, 0.1f}}), 0.0f, true},
        {"classes outside the list do not compete", scores({{148, 0.3f}, {4, 0.9f}, {23, 0.9f}, {31, 0.9f},
                                                            {133, 0.9f}, {147, 0.9f}, {154, 0.9f}, {172, 0.9f},
                                                            {179, 0.9f}, {197, 0.9f}, {520, 0.9f}}),
         0.0f, true},
        {"each range's ends compete", scores({{148, 0.3f}, {3, 0.2f}}), 0.2f, false},
        {"range 24-30", scores({{148, 0.3f}, {30, 0.2f}}), 0.2f, false},
        {"range 134-146", scores({{148, 0.3f}, {134, 0.2f}}), 0.2f, false},
        {"range 155-171", scores({{148, 0.3f}, {155, 0.1f}, {171, 0.2f}}), 0.2f, false},
        {"range 180-196", scores({{148, 0.3f}, {180, 0.2f}}), 0.2f, false},
        {"negative competitors count as 0", scores({{148, 0.1f}, {0, -5.0f}}), 0.0f, true},
        {"a competitor that is not a number never wins", scores({{148, 0.3f}, {0, nan}, {1, 0.05f}}), 0.05f, true},
        {"a piano score that is not a number", scores({{148, nan}}), 0.0f, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classes::max_of(c.row), c.competing) << c.what;
        EXPECT_EQ(audioset::piano_dominant(c.row), c.flagged) << c.what;
    }
}

}  // namespace
}  // namespace velmora::pitch
