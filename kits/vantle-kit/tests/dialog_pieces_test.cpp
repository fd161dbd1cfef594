// The dialog surface painters and the shared dialog pieces.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "kit_fixture.hpp"
#include "velmora/kit/dialogs/pieces.hpp"
#include "velmora/kit/dialogs/tile_arc.hpp"

namespace {

using namespace velmora;
using gui::testing::Harness;
using kit_test::use_exact_text;
using vantle::Theme;
namespace surface = kit::surface;
namespace dialogs = kit::dialogs;

// Alpha scales with the amount, 96 to 48 in dark and 24 to 12 in light. The offset shrinks less, 8
// to 6 in light at half the amount, and the blur depends on the theme alone.
TEST(DialogSurface, ShadowFollowsTheAmountTable) {
    const gui::Rect rect = gui::Rect::from_min_size({10, 10}, {200, 100});
    const struct {
        bool dark;
        float amount;
        std::uint8_t alpha;
        float offset;
        float blur;
    } cases[] = {
        {true, 1.0f, 96, 10, 28}, {false, 1.0f, 24, 8, 24}, {true, 0.5f, 48, 8, 28},  // round(7.5) = 8
        {false, 0.5f, 12, 6, 24}, {true, 7.0f, 96, 10, 28},                            // clamped to 1
    };
    for (const auto& c : cases) {
        const auto s = surface::shadow(12, rect, c.dark, c.amount);
        ASSERT_TRUE(s.has_value()) << c.amount;
        EXPECT_EQ(s->colour, gui::Color32::from_black_alpha(c.alpha)) << c.dark << " " << c.amount;
        EXPECT_EQ(s->offset, (gui::Vec2{0, c.offset}));
        EXPECT_EQ(s->blur, c.blur);
        EXPECT_EQ(s->corners.top_left, 12.0f);
    }
    // Tiny and negative amounts give no shadow at all rather than a transparent one. NaN needs its
    // own case because every ordered comparison with it is false, so a plain range check can let
    // it through.
    EXPECT_FALSE(surface::shadow(12, rect, true, 0.01f).has_value());
    EXPECT_FALSE(surface::shadow(12, rect, false, -3.0f).has_value());
    EXPECT_FALSE(surface::shadow(12, rect, false, std::nanf("")).has_value());
}

// Line shapes painted by the edge into a fresh list.
std::size_t edge_lines(const Theme& theme, gui::Rect rect, std::uint8_t radius, float amount) {
    gui::ShapeList list;
    // The clip covers everything, so a line missing from the count was not painted, rather than
    // clipped away.
    gui::Painter p(list, gui::Rect::everything());
    surface::paint_edge(p, rect, radius, theme, amount);
    std::size_t lines = 0;
    // Adds 1 for each line and 0 for other shapes, so the rest of the edge does not count as a
    // highlight.
    for (const gui::ClippedShape& s : list.shapes()) lines += std::holds_alternative<gui::LineShape>(s.shape);
    return lines;
}

// The widths fit a limit of 2m + 8, where m is the radius but at least 10: 32 for radius 12 and 28
// for radius 4, which 29 just passes.
TEST(DialogSurface, EdgeHighlightNeedsRoomAndTheDarkTheme) {
    const Theme dark = Theme::dark_palette();
    const Theme light = Theme::light_palette();
    EXPECT_EQ(edge_lines(dark, gui::Rect::from_min_size({}, {30, 40}), 12, 1.0f), 0u);  // 30 is not above 32
    EXPECT_EQ(edge_lines(dark, gui::Rect::from_min_size({}, {33, 40}), 12, 1.0f), 1u);
    EXPECT_EQ(edge_lines(dark, gui::Rect::from_min_size({}, {29, 40}), 4, 1.0f), 1u);  // m is at least 10
    EXPECT_EQ(edge_lines(light, gui::Rect::from_min_size({}, {300, 40}), 12, 1.0f), 0u);

    gui::ShapeList none;
    gui::Painter p(none, gui::Rect::everything());
    // Dark and wide enough for the highlight, so only the amount can hold it back; the list must
    // be empty of every shape, not just of lines.
    surface::paint_edge(p, gui::Rect::from_min_size({}, {300, 40}), 12, dark, 0.01f);
    EXPECT_TRUE(none.empty());
    // The light edge is slate at alpha 24 scaled by the amount.
    EXPECT_EQ(surface::edge_colour(light, 1.0f).to_unmultiplied()[3], 24);
    EXPECT_EQ(surface::edge_colour(light, 0.5f).to_unmultiplied()[3], 12);
}

// The radius stays between 8 and 16: a side of 0 still gives 8, and a side of 100 gives 16.
TEST(DialogPieces, TileRadiusAndSpinnerStart) {
    const struct {
        float side;
        std::uint8_t radius;
    } cases[] = {{20, 8}, {34, 8}, {40, 9}, {50, 12}, {100, 16}, {0, 8}};
    for (const auto& c : cases) EXPECT_EQ(dialogs::tile_radius(c.side), c.radius) << c.side;

    // With a side of 50 the arc's radius is 0.44 × 50 = 22, so it starts at y = 50 − 22 = 28,
    // above the centre because y grows downward.
    const gui::Vec2 c{50, 50};
    // Phase 0 starts straight above the centre; a quarter turn later straight to its right.
    const auto at0 = dialogs::spinner_points(c, 50, 0.0f);
    EXPECT_NEAR(at0.front().x, 50.0f, 1e-4f);
    EXPECT_NEAR(at0.front().y, 28.0f, 1e-4f);
    const auto at25 = dialogs::spinner_points(c, 50, 0.25f);
    EXPECT_NEAR(at25.front().x, 72.0f, 1e-4f);
    EXPECT_NEAR(at25.front().y, 50.0f, 1e-4f);
    // The arc sweeps with growing angle (clockwise on screen) by 1.7592919 radians.
    const float end = -std::numbers::pi_v<float> / 2 + 1.7592919f;
    // The end angle is about 0.188 radians, just past the horizontal on the right, near (71.6,
    // 54.1).
    EXPECT_NEAR(at0.back().x, 50.0f + 22.0f * std::cos(end), 1e-4f);
    EXPECT_NEAR(at0.back().y, 50.0f + 22.0f * std::sin(end), 1e-4f);
}

TEST(DialogPieces, ChipWidthsAndPaintedPieces) {
    // The width is the text plus 16 but at least 28, so an empty chip gets 28 and a text of 40
    // gets 56. Both extras together add 29, making 85.
    EXPECT_EQ(dialogs::status_chip_width(0, false, false), 28.0f);
    EXPECT_EQ(dialogs::status_chip_width(40, false, false), 56.0f);
    EXPECT_EQ(dialogs::status_chip_width(40, true, true), 85.0f);

    Harness h;
    use_exact_text(h.ctx());
    // Declared outside the lambda so that the results outlive the frame and can be checked after
    // it.
    gui::Response empty;
    gui::Response labelled;
    gui::Rect tile;
    gui::Rect divider;
    h.frame([&](gui::Context& ctx) {
        gui::Ui ui(ctx, gui::WidgetId::from_key("root"), gui::Rect::from_min_size({0, 0}, {300, 200}));
        const Theme t = Theme::light_palette();
        const gui::Vec2 before = ui.cursor();
        dialogs::divider(ui, t);
        divider = gui::Rect::from_min_size(before, {300, 1});
        empty = dialogs::status_chip(ui, t, vantle::icons::kNone, "", 2);
        labelled = dialogs::status_chip(ui, t, 131, "READY", 2, true, 0.5f);  // 5 × 5.5 wide at 11 points
        tile = dialogs::paint_tile_icon(ui, t, 61, 40, 1, true, 0.25f);
    });
    EXPECT_EQ(empty.rect.width(), 28.0f);
    EXPECT_EQ(empty.rect.height(), 22.0f);
    // The text is 27.5 wide, so with the padding and both extras the chip comes to 72.5.
    EXPECT_FLOAT_EQ(labelled.rect.width(), 27.5f + 16 + 29);
    EXPECT_EQ(tile.width(), 40.0f);
    EXPECT_EQ(divider.width(), 300.0f);

    // The spinner is the tile arc routine's 17 points: radius 0.44 × 40 from a quarter turn
    // in (phase 0.25 − a quarter) over 1.7592919 radians, 1.6 wide in the accent tone.
    std::vector<gui::Vec2> arc;
    // At phase 0.25 the start angle is π/2 − π/2 = 0, so the arc begins straight to the right of
    // the tile's centre, 17.6 points out.
    kit::dialogs::tile_arc_points(tile.center(), 0.44f * 40.0f, 0.25f * 2.0f * std::numbers::pi_v<float> - std::numbers::pi_v<float> / 2.0f,
                                  1.7592919f, 16, arc);
    // The comparisons below run only for a matching path, so without this flag the test would pass
    // when no spinner is painted.
    bool spinner = false;
    for (const gui::ClippedShape* c : h.shapes_on(gui::layer_order::kMiddle, gui::ShapeKind::path)) {
        const auto& path = std::get<gui::PathShape>(c->shape);
        // Stroke width and point count pick the spinner out from other paths; the equal count also
        // keeps path.points[i] in range below.
        if (path.stroke.width != 1.6f || path.points.size() != arc.size()) continue;
        spinner = true;
        for (std::size_t i = 0; i < arc.size(); ++i) {
            EXPECT_FLOAT_EQ(path.points[i].x, arc[i].x) << i;
            EXPECT_FLOAT_EQ(path.points[i].y, arc[i].y) << i;
        }
        EXPECT_EQ(path.stroke.colour, Theme::light_palette().accent_strong);
    }
    EXPECT_TRUE(spinner);
}

}  // namespace
