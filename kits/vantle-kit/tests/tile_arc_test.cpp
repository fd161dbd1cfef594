/*
 * Checks that the arc helper appends its points to the vector it is given, one more than the
 * number of steps, with the sign of the sweep choosing the side.
 */
#include "velmora/kit/dialogs/tile_arc.hpp"

#include <gtest/gtest.h>

#include <numbers>

namespace {

using velmora::gui::Vec2;
using velmora::kit::dialogs::tile_arc_points;

TEST(TileArcPoints, QuarterTurnBothWaysAppendsAfterExistingPoints) {
    constexpr float quarter = std::numbers::pi_v<float> / 2.0f;
    struct Case {
        float sweep;
        float last_y;
    };
    for (const Case c : {Case{quarter, 12.0f}, Case{-quarter, 8.0f}}) {
        std::vector<Vec2> points{{-1.0f, -1.0f}};
        tile_arc_points({10.0f, 10.0f}, 2.0f, 0.0f, c.sweep, 4, points);
        // One existing point plus five for four steps; index 5 is the arc's end.
        ASSERT_EQ(points.size(), 6u);
        EXPECT_EQ(points[0].x, -1.0f);  // kept
        EXPECT_FLOAT_EQ(points[1].x, 12.0f);
        EXPECT_FLOAT_EQ(points[1].y, 10.0f);
        EXPECT_NEAR(points[5].x, 10.0f, 1e-5f);
        EXPECT_NEAR(points[5].y, c.last_y, 1e-5f);
        // The middle point lies at an eighth turn, on the sweep's side.
        EXPECT_NEAR(points[3].y - 10.0f, 2.0f * std::sin(c.sweep / 2.0f), 1e-5f);
    }
    // Zero steps add nothing, not even the starting point.
    std::vector<Vec2> none;
    tile_arc_points({0.0f, 0.0f}, 1.0f, 0.0f, quarter, 0, none);
    EXPECT_TRUE(none.empty());
}

}  // namespace
