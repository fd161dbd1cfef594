// Scripted frames over the inset group, the status bar and keyboard paging, and the follow
// state's table.
#include <gtest/gtest.h>

#include <functional>

#include "kit_fixture.hpp"
#include "velmora/gui/area.hpp"
#include "velmora/gui/interaction.hpp"
#include "velmora/gui/scroll_area.hpp"
#include "velmora/kit/components/inset_group.hpp"
#include "velmora/kit/components/status_bar.hpp"
#include "velmora/kit/scroll_paging.hpp"
#include "velmora/vantle/colour_mix.hpp"

namespace {

using namespace velmora;
using gui::testing::Harness;
using kit::FollowState;
using kit::InsetGroup;
using kit::StatusBar;
using kit_test::screen;
using kit_test::use_exact_text;
using vantle::Theme;
namespace th = vantle::theme;

// A frame callback that runs body in a root region under a scoped theme. Tests hand it over with
// std::ref, so the frame uses this very object and not a copy. body has to be set first, because
// calling an empty std::function throws.
struct Themed {
    Theme theme = Theme::light_palette();
    gui::Rect area = kit_test::screen();
    std::function<void(gui::Ui&)> body;
    void operator()(gui::Context& ctx) {
        gui::Ui ui(ctx, gui::WidgetId::from_key("root"), area);
        th::with_scoped_theme(ui, theme, [&](gui::Ui& r) { body(r); });
    }
};

// Looks at the middle layer only, so tooltips and shapes painted into the background layer do not
// count.
std::size_t count(Harness& h, gui::ShapeKind kind) { return h.shapes_on(gui::layer_order::kMiddle, kind).size(); }

// Density matters for size 0 alone, 28 against 24; the rows for the other sizes expect 24, 28 and
// 34. The shade line depends on the content's width: it is absent at 14 and present at 15 for size
// 2, and absent at 16 and present at 17 for size 3, so the limit itself still counts as too
// narrow.
TEST(InsetGroups, HeightsByDensityAndSizeAndTheShadeLine) {
    struct Case {
        std::uint8_t size;
        bool comfortable;
        float inner_width;
        float height;
        bool shade;
    };
    const Case cases[] = {
        {0, true, 40, 28, true}, {0, false, 40, 24, true}, {1, true, 40, 24, true}, {3, false, 40, 34, true},
        {2, true, 14, 28, false}, {2, true, 15, 28, true}, {3, true, 16, 34, false}, {3, true, 17, 34, true},
    };
    for (const Case& k : cases) {
        Harness h;
        use_exact_text(h.ctx());
        gui::Response strip;
        int result = 0;
        Themed scene;
        scene.theme.comfortable = k.comfortable;
        scene.body = [&](gui::Ui& ui) {
            // show returns the callback's own value together with the strip's response. The 7 is
            // there to prove that the value passes through unchanged.
            auto [value, r] = InsetGroup::show(ui, InsetGroup{6, 0, 0, k.size}, [&](gui::Ui& row) {
                row.allocate_exact_space({k.inner_width, 10});
                return 7;
            });
            result = value;
            strip = r;
        };
        h.frame(std::ref(scene));
        EXPECT_EQ(result, 7);
        EXPECT_FLOAT_EQ(strip.rect.height(), k.height) << int{k.size} << " " << k.comfortable;
        // The strip is as wide as its content, so inner_width directly controls the width on which
        // the shade line depends.
        EXPECT_FLOAT_EQ(strip.rect.width(), k.inner_width);
        EXPECT_EQ(count(h, gui::ShapeKind::line), k.shade ? 1u : 0u) << "width " << k.inner_width;
    }
}

// The light theme goes a quarter of the way from window background to panel surface, (248, 249,
// 252) toward (240, 242, 247), which gives (246, 247, 251). The dark theme goes 34%.
TEST(InsetGroups, FillMovesTowardThePanelByTheme) {
    for (const Theme& t : {Theme::light_palette(), Theme::dark_palette()}) {
        Harness h;
        Themed scene;
        scene.theme = t;
        scene.body = [&](gui::Ui& ui) { InsetGroup::show(ui, InsetGroup{}, [](gui::Ui& row) { row.allocate_exact_space({30, 10}); }); };
        h.frame(std::ref(scene));
        const auto rects = h.shapes_on(gui::layer_order::kMiddle, gui::ShapeKind::rect);
        ASSERT_GE(rects.size(), 2u);
        // The fill has to be the first rectangle, since later ones paint over it.
        EXPECT_EQ(std::get<gui::RectShape>(rects[0]->shape).fill,
                  th::mix(t.window_background, t.panel_surface, t.dark ? 0.34f : 0.25f));
    }
}

// Joins a status record to a themed scene as wide as the bar. The body lambda captures this, so a
// copied or moved Bar would still draw from the old object; the tests build it in place and pass
// only its scene.
struct Bar {
    Themed scene;
    StatusBar status;
    gui::Response response;
    explicit Bar(float width) {
        scene.area = gui::Rect::from_min_size({0, 0}, {width, 29});
        status.id = gui::WidgetId::from_key("status");
        scene.body = [this](gui::Ui& ui) { response = StatusBar::body(status, ui, scene.theme); };
    }
};

// Gathers the label texts from the accessibility tree in node order, whether or not the painted
// text was cut.
std::vector<std::string> labels(Harness& h) {
    std::vector<std::string> out;
    for (const gui::AccessNode& n : h.tree().nodes())
        if (n.role == gui::AccessRole::Label) out.push_back(n.label);
    return out;
}

// The items are joined with a spaced middle dot. Setting right_text afterwards replaces the joined
// items as the right part.
TEST(StatusBars, RightPartJoinsItemsAndTakesAtMostHalf) {
    Harness h;
    use_exact_text(h.ctx());
    Bar bar(400);
    bar.status.message = "Ready";
    bar.status.items = {"48 kHz", "256", "2.1 ms"};
    h.frame(std::ref(bar.scene));
    EXPECT_EQ(bar.status.right_part_text(), "48 kHz \u00b7 256 \u00b7 2.1 ms");
    EXPECT_NE(h.find(gui::AccessRole::Label, "48 kHz \u00b7 256 \u00b7 2.1 ms"), nullptr);
    // 100 characters at 5.5 points are cut to half of the 400-point bar.
    bar.status.right_text = std::string(100, 'x');
    h.frame(std::ref(bar.scene));
    // The lookup uses the full 100 characters, so the accessible label keeps the whole text even
    // though the painted one is cut.
    const gui::AccessNode* right = h.find(gui::AccessRole::Label, *bar.status.right_text);
    ASSERT_NE(right, nullptr);
    // The text would need 550 points, but the bar grants 200. Its node starts no further right
    // than the middle, and some text shape has to be clipped to the right half, with a tenth of a
    // point allowed for float error.
    EXPECT_LE(right->rect.min.x, 200.0f);
    const auto clipped = h.shapes_on(gui::layer_order::kMiddle, gui::ShapeKind::text);
    ASSERT_FALSE(clipped.empty());
    bool cut = false;
    for (const gui::ClippedShape* s : clipped) cut |= s->clip.min.x >= 199.9f && s->clip.max.x <= 400.1f;
    EXPECT_TRUE(cut);
    EXPECT_NE(labels(h).size(), 0u);
}

// The window's bottom panel: exactly 29 high under the record's id, panel_surface, the body
// 14 in from the left and 12 from the right, a 1-point border line along its top.
TEST(StatusBars, TheBarIsTheWindowsBottomPanel) {
    // The 800 by 600 window makes the expected numbers easy to follow: the bar's top edge is at
    // 600 - 29 = 571, which is also where the space left for the other content ends.
    Harness h;
    use_exact_text(h.ctx());
    h.viewport({.content_rect = gui::Rect::from_min_size({0, 0}, {800, 600})});
    StatusBar status;
    status.id = gui::WidgetId::from_key("velm-status");
    status.message = "Ready";
    status.right_text = "48 kHz";
    gui::Rect left_over;
    gui::Response panel;
    const vantle::Theme t = Theme::dark_palette();
    // The theme is applied before the bar is shown, because show receives only the context and has
    // to find its colours there. The free rectangle is read after show, since before it the bar
    // has not yet taken its share. The outer variables keep the values of the second frame.
    h.frames(2, [&](gui::Context& ctx) {
        vantle::theme::apply(t, ctx);
        panel = StatusBar::show(status, ctx);
        left_over = gui::available_screen_rect(ctx);
    });
    const gui::Rect want{{0, 571}, {800, 600}};
    EXPECT_EQ(panel.rect, want);
    EXPECT_EQ(panel.id, status.id);
    EXPECT_EQ(left_over, (gui::Rect{{0, 0}, {800, 571}}));
    const gui::AccessNode* group = h.tree().find(status.id);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->role, gui::AccessRole::Group);
    EXPECT_EQ(group->rect, want);

