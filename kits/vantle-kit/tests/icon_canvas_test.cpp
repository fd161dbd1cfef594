/*
 * Checks the canvas that draws icons on a 20-unit grid, reading its results back from the shape
 * list the painter fills. The tests go from the placement of the grid in a rectangle, through the
 * rounding of corners, to the shapes that strokes, lines, dots, rectangles and sampled curves
 * leave behind. Since the shapes pile up in one list, a test clears it before it counts or indexes
 * anew.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "velmora/vantle/icon_canvas.hpp"

namespace {

using namespace velmora;
using gui::Rect;
using gui::Vec2;
using vantle::IconCanvas;

constexpr float kPi = std::numbers::pi_v<float>;

// The painter is built over the list, so the list must be declared first. square() dereferences
// the result of create() unchecked and needs a positive, finite side.
struct Canvas : ::testing::Test {
    gui::ShapeList list;
    gui::Painter painter{list, Rect{{-1000, -1000}, {1000, 1000}}};
    IconCanvas square(float side, gui::Color32 colour = gui::Color32::black()) {
        return *IconCanvas::create(painter, Rect::from_min_size({0, 0}, {side, side}), colour);
    }
};

TEST_F(Canvas, BuiltOverTheLargestCentredSquare) {
    const auto c = IconCanvas::create(painter, Rect{{0, 0}, {24, 16}}, gui::Color32::black());
    ASSERT_TRUE(c.has_value());
    // The square's side is 16, the shorter one: 16 / 20 = 0.8 per unit, a stroke of 1.42 × 0.8 =
    // 1.136, and (24 - 16) / 2 = 4 points of space on the left.
    EXPECT_FLOAT_EQ(c->unit(), 0.8f);
    EXPECT_FLOAT_EQ(c->stroke_width(), 1.136f);
    EXPECT_EQ(c->origin(), (Vec2{4, 0}));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // No canvas comes from a rectangle with no width, with its bottom above its top, or without a
    // finite size.
    EXPECT_FALSE(IconCanvas::create(painter, Rect{{0, 0}, {0, 16}}, gui::Color32::black()));
    EXPECT_FALSE(IconCanvas::create(painter, Rect{{0, 10}, {16, 0}}, gui::Color32::black()));
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(IconCanvas::create(painter, Rect{{0, 0}, {inf, inf}}, gui::Color32::black()));
    // A NaN side is passed over in favour of the finite one: 10 / 20 = 0.5.
    const auto half_nan = IconCanvas::create(painter, Rect{{0, 0}, {nan, 10}}, gui::Color32::black());
    ASSERT_TRUE(half_nan.has_value());
    EXPECT_FLOAT_EQ(half_nan->unit(), 0.5f);
}

TEST_F(Canvas, RoundCorners) {
    const Vec2 corner[] = {{0, 0}, {5, 0}, {5, 5}};
    const auto rounded = IconCanvas::round_corners(corner, 0.38f, false);
    // Both ends stay as they are and the one corner becomes six points, 2 + 6 = 8. The closed box
    // below has no ends, so its four corners give 24.
    ASSERT_EQ(rounded.size(), 8u);
    EXPECT_EQ(rounded.front(), corner[0]);
    EXPECT_EQ(rounded.back(), corner[2]);
    // The arc starts and ends on the two edges, 0.38 from the corner (tan 45° = 1).
    EXPECT_NEAR(rounded[1].x, 4.62f, 1e-5f);
    EXPECT_NEAR(rounded[1].y, 0.0f, 1e-5f);
    EXPECT_NEAR(rounded[6].x, 5.0f, 1e-5f);
    EXPECT_NEAR(rounded[6].y, 0.38f, 1e-5f);
    // A radius this small leaves the corner as a single point.
    EXPECT_EQ(IconCanvas::round_corners(corner, 0.02f, false).size(), 3u);
    // Short edges limit the tangent to 0.45 of the edge.
    const Vec2 small[] = {{0, 0}, {1, 0}, {1, 1}};
    const auto limited = IconCanvas::round_corners(small, 5.0f, false);
    ASSERT_EQ(limited.size(), 8u);
    // The edges are 1 long, so the radius of 5 is cut to a tangent of 0.45: the arc starts at 1 -
    // 0.45 = 0.55 and ends 0.45 down the second edge.
    EXPECT_NEAR(limited[1].x, 0.55f, 1e-5f);
    EXPECT_NEAR(limited[6].y, 0.45f, 1e-5f);
    // Straight and folded-back corners stay sharp; a closed square rounds all four.
    const Vec2 straight[] = {{0, 0}, {5, 0}, {10, 0}};
    EXPECT_EQ(IconCanvas::round_corners(straight, 1.0f, false).size(), 3u);
    const Vec2 box[] = {{0, 0}, {5, 0}, {5, 5}, {0, 5}};
    EXPECT_EQ(IconCanvas::round_corners(box, 1.0f, true).size(), 24u);
}

TEST_F(Canvas, OpenStrokesGetEndDotsOnlyWhenOpaque) {
    const Vec2 pts[] = {{2, 2}, {18, 2}, {18, 18}};
    square(20).stroke_points(pts, 0.38f);
    // One path and a dot at either end, each with half the stroke width as its radius.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(std::get<gui::PathShape>(list[0].shape).points.size(), 8u);
    EXPECT_FLOAT_EQ(std::get<gui::CircleShape>(list[1].shape).radius, 1.42f * 0.5f);
    list.clear();
    // An alpha of 254 is already enough to lose the dots: a see-through dot would be blended over
    // the line's end a second time and show there.
    square(20, gui::Color32::from_premultiplied(0, 0, 0, 254)).stroke_points(pts, 0.38f);
    EXPECT_EQ(list.size(), 1u);
}

TEST_F(Canvas, LinesDotsAndRects) {
    IconCanvas c = square(20);
    // A line without length has no direction to draw along and becomes a dot of half its width.
    c.line(5, 5, 5, 5, 1.42f);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_FLOAT_EQ(std::get<gui::CircleShape>(list[0].shape).radius, 0.71f);
    list.clear();
    c.line(2, 10, 18, 10, 1.42f);
    ASSERT_EQ(list.size(), 1u);
    const auto& capsule = std::get<gui::PathShape>(list[0].shape);
    // A line with length is a filled outline with round ends, not a stroked path, hence the closed
    // path with no visible stroke.
    EXPECT_EQ(capsule.points.size(), 14u);
    EXPECT_TRUE(capsule.closed);
    EXPECT_FALSE(capsule.stroke.is_visible());
    list.clear();
    // Half width at least 0.45 points at a small scale.
    square(10).line(2, 10, 18, 10, 0.1f);
    const auto& thin = std::get<gui::PathShape>(list[0].shape);
    EXPECT_NEAR(std::fabs(thin.points[0].y - 5.0f), 0.45f, 1e-5f);
    list.clear();

    square(20).dot(10, 10, 1.25f);
    square(10).dot(10, 10, 1.25f);
    EXPECT_FLOAT_EQ(std::get<gui::CircleShape>(list[0].shape).radius, 1.25f);
    // 1.25 × 0.5 = 0.625 is raised to the smallest dot radius, 0.75.
    EXPECT_FLOAT_EQ(std::get<gui::CircleShape>(list[1].shape).radius, 0.75f);
    list.clear();

    square(300).fill_rect(0, 0, 20, 20, 200.0f);  // 3000 points asked, 127 given
    c.stroke_rect_inside(2, 2, 18, 18, 1.0f);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_FLOAT_EQ(std::get<gui::RectShape>(list[0].shape).corners.top_left, 127.0f);
    EXPECT_EQ(std::get<gui::RectShape>(list[1].shape).stroke_kind, gui::StrokeKind::inside);
}

TEST_F(Canvas, SampledCurves) {
    IconCanvas c = square(20);
    const auto arc = c.arc_points(0, 0, 10, 0.0f, kPi / 2.0f, 4);
    // Four segments need five points on an open arc; the full ellipse below has four, as its start
    // isn't repeated at the end.
    ASSERT_EQ(arc.size(), 5u);
    EXPECT_NEAR(arc.front().x, 10.0f, 1e-5f);
    EXPECT_NEAR(arc.front().y, 0.0f, 1e-5f);
    EXPECT_NEAR(arc.back().x, 0.0f, 1e-5f);
    EXPECT_NEAR(arc.back().y, 10.0f, 1e-5f);
    const auto earc = c.ellipse_arc_points(0, 0, 10, 5, 0.0f, kPi / 2.0f, 4);
    ASSERT_EQ(earc.size(), 5u);
    EXPECT_NEAR(earc.back().y, 5.0f, 1e-5f);
    const auto ell = c.ellipse_points(10, 10, 5, 5, 4);
    ASSERT_EQ(ell.size(), 4u);
    EXPECT_NEAR(ell[0].x, 15.0f, 1e-5f);
    EXPECT_NEAR(ell[1].y, 15.0f, 1e-5f);
    const auto bz = c.bezier_points({0, 0}, {0, 10}, {10, 10}, {10, 0}, 4);
    ASSERT_EQ(bz.size(), 5u);
    EXPECT_EQ(bz.front(), (Vec2{0, 0}));
    // Half way along, the inner control points weigh 3/8 each and the ends 1/8: x is 3.75 + 1.25 =
    // 5 and y is 3.75 + 3.75 = 7.5.
    EXPECT_NEAR(bz[2].x, 5.0f, 1e-5f);
    EXPECT_NEAR(bz[2].y, 7.5f, 1e-5f);
    EXPECT_NEAR(bz.back().x, 10.0f, 1e-5f);

    // Zero segments give the minimums.
    c.arc(10, 10, 5, 0, kPi, 0);
    c.ellipse(10, 10, 5, 3, 0);
    c.ellipse_arc(10, 10, 5, 3, 0, kPi, 0);
    c.bezier({0, 0}, {0, 10}, {10, 10}, {10, 0}, 0);
    // Keeps only the paths, so the end dots of the opaque open strokes don't count. The sizes
    // stand for at least 4 segments for an arc, 12 for an ellipse, 6 for an elliptical arc and 8
    // for a curve; the open ones have one point more.
    const auto paths = [&] {
        std::vector<std::size_t> sizes;
        for (const auto& s : list.shapes())
            if (const auto* p = std::get_if<gui::PathShape>(&s.shape)) sizes.push_back(p->points.size());
        return sizes;
    }();
    EXPECT_EQ(paths, (std::vector<std::size_t>{5, 12, 7, 9}));
}

}  // namespace
