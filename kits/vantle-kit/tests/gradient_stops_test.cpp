/*
 * Checks how dedup_rows thins a list of gradient stops in place, dropping those that lie too close
 * to the last one kept. The cases put the limit above 0.04 and no higher than 0.05.
 */
#include "velmora/kit/rounded_rect.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using velmora::kit::rounded_rect::dedup_rows;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

TEST(GradientStops, MergedAgainstTheLastKeptStop) {
    struct Case {
        std::vector<float> in;
        std::vector<float> out;
    };
    // In the first row 0.03 goes, and 0.06 is then measured from 0, not from the dropped 0.03, so
    // it stays.
    const Case cases[] = {
        {{0.0f, 0.03f, 0.06f, 0.5f}, {0.0f, 0.06f, 0.5f}},
        {{0.0f, 0.04f, 0.08f}, {0.0f, 0.08f}},
        {{}, {}},
        {{0.7f}, {0.7f}},
        {{0.2f, 0.2f, 0.2f}, {0.2f}},
        {{0.0f, 0.05f}, {0.0f, 0.05f}},
        {{0.0f, 1.0f}, {0.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        std::vector<float> stops = c.in;
        dedup_rows(stops);
        EXPECT_EQ(stops, c.out) << "input size " << c.in.size();
    }
}

TEST(GradientStops, NaNStopsAreKept) {
    // Differences with NaN are NaN and fail every less-than test, so neither the NaN nor the 0.01
    // after it counts as close.
    std::vector<float> stops{0.0f, nan, 0.01f, 0.5f};
    dedup_rows(stops);
    ASSERT_EQ(stops.size(), 4u);
    EXPECT_TRUE(std::isnan(stops[1]));
    // Measured against the NaN: kept too.
    EXPECT_EQ(stops[2], 0.01f);

    std::vector<float> single{nan};
    dedup_rows(single);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_TRUE(std::isnan(single[0]));
}

}  // namespace