    bool filled = false, top_line = false;
    // The bar paints into the background layer, so this scan does not use count(), which looks at
    // the middle one. Fill and line are each searched for among all shapes there, so the test does
    // not depend on their paint order.
    for (const gui::ClippedShape* c : h.shapes_on(gui::layer_order::kBackground)) {
        if (const auto* r = std::get_if<gui::RectShape>(&c->shape))
            filled = filled || (r->rect == want && r->fill == t.panel_surface);
        if (const auto* l = std::get_if<gui::LineShape>(&c->shape))
            top_line = top_line || (l->from == gui::Vec2{0, 571} && l->to == gui::Vec2{800, 571} && l->stroke.width == 1.0f &&
                                    l->stroke.colour == t.border);
    }
    EXPECT_TRUE(filled);
    EXPECT_TRUE(top_line);
    // The body (reported with the message) spans the panel less its 14 and 12 margins; the
    // right text ends at the right margin, centred on the bar.
    const gui::AccessNode* message = h.find(gui::AccessRole::Label, "Ready");
    ASSERT_NE(message, nullptr);
    EXPECT_FLOAT_EQ(message->rect.min.x, 14.0f);
    EXPECT_FLOAT_EQ(message->rect.max.x, 800.0f - 12.0f);
    const gui::AccessNode* right = h.find(gui::AccessRole::Label, "48 kHz");
    ASSERT_NE(right, nullptr);
    EXPECT_FLOAT_EQ(right->rect.max.x, 800.0f - 12.0f);
    // The bar's middle is 571 + 14.5 = 585.5; half a point is allowed for placing the text.
    EXPECT_NEAR(right->rect.center().y, 585.5f, 0.5f);
}

