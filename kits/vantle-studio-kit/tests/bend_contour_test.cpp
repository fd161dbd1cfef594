// The pitch-bend contour: what is drawn, the edge values, holds and the per-column bound.

#include "paint_fixture.hpp"

#include <gtest/gtest.h>

#include "velmora/piano_roll/pitch_bend.hpp"

namespace roll_test {
namespace {

// 1000 px for 10 s (100 px per second) from x = 100; a note from 1 s to 5 s at pitch 60.
struct Contour {
    PaintBench bench;
    RollGeometry g = geometry();
    Rect bar = note_rect(g, 60, 1.0, 5.0);

    std::optional<std::vector<gui::Vec2>> draw(const std::vector<BendPoint>& points, bool hold = false) {
        bench.list.clear();
        const bool drew = PitchBend::paint_contour(bench.canvas(), g, bar, points, 1.0, hold, gui::Color32::white());
        const auto paths = bench.all<gui::PathShape>();
        EXPECT_EQ(drew, paths.size() == 1);
        if (!drew) {
            return std::nullopt;
        }
        EXPECT_FLOAT_EQ(paths[0]->stroke.width, 1.25f);
        EXPECT_FALSE(paths[0]->closed);
        return paths[0]->points;
    }
    float centre() const { return (bar.min.y + bar.max.y) * 0.5f; }
};

TEST(BendContour, FlatContoursDrawNothing) {
    Contour c;
    EXPECT_FALSE(c.draw({}));
    EXPECT_FALSE(c.draw({{0.0, 0.01f}, {1.0, -0.01f}, {2.0, 0.0f}}));
    // One point of 0.02 in view makes the whole line appear.
    const auto line = c.draw({{0.0, 0.01f}, {1.0, 0.02f}, {2.0, 0.0f}});
    ASSERT_TRUE(line);
    EXPECT_FLOAT_EQ(line->front().x, c.bar.min.x);
    EXPECT_FLOAT_EQ(line->back().x, c.bar.max.x);
}

TEST(BendContour, EqualTimesTakeTheLaterValue) {
    Contour c;
    // At the bar's left edge (t = 0) two points share the time.
    const auto line = c.draw({{0.0, 0.0f}, {0.0, 2.0f}, {4.0, 2.0f}});
    ASSERT_TRUE(line);
    EXPECT_FLOAT_EQ(line->front().y, c.centre() - 2.0f * 16.0f);
}

TEST(BendContour, HoldStepsNeverSlopes) {
    Contour c;
    const auto line = c.draw({{1.0, 0.0f}, {2.0, 1.0f}, {3.0, 0.0f}}, true);
    ASSERT_TRUE(line);
    for (std::size_t i = 1; i < line->size(); ++i) {
        const gui::Vec2 a = (*line)[i - 1];
        const gui::Vec2 b = (*line)[i];
        EXPECT_TRUE(a.x == b.x || a.y == b.y) << i;
    }
    const auto interpolated = c.draw({{1.0, 0.0f}, {2.0, 1.0f}, {3.0, 0.0f}}, false);
    ASSERT_TRUE(interpolated);
    EXPECT_LT(interpolated->size(), line->size());
}

TEST(BendContour, HalfOutOfViewStartsAtTheClipWithTheInterpolatedValue) {
    Contour c;
    // The clip starts at 4 s, 3 s after the note's start: halfway between the points at
    // 2 s and 4 s after it.
    c.bench.painter.set_clip(gui::Rect{{x_of(c.g, 4.0), 0.0f}, {2000.0f, 3000.0f}});
    const auto line = c.draw({{0.0, 0.0f}, {2.0, 0.0f}, {4.0, 2.0f}});
    ASSERT_TRUE(line);
    EXPECT_FLOAT_EQ(line->front().x, x_of(c.g, 4.0));
    EXPECT_NEAR(line->front().y, c.centre() - 1.0f * 16.0f, 1e-3f);
}

TEST(BendContour, ValuesClampInsideTheContent) {
    Contour c;
    const auto line = c.draw({{1.0, 500.0f}, {2.0, -500.0f}});
    ASSERT_TRUE(line);
    for (const gui::Vec2 p : *line) {
        EXPECT_GE(p.y, c.g.content.min.y + 2.0f);
        EXPECT_LE(p.y, c.g.content.max.y - 2.0f);
    }
}

TEST(BendContour, DenseContourAtMostFourPointsPerColumn) {
    Contour c;
    c.g = geometry(0.0, 10.0, 800.0f);
    c.bar = note_rect(c.g, 60, 0.0, 10.0);
    std::vector<BendPoint> points;
    for (int i = 0; i < 100'000; ++i) {
        points.push_back({-1.0 + static_cast<double>(i) * 1e-4, static_cast<float>((i * 7919) % 200 - 100) * 0.01f});
    }
    for (const float ppp : {1.0f, 2.0f}) {
        c.bench.pixels_per_point = ppp;
        const auto line = c.draw(points);
        ASSERT_TRUE(line);
        EXPECT_LE(line->size(), static_cast<std::size_t>(4 * 800 * ppp + 2)) << ppp;
        EXPECT_GT(line->size(), static_cast<std::size_t>(2 * 800 * ppp)) << ppp;
    }
}

TEST(PaintBend, SegmentsCarryAbsoluteTimesMovedByTheShift) {
    PaintBench bench;
    const RollGeometry g = geometry();
    const Rect bar = note_rect(g, 60, 3.0, 5.0);
    const std::vector<RollSegment> segments{bend_segment(1.0, 1.0f), bend_segment(2.0, 1.0f)};
    // Moved by 2 s: the points now lie at 3 s (the bar's left edge) and 4 s.
    ASSERT_TRUE(paint_bend(bench.canvas(), g, bar, segments, 2.0, false, gui::Color32::white()));
    const auto line = bench.all<gui::PathShape>()[0]->points;
    ASSERT_EQ(line.size(), 3u);
    EXPECT_FLOAT_EQ(line[0].x, x_of(g, 3.0));
    EXPECT_FLOAT_EQ(line[1].x, x_of(g, 4.0));
    EXPECT_FALSE(paint_bend(bench.canvas(), g, bar, {}, 0.0, false, gui::Color32::white()));
}

}  // namespace
}  // namespace roll_test
