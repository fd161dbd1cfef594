/*
 * Checks how surfaces are turned into shapes, mostly without running a frame. The mesh tests call
 * theme::gradient_mesh directly and count rows, vertices and indices. The painter tests send each
 * call through one Painter into a shared ShapeList, which has to be cleared between cases because
 * the checks count and index its shapes from zero. Only the widget test needs a harness frame,
 * since it reads the rectangles that the laid-out divider and badge return.
 */
#include <gtest/gtest.h>

#include <string>

#include "kit_fixture.hpp"
#include "velmora/vantle/colour_mix.hpp"
#include "velmora/vantle/painting.hpp"

namespace {

using namespace velmora;
using gui::Rect;
using vantle::Color32;
using vantle::Theme;
namespace theme = vantle::theme;

// The two ends differ on purpose: a gradient with equal ends is painted as a plain rectangle, and
// the mesh checks tell top from bottom by colour.
const vantle::VerticalGradient kTwoColours{Color32::from_rgb(255, 255, 255), Color32::from_rgb(0, 0, 0)};

TEST(GradientMesh, RowCountsAndTriangles) {
    struct Case {
        Rect rect;
        std::uint8_t radius;
        std::size_t rows;
    };
    // Rows are those of the top corners, the middle band and the bottom corners. Radius 12 gives
    // 49 rows, while radius 0 shrinks each corner part to one row and gives 33.
    const Case cases[] = {
        {Rect{{0, 0}, {100, 40}}, 12, 9 + 31 + 9},
        {Rect{{0, 0}, {100, 40}}, 0, 1 + 31 + 1},
        {Rect{{0, 0}, {100, 0.9f}}, 0, 2},  // no middle band within 1 point
    };
    for (const Case& c : cases) {
        const gui::MeshShape m = theme::gradient_mesh(c.rect, gui::CornerRadii::same(c.radius), kTwoColours);
        // Each row has a left and a right vertex, and neighbouring rows are joined by two
        // triangles. So 49 rows make 98 vertices and 6 * 48 = 288 indices.
        EXPECT_EQ(m.vertices.size(), 2 * c.rows) << int(c.radius);
        EXPECT_EQ(m.indices.size(), 3 * 2 * (c.rows - 1)) << int(c.radius);
        ASSERT_FALSE(m.vertices.empty());
        EXPECT_EQ(m.vertices.front().colour, kTwoColours.top);
        // Heights under one point never reach the bottom colour (progress over max(height, 1)).
        if (c.rect.height() >= 1.0f) {
            EXPECT_EQ(m.vertices.back().colour, kTwoColours.bottom);
        }
        EXPECT_FLOAT_EQ(m.vertices.front().pos.y, c.rect.min.y);
        EXPECT_FLOAT_EQ(m.vertices.back().pos.y, c.rect.max.y);
    }
    // With radius 12 the top row is pulled in to the centre of the corner's width.
    const gui::MeshShape m = theme::gradient_mesh(Rect{{0, 0}, {100, 40}}, gui::CornerRadii::same(12), kTwoColours);
    // Vertices 0 and 1 are the left and right ends of the top row: 0 + 12 and 100 - 12.
    EXPECT_FLOAT_EQ(m.vertices[0].pos.x, 12.0f);
    EXPECT_FLOAT_EQ(m.vertices[1].pos.x, 88.0f);
}

TEST(GradientMesh, CloseRowsAreMerged) {
    // A 1-point-high pill: both rounded ends fall within a point, rows 0.004 apart.
    const Rect r{{0, 0}, {60, 1.02f}};
    const gui::MeshShape m = theme::gradient_mesh(r, gui::CornerRadii::same(8), kTwoColours);
    ASSERT_GE(m.vertices.size(), 4u);
    // Two rounded ends of nine rows each would make 36 vertices, so a smaller count shows that
    // rows were dropped.
    EXPECT_LT(m.vertices.size(), 2u * 18u);
    // Stepping by two compares the left vertex of each row with that of the row above. Rows stay
    // at least 0.05 apart, with a little slack for float rounding.
    for (std::size_t v = 2; v < m.vertices.size(); v += 2)
        EXPECT_GE(m.vertices[v].pos.y - m.vertices[v - 2].pos.y, 0.05f - 1e-6f) << v;
    // The indices must follow the merged rows: with V vertices there are V / 2 - 1 gaps of six
    // indices, which is 3 * (V - 2).
    EXPECT_EQ(m.indices.size(), 3 * (m.vertices.size() - 2));
}

TEST(SurfacePainters, EarlyOutsAndSingleShapes) {
    gui::ShapeList list;
    gui::Painter p(list, Rect{{-1000, -1000}, {1000, 1000}});
    // A width of 0.4 is too thin to paint, so not even an empty shape is added.
    theme::paint_gradient_rect(p, Rect{{0, 0}, {0.4f, 40}}, gui::CornerRadii::same(4), kTwoColours);
    EXPECT_TRUE(list.empty());
    // Equal top and bottom colours need no mesh and come out as one ordinary rectangle.
    theme::paint_gradient_rect(p, Rect{{0, 0}, {40, 40}}, gui::CornerRadii::same(4),
                               theme::solid_gradient(Color32::from_rgb(1, 2, 3)));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(gui::kind_of(list[0].shape), gui::ShapeKind::rect);
    list.clear();

    theme::paint_top_highlight(p, Rect{{0, 0}, {4, 20}}, {}, Color32::white());
    EXPECT_TRUE(list.empty());
    // The line is inset by the corner radius, from 6 to 40 - 6 = 34, and lies one point below the
    // top edge. Even an alpha of 1 is still painted.
    theme::paint_top_highlight(p, Rect{{0, 0}, {40, 20}}, gui::CornerRadii::same(6), Color32::from_white_alpha(1));
    ASSERT_EQ(list.size(), 1u);
    const auto& line = std::get<gui::LineShape>(list[0].shape);
    EXPECT_EQ(line.stroke.colour.a, 1);
    EXPECT_FLOAT_EQ(line.from.x, 6.0f);
    EXPECT_FLOAT_EQ(line.to.x, 34.0f);
    EXPECT_FLOAT_EQ(line.from.y, 1.0f);
    list.clear();

    theme::paint_scrim(p, Rect{{0, 0}, {100, 100}}, 0, true, 0.5f);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(std::get<gui::RectShape>(list[0].shape).fill.a, 64);
    list.clear();
    // A strength this close to zero adds no shape at all, rather than a transparent one.
    theme::paint_scrim(p, Rect{{0, 0}, {100, 100}}, 0, false, 0.001f);
    EXPECT_TRUE(list.empty());

    theme::paint_focus_ring(p, Rect{{10, 10}, {50, 30}}, gui::CornerRadii::same(6), Color32::from_rgb(0, 0, 255));
    // The order matters: the halo is added first and the ring after it. The halo's rectangle is
    // 1.5 larger on each side, so 10 becomes 8.5 and 50 becomes 51.5.
    ASSERT_EQ(list.size(), 2u);
    const auto& halo = std::get<gui::RectShape>(list[0].shape);
    EXPECT_EQ(halo.rect, (Rect{{8.5f, 8.5f}, {51.5f, 31.5f}}));
    EXPECT_EQ(halo.stroke_kind, gui::StrokeKind::outside);
    EXPECT_EQ(halo.stroke.colour.a, 44);
    EXPECT_EQ(std::get<gui::RectShape>(list[1].shape).stroke.width, 1.5f);
}

TEST(SurfacePainters, ElevationTable) {
    const vantle::ShadowSpec d2 = theme::elevation_shadow(true, 2);
    EXPECT_EQ(d2, (vantle::ShadowSpec{Color32::from_black_alpha(168), 0, 18, 44, 0}));
    EXPECT_EQ(theme::elevation_shadow(false, 0), (vantle::ShadowSpec{Color32::from_black_alpha(13), 0, 1, 3, 0}));
    // Levels above 2 use the entry for 2, so a large level does not run past the table.
    EXPECT_EQ(theme::elevation_shadow(false, 9), theme::elevation_shadow(false, 2));
}

TEST(SurfaceWidgets, BadgeToneAndDivider) {
    gui::testing::Harness h;
    kit_test::use_exact_text(h.ctx());
    const Theme t = Theme::light_palette();
    gui::Response badge, divider;
    h.frame([&](gui::Context& ctx) {
        theme::apply(t, ctx);
        gui::Ui ui(ctx, gui::WidgetId::from_key("root"), Rect{{0, 0}, {300, 100}});
        ui.set_clip_rect(Rect{{0, 0}, {1, 1}});  // the divider still takes its room
        ui.horizontal([&](gui::Ui& row) {
            divider = vantle::widgets::vertical_divider(row);
            badge = vantle::widgets::badge(row, "Beta", 7);
        });
    });
    EXPECT_FLOAT_EQ(divider.rect.width(), 13.0f);
    EXPECT_FLOAT_EQ(divider.rect.height(), 18.0f);
    // Four characters of 5.5 each, plus 14 of room around them, make 36.
    EXPECT_FLOAT_EQ(badge.rect.width(), 4 * 5.5f + 14.0f);
    // Tones past 4 fall back to the muted text colour; 5 is the first such value and 4 the last
    // with its own.
    EXPECT_EQ(vantle::widgets::tone_colour(t, 7), t.muted_text);
    EXPECT_EQ(vantle::widgets::tone_colour(t, 5), t.muted_text);
    EXPECT_EQ(vantle::widgets::tone_colour(t, 4), t.danger);
    EXPECT_TRUE(h.has_node(gui::AccessRole::Label, "Beta"));
}

}  // namespace