TEST(StatusBars, NarrowWarningShowsNoPillButItsMessage) {
    // The pill is min(w, o) + 34 wide but never wider than the bar left of the right part;
    // the message starts 26 in and ends 8 before that edge, so a bar that leaves the pill
    // 20 or less has no room for the message either.
    for (const float width : {300.0f, 20.0f}) {
        // At 20 wide the message would start at 26 but has to end at 12, so neither text nor pill
        // nor icon is painted. At 300 there is room for all three.
        Harness h;
        use_exact_text(h.ctx());
        Bar bar(width);
        bar.status.kind = 3;
        bar.status.message = "Disk";
        h.frame(std::ref(bar.scene));
        const bool wide = width > 100;
        EXPECT_EQ(count(h, gui::ShapeKind::rect), wide ? 1u : 0u) << width;
        EXPECT_EQ(count(h, gui::ShapeKind::path) > 0, wide) << width;  // the warning icon
        EXPECT_EQ(count(h, gui::ShapeKind::text), wide ? 1u : 0u) << width;
    }
}

TEST(StatusBars, TooltipsForDetailsAndCutMessages) {
    struct Case {
        std::string message;
        std::optional<std::string> detail;
        bool tip;
    };
    const Case cases[] = {{"Saved", std::nullopt, false}, {"Saved", "to /tmp/a.velmora", true},
                          {std::string(80, 'm'), std::nullopt, true}};
    for (const Case& k : cases) {
        Harness h;
        use_exact_text(h.ctx());
        Bar bar(200);
        bar.status.message = k.message;
        bar.status.detail = k.detail;
        h.frame(std::ref(bar.scene));
        // The first frame lays the bar out without the pointer. Then the pointer moves onto the
        // message, a second passes so that the hover delay can run out, and one more frame lets
        // the tooltip reach its layer.
        h.move_to({60, 14}).frame(std::ref(bar.scene));
        h.step(1.0).frame(std::ref(bar.scene));
        h.frame(std::ref(bar.scene));
        EXPECT_EQ(!h.shapes_on(gui::layer_order::kTooltip).empty(), k.tip) << k.message.size();
    }
}

// The steps share one state, so their order is part of the test. A new target scrolls, and so does
// a width change of 0.6, but not one of 0.4. The 0.4 change is not recorded either: 500.6 scrolls
// because it is compared with 500, and against 500.4 it would differ by only 0.2. While disabled
// nothing scrolls, and enabling again scrolls at once, even when target and width equal those of
// the disabled step before it.
TEST(FollowStates, RetargetTable) {
    FollowState s;
    struct Step {
        bool enabled;
        std::uint64_t target;
        float width;
        bool scroll;
    };
    const Step steps[] = {
        {true, 3, 500.0f, true},   {true, 3, 500.0f, false}, {true, 4, 500.0f, true},  {true, 4, 500.4f, false},
        {true, 4, 500.6f, true},   {false, 5, 500.6f, false}, {true, 5, 500.6f, true}, {false, 5, 300.0f, false},
        {true, 5, 300.0f, true},
    };
    int i = 0;
    for (const Step& k : steps) EXPECT_EQ(FollowState::retarget(s, k.enabled, k.target, k.width), k.scroll) << "step " << i++;
    EXPECT_EQ(s.width, 300);
}

