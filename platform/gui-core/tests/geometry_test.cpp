/*
 * Checks the rectangle and vector helpers against one 100 × 50 rectangle, including touching
 * edges, inverted results and NaN coordinates.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "velmora/gui/geometry.hpp"

namespace velmora::gui {
namespace {

TEST(Rect, Helpers) {
    const Rect r{{10, 20}, {110, 70}};
    EXPECT_EQ(r.width(), 100.0f);
    EXPECT_EQ(r.height(), 50.0f);
    EXPECT_EQ(r.center(), (Vec2{60, 45}));
    EXPECT_EQ(Rect::from_min_size({10, 20}, {100, 50}), r);
    EXPECT_EQ(Rect::from_center_size({60, 45}, {100, 50}), r);

    struct Point {
        Vec2 p;
        bool inside;
    };
    // All four edges belong to the rectangle, so both corners count as inside. A NaN coordinate is
    // outside, because comparisons with NaN are false.
    for (const Point& c : {Point{{10, 20}, true}, Point{{110, 70}, true}, Point{{60, 45}, true},
                           Point{{9.9f, 45}, false}, Point{{60, 70.1f}, false}, Point{{NAN, 45}, false}})
        EXPECT_EQ(r.contains(c.p), c.inside) << c.p.x << "," << c.p.y;

    EXPECT_EQ(r.intersect(Rect{{100, 60}, {200, 200}}), (Rect{{100, 60}, {110, 70}}));
    EXPECT_TRUE(r.intersect(Rect{{200, 200}, {300, 300}}).is_empty()) << "disjoint rectangles meet nowhere";
    EXPECT_FALSE(r.intersects(Rect{{200, 200}, {300, 300}}));
    EXPECT_TRUE(r.intersects(Rect{{110, 70}, {120, 80}})) << "touching corners";
    EXPECT_EQ(r.expand(5), (Rect{{5, 15}, {115, 75}}));
    EXPECT_EQ(r.shrink(5), (Rect{{15, 25}, {105, 65}}));
    // Shrinking by 30 takes 60 off a height of 50, which leaves the rectangle inverted and
    // therefore empty.
    EXPECT_TRUE(r.shrink(30).is_empty());
    // nothing() is the neutral start value for a union: joining it changes no edge.
    EXPECT_EQ(r.union_with(Rect::nothing()), r);
    EXPECT_TRUE(Rect::nothing().is_empty());
    EXPECT_TRUE(r.is_finite());
    EXPECT_FALSE(Rect::everything().is_finite());
    EXPECT_FALSE((Rect{{0, NAN}, {1, 1}}).is_finite());
    EXPECT_TRUE((Rect{{0, NAN}, {1, 1}}).is_empty());
    // Each axis is clamped by itself: x rises from 0 to 10 and y drops from 100 to 70.
    EXPECT_EQ(r.clamp({0, 100}), (Vec2{10, 70}));
    EXPECT_EQ(r.translate({1, -1}), (Rect{{11, 19}, {111, 69}}));
    EXPECT_FLOAT_EQ((Vec2{3, 4}).length(), 5.0f);
}

}  // namespace
}  // namespace velmora::gui
