/*
 * Runs short user interfaces through a test harness and checks what they leave behind: the
 * returned rects and flags, the shapes recorded on each layer and the accessibility nodes. Each
 * test builds its own harness, queues pointer input or time on it, then calls frame, which runs
 * the closure against that input. Results are captured by reference, so they can be read after the
 * frame ends. The exact text style makes a character 5 wide and a row 12 high, which lets the
 * expected rects be worked out by hand. The two style tests need no frame, because they act on the
 * style store directly.
 */
#include <gtest/gtest.h>

#include <memory>
#include <variant>

#include "widget_fixture.hpp"

namespace velmora::gui {
namespace {

using testing::Harness;

// The store tells styles apart by pointer, not by content. Setting the pointer it already holds
// returns false and leaves the generation alone; a different pointer returns true and raises it by
// one, even when both styles compare equal.
TEST(StyleIdentity, SamePointerKeepsIdentityEqualCopyDoesNot) {
    Harness h;
    StyleStore& store = style_store(h.ctx());
    const auto mine = std::make_shared<const Style>(*Style::light());
    EXPECT_TRUE(set_style(h.ctx(), mine));
    const std::uint64_t g = store.generation();
    EXPECT_FALSE(set_style(h.ctx(), mine));
    EXPECT_EQ(store.generation(), g);
    const auto copy = std::make_shared<const Style>(*mine);
    // This has to hold first: with equal contents, the change reported below can come only from
    // the new pointer.
    ASSERT_EQ(*copy, *mine);
    EXPECT_TRUE(set_style(h.ctx(), copy));
    EXPECT_EQ(store.generation(), g + 1);
    EXPECT_EQ(style(h.ctx()), copy);
    EXPECT_NE(style(h.ctx()), mine);
}

TEST(StyleIdentity, PreferenceAndSystemReportPickTheTheme) {
    Harness h;
    StyleStore& store = style_store(h.ctx());
    EXPECT_FALSE(style(h.ctx())->visuals.dark);
    store.report_system_theme(Theme::dark);
    EXPECT_EQ(style(h.ctx()), Style::dark());
    // The system report still says dark here, so getting the light style shows that an explicit
    // preference wins over the report.
    store.set_preference(ThemePreference::light);
    EXPECT_EQ(style(h.ctx()), Style::light());
    store.set_preference(ThemePreference::dark);
    EXPECT_TRUE(style(h.ctx())->visuals.dark);
    EXPECT_DOUBLE_EQ(style(h.ctx())->tooltip_delay_s, 0.45);
    EXPECT_NE(Style::light()->visuals.panel_fill, Style::dark()->visuals.panel_fill);
}

// The fill of the first rectangle painted on the middle layers.
Color32 first_fill(Harness& h) {
    const auto rects = h.shapes_on(layer_order::kMiddle, ShapeKind::rect);
    // Calling front() on an empty list would be undefined, so a frame without rectangles yields a
    // default colour and the caller's comparison decides the outcome.
    if (rects.empty()) return {};
    return std::get<RectShape>(rects.front()->shape).fill;
}

TEST(StyleAndWidgets, PerStateVisualsReachTheButton) {
    Harness h;
    test_widgets::use_exact_text(h.ctx());
    // set_style replaces the whole style, so the copy starts from the exact one and changes three
    // fills; everything else keeps its value.
    Style s = *test_widgets::exact_style();
    s.visuals.widgets.inactive.weak_bg_fill = Color32::from_rgb(1, 2, 3);
    s.visuals.widgets.hovered.weak_bg_fill = Color32::from_rgb(4, 5, 6);
    s.visuals.widgets.active.weak_bg_fill = Color32::from_rgb(7, 8, 9);
    set_style(h.ctx(), std::make_shared<const Style>(s));
    Response r;
    const auto ui_fn = [&](Context& ctx) {
        Ui ui(ctx, WidgetId::from_key("root"), test_widgets::screen());
        r = button(ui, "Play");
    };
    // The point (190, 90) lies far outside the 28 by 16 button, so this frame paints the inactive
    // fill. The next one moves to (10, 8), which is inside.
    h.move_to({190, 90}).frame(ui_fn);
    // "Play": 4 × 5 wide plus padding 4 each side; 12 high plus 2 each side.
    EXPECT_EQ(r.rect, (Rect{{0, 0}, {28, 16}}));
    EXPECT_EQ(first_fill(h), Color32::from_rgb(1, 2, 3));
    h.move_to({10, 8}).frame(ui_fn);
    EXPECT_EQ(first_fill(h), Color32::from_rgb(4, 5, 6));
    // The press is not released before the frame, so the button is held down under the pointer and
    // takes its active fill.
    h.press().frame(ui_fn);
    EXPECT_EQ(first_fill(h), Color32::from_rgb(7, 8, 9));
    EXPECT_TRUE(h.has_shape_on(layer_order::kMiddle, ShapeKind::text));
}

TEST(StyleAndWidgets, CheckboxTogglesAndReportsItsNode) {
    Harness h;
    test_widgets::use_exact_text(h.ctx());
    bool on = false;
    Response r;
    const auto ui_fn = [&](Context& ctx) {
        Ui ui(ctx, WidgetId::from_key("root"), test_widgets::screen());
        label(ui, "Title");
        separator(ui);
        r = checkbox(ui, on, "Loop");
    };
    // The first frame lays the row out. Its response supplies the rect that the click below aims
    // at.
    h.frame(ui_fn);
    EXPECT_FALSE(h.find(AccessRole::CheckBox, "Loop")->has(access_state::kChecked));
    ASSERT_TRUE(h.has_node(AccessRole::Label, "Title"));
    // "Title" has 5 characters of 5 points each, hence 25 wide, and one row is 12 high.
    EXPECT_EQ(h.find(AccessRole::Label, "Title")->rect, (Rect{{0, 0}, {25, 12}}));
    EXPECT_NE(h.tree().find(r.id), nullptr);
    const Vec2 box = r.rect.center();
    h.click(box).frame(ui_fn);
    EXPECT_TRUE(on);
    EXPECT_TRUE(r.changed);
    EXPECT_TRUE(h.find(AccessRole::CheckBox, "Loop")->has(access_state::kChecked));
    // A frame without new input must clear the changed flag, while the value itself stays on.
    h.frame(ui_fn);
    EXPECT_FALSE(r.changed);
    ASSERT_EQ(h.tree().nodes()[1].role, AccessRole::Separator);
    EXPECT_FLOAT_EQ(h.tree().nodes()[1].rect.width(), 200.0f);
}

TEST(StyleAndWidgets, PanelsTakeTheirContentHeight) {
    Harness h;
    test_widgets::use_exact_text(h.ctx());
    ViewportInfo v;
    v.content_rect = Rect{{0, 0}, {300, 200}};
    h.viewport(v);
    Response top;
    Response bottom;
    Rect left;
    h.frame([&](Context& ctx) {
        top = top_panel(ctx, "menu", [](Ui& ui) { label(ui, "File"); });
        bottom = bottom_panel(ctx, "status", [](Ui& ui) { label(ui, "Ready"); });
        // Read after both edge panels have taken their strips, so it holds what is left between
        // them: from 16 down to 200 - 16 = 184.
        left = available_screen_rect(ctx);
        central_panel(ctx, [](Ui& ui) { button(ui, "Go"); });
    });
    // Panel margins are 2 above and below a 12-high row.
    EXPECT_EQ(top.rect, (Rect{{0, 0}, {300, 16}}));
    EXPECT_EQ(bottom.rect, (Rect{{0, 184}, {300, 200}}));
    EXPECT_EQ(left, (Rect{{0, 16}, {300, 184}}));
    EXPECT_TRUE(h.has_node(AccessRole::Group, "menu"));
    EXPECT_TRUE(h.has_node(AccessRole::Button, "Go"));
    EXPECT_TRUE(h.has_shape_on(layer_order::kBackground, ShapeKind::rect));
}

TEST(StyleAndWidgets, FrameWrapsItsContentWithMarginsAndShadow) {
    Harness h;
    test_widgets::use_exact_text(h.ctx());
    Response r;
    h.frame([&](Context& ctx) {
        Ui ui(ctx, WidgetId::from_key("root"), test_widgets::screen());
        Frame f;
        f.inner_margin = Margin::same(4.0f);
        f.outer_margin = Margin::same(2.0f);
        f.fill = Color32::from_rgb(9, 9, 9);
        f.stroke = {1.0f, Color32::black()};
        f.shadow = {{2.0f, 2.0f}, 4.0f, 0.0f, Color32::from_black_alpha(50)};
        r = f.show(ui, [](Ui& inner) { label(inner, "ab"); });
    });
    // The label "ab" is 10 by 12. Inner margins of 4 make it 18 by 20, and outer margins of 2 make
    // it 22 by 24. The stroke adds nothing to the size.
    EXPECT_EQ(r.rect, (Rect{{0, 0}, {22, 24}}));
    const auto rects = h.shapes_on(layer_order::kMiddle, ShapeKind::rect);
    // Fill and stroke share one rectangle shape, which leaves out the outer margin; the shadow is
    // recorded as a shape of its own kind.
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(std::get<RectShape>(rects[0]->shape).rect, (Rect{{2, 2}, {20, 22}}));
    EXPECT_TRUE(h.has_shape_on(layer_order::kMiddle, ShapeKind::shadow));
}

TEST(Tooltips, AppearAfterTheDelayOnTheTooltipLayer) {
    Harness h;
    test_widgets::use_exact_text(h.ctx());
    h.frame_step_s = 0.05;
    bool shown = false;
    const auto ui_fn = [&](Context& ctx) {
        Ui ui(ctx, WidgetId::from_key("root"), test_widgets::screen());
        ui.horizontal([&](Ui& row) {
            const Response a = button(row, "Rec");
            const Response b = button(row, "Stop");
            // The single | makes both calls run in every frame. With || the second button's
            // tooltip would be skipped whenever the first one shows.
            shown = hover_tooltip(a, "Record") | hover_tooltip(b, "Stop playback");
        });
    };
    h.move_to({150, 90}).frame(ui_fn);
    h.move_to({5, 5}).frame(ui_fn);  // hovered from here: 0 s
    EXPECT_FALSE(shown);
    // 0.44 s is just short of the 0.45 s delay; the further 0.01 s below reaches it exactly.
    h.step(0.44).frame(ui_fn);
    EXPECT_FALSE(shown);
    EXPECT_FALSE(h.has_node(AccessRole::Tooltip, "Record"));
    EXPECT_TRUE(h.no_shape_on(layer_order::kTooltip));
    h.step(0.01).frame(ui_fn);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(h.has_node(AccessRole::Tooltip, "Record"));
    EXPECT_FALSE(h.has_node(AccessRole::Tooltip, "Stop playback"));
    EXPECT_TRUE(h.has_shape_on(layer_order::kTooltip, ShapeKind::text));
    // Moving to another widget starts its own wait.
    h.move_to({40, 5}).frame(ui_fn);
    // The old tooltip goes at once, and the time spent on the first button does not count for the
    // second.
    EXPECT_FALSE(shown);
    h.step(0.45).frame(ui_fn);
    EXPECT_TRUE(h.has_node(AccessRole::Tooltip, "Stop playback"));
}

// A tooltip stays inside the window: at its right edge it moves left, at its bottom it goes
// over its control, and a text wider than the window wraps. It never covers its control.
TEST(Tooltips, StayInsideTheWindowAndClearOfTheirControl) {
    struct Case {
        const char* name;
        Vec2 at;  // the control's top left
        std::string text;
    };
    // 90 characters of 5 points are 450 wide, more than the 320 of the window, so this text has to
    // wrap. The long sentence in the other cases is 39 characters, or 195 wide, and would run past
    // the edge from x = 280.
    const std::string long_text(90, 'w');
    for (const Case& c : {Case{"right edge", {280.0f, 30.0f}, "Isolate piano before transcribing a mix"},
                          Case{"bottom right", {280.0f, 176.0f}, "Isolate piano before transcribing a mix"},
                          Case{"wider than the window", {120.0f, 30.0f}, long_text},
                          Case{"plain", {10.0f, 30.0f}, "Stop"}}) {
        SCOPED_TRACE(c.name);
        // A new harness for each case keeps hover time and pointer position from carrying over to
        // the next.
        Harness h;
        test_widgets::use_exact_text(h.ctx());
        const Rect window = Rect::from_min_size({}, {320.0f, 200.0f});
        ViewportInfo info;
        info.content_rect = window;
        h.viewport(info);
        Rect control = Rect::nothing();
        const auto ui_fn = [&](Context& ctx) {
            Ui ui(ctx, WidgetId::from_key("root"), Rect::from_min_size(c.at, {40.0f, 24.0f}));
            const Response b = button(ui, "Go");
            control = b.rect;
            hover_tooltip(b, c.text);
        };
        // The first frame finds out where the control is, the second starts the hover at its
        // centre, and the third passes the delay with 0.5 s.
        h.frame(ui_fn);
        h.move_to(control.center()).frame(ui_fn);
        h.step(0.5).frame(ui_fn);
        const AccessNode* tip = h.find(AccessRole::Tooltip, c.text);
        ASSERT_NE(tip, nullptr);
        EXPECT_TRUE(window.contains_rect(tip->rect)) << tip->rect.min.x << "," << tip->rect.min.y << " "
                                                     << tip->rect.max.x << "," << tip->rect.max.y;
        EXPECT_FALSE(tip->rect.intersects(control));
        // Every glyph of it is inside the window too.
        for (const ClippedShape* s : h.shapes_on(layer_order::kTooltip, ShapeKind::text))
            EXPECT_TRUE(window.contains_rect(s->bounds));
    }
}

}  // namespace
}  // namespace velmora::gui