// A scroll area 100 high over 1000 points of rows, paging from inside it.
struct Paged {
    // Fixed so that offset() can look up the scroll state under the same id after the frame.
    gui::WidgetId area = gui::WidgetId::from_key("list");
    bool modal = false;
    bool leftover_home = false;
    gui::WidgetId focus_me;
    void operator()(gui::Context& ctx) {
        gui::Ui ui(ctx, gui::WidgetId::from_key("root"), gui::Rect::from_min_size({0, 0}, {200, 100}));
        gui::ScrollArea::vertical_only(area).show(ui, [&](gui::Ui& content) {
            // Called inside the area's content, because the paging acts on the scroll area that
            // encloses the region it is given.
            kit::scroll::keyboard_paging(content);
            content.allocate_exact_space({100, 1000});
        });
        // Read after the scroll area has run, so it is true only if paging left the Home press
        // unconsumed.
        leftover_home = ctx.input().key_pressed(gui::Key::Home);
        // A focusable field outside the list. Its id is kept so that a test can give it the focus
        // between frames.
        focus_me = ui.allocate_exact_size({10, 10}, gui::Sense::click_focus(), ui.make_id("field")).id;
        // The modal is shown after the list, so in the first frame with it the paging code has
        // already run. This is why the tests run frames between setting the flag and pressing a
        // key.
        if (modal) gui::show_modal(ctx, gui::WidgetId::from_key("dialog"), [](gui::Ui& m) { m.allocate_exact_space({50, 50}); });
    }
    float offset(gui::Context& ctx) const { return ctx.memory().get_or_default<gui::ScrollState>(area).offset.y; }
};

// When two paging keys arrive in one frame, PageDown wins over Home, yet both are used up. The
// offsets follow from a 100-point view over 1000 points: End stops at 1000 - 100 = 900, and one
// page up from there is 900 - 90 = 810.
TEST(KeyboardPaging, PrecedenceAndConsumption) {
    Harness h;
    Paged scene;
    h.frame(std::ref(scene));
    h.frame(std::ref(scene));
    h.key(gui::Key::PageDown).key(gui::Key::Home).frame(std::ref(scene));
    EXPECT_FLOAT_EQ(scene.offset(h.ctx()), 90.0f);  // one page (0.9 × 100), Home ignored
    EXPECT_FALSE(scene.leftover_home);               // but consumed
    h.key(gui::Key::End).frame(std::ref(scene));
    EXPECT_FLOAT_EQ(scene.offset(h.ctx()), 900.0f);
    h.key(gui::Key::PageUp).frame(std::ref(scene));
    EXPECT_FLOAT_EQ(scene.offset(h.ctx()), 810.0f);
    h.key(gui::Key::Home).frame(std::ref(scene));
    EXPECT_FLOAT_EQ(scene.offset(h.ctx()), 0.0f);
    // With a modifier the press is not a paging press.
    h.key(gui::Key::PageDown, gui::Modifiers::with_ctrl()).frame(std::ref(scene));
    EXPECT_FLOAT_EQ(scene.offset(h.ctx()), 0.0f);
}

// Two things hold paging back. A focused widget keeps the keys for itself, so Home stays
// unconsumed; an open modal stops the list below it from moving.
TEST(KeyboardPaging, NothingWhileAWidgetHasFocusOrBelowAModal) {
    Harness h;
    Paged scene;
    h.frame(std::ref(scene));
    gui::interaction(h.ctx()).request_focus(scene.focus_me);
    h.frame(std::ref(scene));
    h.key(gui::Key::Home).key(gui::Key::PageDown).frame(std::ref(scene));
    EXPECT_FLOAT_EQ(scene.offset(h.ctx()), 0.0f);
    EXPECT_TRUE(scene.leftover_home);  // left for the focused widget
    // Focus is given up before the modal opens; otherwise the focus alone would explain why the
    // list stands still.
    gui::interaction(h.ctx()).surrender_focus(scene.focus_me);
    scene.modal = true;
    h.frame(std::ref(scene));
    h.frame(std::ref(scene));
    h.key(gui::Key::PageDown).frame(std::ref(scene));
    EXPECT_FLOAT_EQ(scene.offset(h.ctx()), 0.0f);
    // With the modal gone the same key moves the list by a page again, so the earlier zero came
    // from the modal and not from a list that had stopped responding.
    scene.modal = false;
    h.frame(std::ref(scene));
    h.frame(std::ref(scene));
    h.key(gui::Key::PageDown).frame(std::ref(scene));
    EXPECT_FLOAT_EQ(scene.offset(h.ctx()), 90.0f);
}

}  // namespace
