// Scripted frames over the kit's command row.
#include <gtest/gtest.h>

#include <functional>

#include "kit_fixture.hpp"
#include "velmora/gui/shape.hpp"
#include "velmora/kit/menu.hpp"
#include "velmora/vantle/colour_mix.hpp"

namespace {

using namespace velmora;
using gui::testing::Harness;
using kit::MenuItem;
using kit_test::use_exact_text;
using vantle::Theme;

struct Row {
    MenuItem item = MenuItem::make("Open");
    float width = 150;
    // Reduced motion lets colours be compared exactly, with no half-finished blend in the way.
    Theme theme = [] {
        Theme t = Theme::light_palette();
        t.reduce_motion = true;
        return t;
    }();
    gui::Response r;
    void operator()(gui::Context& ctx) {
        gui::Ui ui(ctx, gui::WidgetId::from_key("root"), gui::Rect::from_min_size({10, 10}, {width, 100}));
        vantle::theme::with_scoped_theme(ui, theme, [&](gui::Ui& s) { r = item.ui(s); });
    }
};

using kit_test::painted;
using kit_test::Painted;

TEST(MenuRows, GeometryFillsTheRegionAboveTheFloor) {
    // A region of 150 is below the row's floor and gives 200, while 300 is filled completely. The
    // height is 28 in both.
    for (const auto& [region, expected] : {std::pair{150.0f, 200.0f}, {300.0f, 300.0f}}) {
        Harness h;
        use_exact_text(h.ctx());
        Row row;
        row.width = region;
        h.frame(std::ref(row));
        EXPECT_FLOAT_EQ(row.r.rect.width(), expected);
        EXPECT_FLOAT_EQ(row.r.rect.height(), 28.0f);
    }
}

TEST(MenuRows, CheckedRowsShowTheCheckIcon) {
    // Uses a fresh harness for each call and keeps the bounds of everything but text, so two calls
    // differ only through the icon and the checked state.
    const auto shapes_of = [](std::uint8_t icon, bool checked) {
        Harness h;
        use_exact_text(h.ctx());
        Row row;
        row.item.icon = icon;
        row.item.checked = checked;
        h.frame(std::ref(row));
        std::vector<gui::Rect> out;
        for (const gui::ClippedShape* s : h.shapes_on(gui::layer_order::kMiddle))
            if (!std::holds_alternative<gui::TextShape>(s->shape)) out.push_back(s->bounds);
        return out;
    };
    // A checked row with icon 53 draws the same bounds as an unchecked one with 131, so the check
    // takes the icon's place and is not added beside it. The second comparison proves that the
    // bounds can tell the two icons apart.
    EXPECT_EQ(shapes_of(53, true), shapes_of(131, false));
    EXPECT_NE(shapes_of(53, true), shapes_of(53, false));
}

TEST(MenuRows, HoverFillsAndForegroundColours) {
    struct Case {
        bool attention;
        bool danger;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
        Harness h;
        use_exact_text(h.ctx());
        Row row;
        row.item.attention = c.attention;
        row.item.danger = c.danger;
        // The row spans 10 to 210 across and 10 to 38 down, so this point is on it, at mid height.
        h.move_to({50, 24}).frames(3, std::ref(row));
        ASSERT_TRUE(row.r.hovered);
        const Painted p = painted(h);
        ASSERT_EQ(p.fills.size(), 1u);
        const Theme& t = row.theme;
        EXPECT_EQ(p.fills[0], c.attention ? gui::Color32::from_unmultiplied(0xF5, 0x9E, 0x0B, 34) : t.accent_wash);
        ASSERT_FALSE(p.texts.empty());
        // Danger is tested ahead of attention for the text, while the fill depends on attention
        // alone, so a dangerous row keeps the ordinary accent wash.
        EXPECT_EQ(p.texts[0], c.danger ? t.danger : c.attention ? gui::Color32::from_rgb(0xC2, 0x41, 0x0C) : t.text);
    }
}

TEST(MenuRows, DisabledRowsAreMutedAndNeverClick) {
    Harness h;
    use_exact_text(h.ctx());
    Row row;
    row.item.enabled = false;
    row.width = 300;
    row.item.shortcut = gui::KeyboardShortcut{gui::Modifiers::with_ctrl(), gui::Key::O};
    h.frame(std::ref(row));
    // Hovers in a frame of its own before the click, so the missing fill is checked with the
    // pointer resting on the row.
    h.move_to({50, 24}).frame(std::ref(row));
    h.click({50, 24}).frame(std::ref(row));
    EXPECT_FALSE(row.r.clicked);
    EXPECT_FALSE(row.r.enabled);
    const Painted p = painted(h);
    EXPECT_TRUE(p.fills.empty());
    ASSERT_EQ(p.texts.size(), 2u);
    // Label and shortcut in muted_text with every channel halved.
    EXPECT_EQ(p.texts[0], vantle::theme::scale_bytes(row.theme.muted_text, 0.5f));
    EXPECT_EQ(p.texts[1], p.texts[0]);
}

}  // namespace
