/*
 * Checks where a titled cell places its detail line and what happens when that line is too long. A
 * scene draws the cell in a rectangle from x 10 to 110 and keeps the response, and it is passed by
 * std::ref so that the tests can read that response after the frame. Fixed-advance text makes the
 * row heights exact numbers. The tooltip check needs a frame with the pointer on the detail and
 * then a later one.
 */
#include <gtest/gtest.h>

#include <string>

#include "kit_fixture.hpp"
#include "velmora/kit/dialogs/surface.hpp"

namespace {

using namespace velmora;
using gui::testing::Harness;
using kit_test::use_exact_text;

struct CellScene {
    std::string detail;
    gui::Response response;

    void operator()(gui::Context& ctx) {
        gui::Ui ui(ctx, gui::WidgetId::from_key("root"), gui::Rect{{0.0f, 0.0f}, {300.0f, 200.0f}});
        gui::Ui cell = ui.child_in_rect("cell", gui::Rect{{10.0f, 10.0f}, {110.0f, 100.0f}}, gui::Layout::top_down());
        const kit::SheetDetailCell c{"Location", gui::Color32::from_rgb(20, 20, 20), detail,
                                     gui::Color32::from_rgb(120, 120, 120), detail};
        response = c.show(cell);
    }
};

// Fixed-advance rows are 1.2 × size high.
constexpr float kTitleRow = 1.2f * kit::SheetDetailCell::kTitleSize;
constexpr float kDetailRow = 1.2f * kit::SheetDetailCell::kDetailSize;

TEST(SheetDetailCell, EmptyDetailKeepsItsLine) {
    Harness h;
    use_exact_text(h.ctx());
    CellScene scene;
    h.frame(std::ref(scene));
    // The cell starts at y 10; the title row and a gap of 2 come before the detail.
    EXPECT_FLOAT_EQ(scene.response.rect.min.y, 10.0f + kTitleRow + 2.0f);
    EXPECT_FLOAT_EQ(scene.response.rect.height(), kDetailRow);
}

TEST(SheetDetailCell, LongDetailIsCutAtTheEdgeWithTheWholeTextOnHover) {
    Harness h;
    use_exact_text(h.ctx());
    h.frame_step_s = 0.05;
    CellScene scene;
    scene.detail = "/home/player/Music/Velmora/Recordings/2026/etude-in-e-minor.velmora";
    h.frame(std::ref(scene));
    EXPECT_LE(scene.response.rect.max.x, 110.0f);
    EXPECT_FLOAT_EQ(scene.response.rect.height(), kDetailRow);
    const auto texts = h.shapes_on(gui::layer_order::kMiddle, gui::ShapeKind::text);
    ASSERT_EQ(texts.size(), 2u);
    const auto& detail_glyphs = std::get<gui::TextShape>(texts[1]->shape);
    // The glyph bounds are relative to the text's origin, so the origin is added before comparing
    // with the cell's right edge.
    EXPECT_LE(detail_glyphs.origin.x + detail_glyphs.glyphs->bounds.max.x, 110.0f);

    h.move_to(scene.response.rect.center()).frame(std::ref(scene));
    h.step(0.5).frame(std::ref(scene));
    EXPECT_TRUE(h.has_node(gui::AccessRole::Tooltip, scene.detail));
    EXPECT_TRUE(h.has_shape_on(gui::layer_order::kTooltip, gui::ShapeKind::text));
}

}  // namespace
