/*
 * Runs areas, modals, popups, menu bars and the submenu state through the harness and checks
 * layering, input routing, focus and sizing. Most tests define a UI lambda that stores its
 * responses in locals; the test runs some frames so that rectangles are known, then aims clicks at
 * those rectangles and checks the state after further frames. Responses captured under a condition
 * keep their last value once the condition turns false. Checks on memory, paint layers and popups
 * are made between frames, against what the last frame left behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "velmora/gui/area.hpp"
#include "velmora/gui/popup.hpp"
#include "widget_fixture.hpp"

namespace velmora::gui {
namespace {

using test_widgets::screen;
using test_widgets::use_exact_text;
using testing::Harness;

const WidgetId kRoot = WidgetId::from_key("root");

// Two stacked modals over a button: m2, shown second, is the topmost, and a layer's order together
// with its id decides whether it ranks at or above m2. The modals variable is lowered step by step
// to check that the rank passes to m1 and then to the page.
TEST(ModalLayer, BlocksClicksBelowAndOnlyTheUpperIsTopmost) {
    Harness h;
    use_exact_text(h.ctx());
    int below_clicks = 0;
    int modals = 2;
    ModalResponse first;
    ModalResponse second;
    const auto ui = [&](Context& ctx) {
        Ui root(ctx, kRoot, screen());
        if (button(root, "Below").clicked) ++below_clicks;
        if (modals >= 1) first = show_modal(ctx, WidgetId::from_key("m1"), [](Ui& m) { label(m, "One"); });
        if (modals >= 2) second = show_modal(ctx, WidgetId::from_key("m2"), [](Ui& m) { label(m, "Two"); });
    };
    h.frames(3, ui);
    EXPECT_FALSE(first.topmost);
    EXPECT_TRUE(second.topmost);
    EXPECT_TRUE(is_topmost_modal(h.ctx(), WidgetId::from_key("m2")));
    const Areas& a = areas(h.ctx());
    EXPECT_TRUE(a.at_or_above_topmost_modal({layer_order::kModal, WidgetId::from_key("m2")}));
    EXPECT_FALSE(a.at_or_above_topmost_modal({layer_order::kModal, WidgetId::from_key("m1")}));
    EXPECT_FALSE(a.at_or_above_topmost_modal({layer_order::kMiddle, kRoot}));
    // A tooltip layer ranks above the modal by its order alone; no area called "tip" is ever shown
    // here.
    EXPECT_TRUE(a.at_or_above_topmost_modal({layer_order::kTooltip, WidgetId::from_key("tip")}));

    // This point lies on the "Below" button, as the same click at the end of the test shows, so
    // the zero count comes from the modals and not from a miss.
    h.click({10.0f, 8.0f}).frame(ui);
    h.frames(2, ui);
    EXPECT_EQ(below_clicks, 0);

    modals = 1;
    h.frames(2, ui);
    EXPECT_TRUE(first.topmost);
    modals = 0;
    h.frames(2, ui);
    // With no modal left, an ordinary middle layer passes the test again.
    EXPECT_TRUE(areas(h.ctx()).at_or_above_topmost_modal({layer_order::kMiddle, kRoot}));
    h.click({10.0f, 8.0f}).frame(ui);
    EXPECT_EQ(below_clicks, 1);
}

// Gives the page button focus, opens a modal over it and checks that the focus is dropped, that
// Tab stays inside the modal, and that a click outside the dialog is reported by the backdrop.
TEST(ModalLayer, BackdropReportsAClickAndFocusBelowIsDropped) {
    Harness h;
    use_exact_text(h.ctx());
    bool show = false;
    ModalResponse modal;
    Response below;
    Response ok;
    const auto ui = [&](Context& ctx) {
        Ui root(ctx, kRoot, screen());
        below = button(root, "Below");
        if (show) modal = show_modal(ctx, WidgetId::from_key("m"), [&](Ui& m) { ok = button(m, "OK"); });
    };
    h.frames(2, ui);
    // Requested between frames through the stored response; has_focus is a snapshot, so a further
    // frame is needed before it shows the change.
    below.request_focus();
    h.frame(ui);
    EXPECT_TRUE(below.has_focus);
    show = true;
    h.frames(3, ui);
    EXPECT_FALSE(below.has_focus);
    // Tab goes round the modal's widgets only.
    for (int i = 0; i < 3; ++i) {
        // OK is the modal's only button, so each Tab must land on it again.
        h.key(Key::Tab).frame(ui);
        EXPECT_FALSE(below.has_focus);
        EXPECT_TRUE(ok.has_focus);
    }
    // The modal sits at the centre of the 1024 × 768 fallback viewport; the corner is backdrop.
    h.click({1000.0f, 700.0f}).frame(ui);
    EXPECT_TRUE(modal.backdrop.clicked);
    EXPECT_FALSE(modal.area.response.rect.contains({1000.0f, 700.0f}));
}

// The UI lambda runs once per pass, so sizing gets one entry per pass and not per frame. The first
// pass measures the new area and requests a discard, and the second pass of the same frame lays it
// out with the stored size: two passes, entries true then false.
TEST(Areas, NewAreaGetsOneSizingPassThatTheCallerMayDiscard) {
    Harness h;
    use_exact_text(h.ctx());
    std::vector<bool> sizing;
    const WidgetId id = WidgetId::from_key("floating");
    const auto ui = [&](Context& ctx) {
        const AreaResponse r = Area(id, layer_order::kForeground).fixed_pos({20.0f, 30.0f}).show(ctx, [](Ui& a) {
            label(a, "Measured");
        });
        sizing.push_back(r.sizing_pass);
        if (r.sizing_pass) ctx.request_discard("sizing a new area");
    };
    const FrameOutput& out = h.frame(ui);
    EXPECT_EQ(out.passes, 2u);
    EXPECT_TRUE(h.discarded_with("sizing a new area"));
    EXPECT_EQ(sizing, (std::vector<bool>{true, false}));
    // The stored state is the measured size, 40 by 12, followed by the position given to
    // fixed_pos().
    EXPECT_TRUE(h.memory_is(id, AreaState{{40.0f, 12.0f}, {20.0f, 30.0f}}));
    // The invisible pass painted nothing; the presented one did.
    EXPECT_TRUE(h.has_shape_on(layer_order::kForeground, ShapeKind::text));
    // The size is now remembered, so this frame has no sizing pass and the lambda requests no
    // discard.
    h.frame(ui);
    EXPECT_EQ(sizing.back(), false);
    EXPECT_TRUE(h.no_discard());
}

// Places two overlapping areas of the same order in a small viewport, checks that the offset one
// is pushed back inside, and then raises the lower one.
TEST(Areas, CentredAreaStaysInsideTheViewportAndMovesToTop) {
    Harness h;
    use_exact_text(h.ctx());
    ViewportInfo info;
    info.content_rect = Rect::from_min_size({}, {100.0f, 60.0f});
    h.viewport(info);
    AreaResponse a;
    AreaResponse b;
    const auto ui = [&](Context& ctx) {
        a = Area(WidgetId::from_key("a"), layer_order::kMiddle).centred({400.0f, 0.0f}).show(ctx, [](Ui& u) {
            label(u, "Wide text");
        });
        b = Area(WidgetId::from_key("b"), layer_order::kMiddle).fixed_pos({0.0f, 20.0f}).show(ctx, [](Ui& u) {
            label(u, "Over the other one");
        });
    };
    h.frames(3, ui);
    // An offset of 400 would put the area far to the right of the 100-wide viewport; it is moved
    // back until its right edge is at 100. Vertically nothing is clamped: a 12-high line in a
    // height of 60 starts at (60 - 12) / 2 = 24.
    EXPECT_EQ(a.response.rect.max.x, 100.0f);
    EXPECT_EQ(a.response.rect.min.y, 24.0f);
    const Vec2 both{60.0f, 28.0f};
    // The point must lie in both rectangles, or the checks on which layer is found there would say
    // nothing about stacking.
    ASSERT_TRUE(a.response.rect.contains(both) && b.response.rect.contains(both));
    EXPECT_EQ(layer_under_point(h.ctx(), both), b.layer);
    move_to_top(h.ctx(), a.layer);
    h.frame(ui);
    h.frame(ui);
    EXPECT_EQ(layer_under_point(h.ctx(), both), a.layer);
    // Left of a and below b, so no area covers it.
    EXPECT_EQ(layer_under_point(h.ctx(), {5.0f, 55.0f}), std::nullopt);
}

// Two buttons side by side, each with a popup below it. It is a function object so that the test
// can read the latest responses and switch escape_inside between frames; a popup's optional is
// empty while that popup is closed.
struct TwoPopups {
    Response a;
    Response b;
    std::optional<AreaResponse> popup_a;
    std::optional<AreaResponse> popup_b;
    bool escape_inside = false;

    void operator()(Context& ctx) {
        Ui root(ctx, kRoot, screen(), {layer_order::kBackground, kRoot});
        root.horizontal([&](Ui& row) {
            a = button(row, "A");
            b = button(row, "B");
        });
        // Both toggles run before either popup is drawn, so a click on B is handled before popup
        // A's turn comes.
        toggle_popup_on_click(a, popup_id_for(a.id));
        toggle_popup_on_click(b, popup_id_for(b.id));
        popup_a = popup_below(a, popup_id_for(a.id), [&](Ui& p) {
            label(p, "Inside A");
            // The body runs inside popup_below(), so the key can be consumed here before the popup
            // reacts to it.
            if (escape_inside) p.ctx().input().consume_key(Modifiers::none(), Key::Escape);
        });
        popup_b = popup_below(b, popup_id_for(b.id), [](Ui& p) { label(p, "Inside B"); });
    }
};

// Follows one pair of popups through opening, a click inside, toggling shut, replacement by the
// other, a click outside, and Escape. The steps build on each other: each relies on the open or
// closed state left by the one before.
TEST(Popups, OpenToggleAndCloseRules) {
    Harness h;
    use_exact_text(h.ctx());
    TwoPopups ui;
    // Captures ui by reference, so responses land in the object the test reads even if the
    // callback is copied.
    const auto run = [&](Context& ctx) { ui(ctx); };
    h.frames(2, run);
    const WidgetId pa = popup_id_for(ui.a.id);
    const WidgetId pb = popup_id_for(ui.b.id);
    EXPECT_NE(pa, pb);

    h.click(ui.a.rect.center()).frame(run);
    h.frames(2, run);
    ASSERT_TRUE(is_popup_open(h.ctx(), pa));
    ASSERT_TRUE(ui.popup_a.has_value());
    // Below its button, measured, recorded.
    EXPECT_EQ(ui.popup_a->response.rect.min.y, ui.a.rect.max.y);
    ASSERT_TRUE(popups(h.ctx()).open_popup()->rect.has_value());
    EXPECT_EQ(*popups(h.ctx()).open_popup()->rect, ui.popup_a->response.rect);
    const Vec2 inside = ui.popup_a->response.rect.center();
    EXPECT_EQ(layer_under_point(h.ctx(), inside), ui.popup_a->layer);
    // Marks a region on a Ui made outside a frame and asks for it from a child, which shows that
    // menu_root() searches the ancestors. The lambda is called at once so that both Ui objects are
    // gone before the next frame.
    const std::optional<MenuRegion> root = [&] {
        std::optional<MenuRegion> found;
        Ui probe(h.ctx(), kRoot, screen());
        mark_menu_region(probe, {RegionKind::popup, false, pa});
        Ui child = probe.child_in_rect("c", screen(), Layout::top_down());
        found = menu_root(child);
        return found;
    }();
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->id, pa);

    // A click inside keeps it; the button again toggles it shut.
    h.click(inside).frame(run);
    EXPECT_TRUE(is_popup_open(h.ctx(), pa));
    h.click(ui.a.rect.center()).frame(run);
    EXPECT_FALSE(is_popup_open(h.ctx(), pa));

    // The second popup opening closes the first.
    h.click(ui.a.rect.center()).frame(run);
    h.frame(run);
    h.click(ui.b.rect.center()).frame(run);
    h.frame(run);
    EXPECT_TRUE(is_popup_open(h.ctx(), pb));
    EXPECT_FALSE(is_popup_open(h.ctx(), pa));
    // A closed popup yields no response, so the optional assigned in this frame is empty.
    EXPECT_FALSE(ui.popup_a.has_value());

    // A click outside both closes it.
    h.click({190.0f, 90.0f}).frame(run);
    EXPECT_FALSE(popups(h.ctx()).any_open());

    // Escape closes it unless a widget inside consumes it.
    h.click(ui.a.rect.center()).frame(run);
    // Set before the key is queued, because the frame that receives Escape has to consume it.
    ui.escape_inside = true;
    h.key(Key::Escape).frame(run);
    EXPECT_TRUE(is_popup_open(h.ctx(), pa));
    ui.escape_inside = false;
    h.key(Key::Escape).frame(run);
    EXPECT_FALSE(is_popup_open(h.ctx(), pa));
}

// A popup opened from a button inside a modal is painted above the modal (on the modal order
// group, after the modal's own layer), takes the pointer there, even where it hangs out of the
// modal's area, and leaves the modal the topmost one.
TEST(Popups, OpenedInAModalIsDrawnAboveItAndTakesInput) {
    // Eight rows make the popup tall enough to extend below the small modal, which the click on
    // the last row depends on.
    Harness h;
    use_exact_text(h.ctx());
    const WidgetId modal = WidgetId::from_key("dialog");
    Response button_in_modal;
    std::optional<AreaResponse> shown;
    Response row;
    int rows_clicked = 0;
    ModalResponse m;
    const auto run = [&](Context& ctx) {
        Ui root(ctx, kRoot, screen());
        label(root, "Page");
        m = show_modal(ctx, modal, [&](Ui& ui) {
            button_in_modal = button(ui, "Pick");
            toggle_popup_on_click(button_in_modal, popup_id_for(button_in_modal.id));
            shown = popup_below(button_in_modal, popup_id_for(button_in_modal.id), [&](Ui& p) {
                for (int i = 0; i < 8; ++i) {
                    const Response r = button(p, "Row " + std::to_string(i));
                    if (i == 7) row = r;
                    if (r.clicked) ++rows_clicked;
                }
            });
        });
    };
    h.frames(3, run);
    EXPECT_EQ(button_in_modal.layer, (LayerId{layer_order::kModal, modal}));
    h.click(button_in_modal.rect.center()).frame(run);
    h.frames(3, run);
    ASSERT_TRUE(shown.has_value());
    // The popup takes the order of the layer its button is on, with its own id, so it shares the
    // modal's order group instead of the usual popup order.
    const LayerId popup{layer_order::kModal, popup_id_for(button_in_modal.id)};
    EXPECT_EQ(shown->layer, popup);
    const std::vector<LayerId> order = paint_layers(h.ctx()).layers_in_paint_order();
    const auto at = [&](LayerId l) { return std::find(order.begin(), order.end(), l) - order.begin(); };
    // at() returns order.size() for a missing layer, which would pass the greater-than check
    // below, so presence is asserted first.
    ASSERT_LT(at(popup), static_cast<std::ptrdiff_t>(order.size()));
    EXPECT_GT(at(popup), at(LayerId{layer_order::kModal, modal}));
    EXPECT_TRUE(m.topmost);
    EXPECT_TRUE(areas(h.ctx()).at_or_above_topmost_modal(popup));
    // The last row lies below the modal's own area: the click there is the row's.
    EXPECT_GT(row.rect.min.y, m.area.response.rect.max.y);
    EXPECT_EQ(layer_under_point(h.ctx(), row.rect.center()), popup);
    h.click(row.rect.center()).frame(run);
    EXPECT_EQ(rows_clicked, 1);
    // The row lies outside the modal's area, where a click would otherwise belong to the backdrop.
    EXPECT_FALSE(m.backdrop.clicked);
}

// An open submenu is kept only if both its menu and the submenu itself were marked as shown in the
// latest pass. Each case first settles with both marked, then runs one frame with the marks from
// its row: "submenu not shown" marks only the menu, and the entry is gone after that frame.
TEST(MenuState, DropRules) {
    const WidgetId menu = WidgetId::from_key("menu");
    const WidgetId sub = WidgetId::from_key("sub");
    struct Case {
        const char* name;
        bool menu_shown;
        bool submenu_shown;
        bool kept;
    };
    const Case cases[] = {
        {"both shown", true, true, true},
        {"menu not shown", false, true, false},
        {"submenu not shown", true, false, false},
        {"neither shown", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new context for each case, so that no submenu state leaks from one row to the next.
        Harness h;
        bool phase_two = false;
        const auto ui = [&](Context& ctx) {
            MenuStates& states = menu_states(ctx);
            // Read before anything is set, so it is true only in a pass that starts with no open
            // submenu.
            const bool first = !states.open_submenu(menu);
            if (!phase_two || c.menu_shown) states.mark_shown(ctx, menu);
            if (first) {
                // Opened in this pass: it survives the pass although not shown yet.
                states.set_open_submenu(menu, sub);
                return;
            }
            if (!phase_two || c.submenu_shown) states.mark_shown(ctx, sub);
        };
        h.frames(3, ui);
        ASSERT_EQ(menu_states(h.ctx()).open_submenu(menu), sub);
        // Between frames the pass counter already stands one past the last pass that ran, hence
        // the minus one.
        EXPECT_EQ(menu_states(h.ctx()).last_shown_pass(menu), h.ctx().cumulative_pass() - 1);
        phase_two = true;
        h.frame(ui);
        EXPECT_EQ(menu_states(h.ctx()).open_submenu(menu).has_value(), c.kept);
    }
}

// The first function edits the bar's style and the second that of its menus. The bar gets a height
// of 26 while the menu keeps 16, so the menu's style does not inherit the edits made for the bar.
TEST(MenuBar, BarAndItsMenusTakeTheirOwnStyles) {
    Harness h;
    use_exact_text(h.ctx());
    std::shared_ptr<const Style> bar_style;
    std::shared_ptr<const Style> menu_style;
    std::optional<MenuRegion> root_in_bar;
    Response file;
    const auto ui = [&](Context& ctx) {
        Ui root(ctx, kRoot, screen());
        menu_bar(
            root, [](Style& s) { s.spacing.interact_size.y = 26.0f; }, [](Style& s) { s.spacing.menu_width = 120.0f; },
            [&](Ui& bar) {
                bar_style = bar.style_ptr();
                root_in_bar = menu_root(bar);
                file = menu_button(bar, "File", [&](Ui& menu) {
                    menu_style = menu.style_ptr();
                    button(menu, "Open");
                });
            });
    };
    h.frames(2, ui);
    ASSERT_TRUE(root_in_bar.has_value());
    EXPECT_TRUE(root_in_bar->bar);
    EXPECT_EQ(file.rect.height(), 26.0f);
    EXPECT_EQ(bar_style->spacing.button_padding, (Vec2{2.0f, 0.0f}));
    h.click(file.rect.center()).frame(ui);
    h.frame(ui);
    // The menu body runs only while the menu is open, so a null pointer here would mean that the
    // click had not opened it.
    ASSERT_NE(menu_style, nullptr);
    EXPECT_EQ(menu_style->spacing.menu_width, 120.0f);
    EXPECT_EQ(menu_style->spacing.interact_size.y, 16.0f);
    EXPECT_FALSE(menu_style->visuals.widgets.hovered.bg_stroke.is_visible());
}

// A steady bar copies no style per frame, and a new base style gives new menu styles.
TEST(MenuBar, MenuStyleIsKeptWhileTheBaseStyleIsUnchanged) {
    Harness h;
    use_exact_text(h.ctx());
    std::vector<std::shared_ptr<const Style>> seen;
    const auto ui = [&](Context& ctx) {
        Ui root(ctx, kRoot, screen());
        menu_bar(root, {}, {}, [&](Ui& bar) {
            // Records the shared pointer itself: equal pointers prove that the same style object
            // was reused, which comparing contents could not show.
            seen.push_back(bar.style_ptr());
            menu_button(bar, "File", [](Ui& menu) { button(menu, "Open"); });
        });
    };
    h.frames(3, ui);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[1], seen[2]);
    const std::shared_ptr<const Style> base = Style::dark();
    set_style(h.ctx(), base);
    h.frame(ui);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_NE(seen[3], seen[2]);
    // The fill comes from the new base, while the padding is still the menu styling's own: the
    // style was derived again, not just replaced by the base.
    EXPECT_EQ(seen[3]->visuals.panel_fill, base->visuals.panel_fill);
    EXPECT_EQ(seen[3]->spacing.button_padding, (Vec2{2.0f, 0.0f}));
}

// Uses the state directly, without running a frame. take() returns the submenu and removes it, so
// the read after it finds nothing; clear() removes it without returning it.
TEST(MenuState, ReadSetClearTake) {
    Harness h;
    MenuStates& s = menu_states(h.ctx());
    const WidgetId menu = WidgetId::from_key("m");
    EXPECT_EQ(s.open_submenu(menu), std::nullopt);
    s.set_open_submenu(menu, WidgetId::from_key("x"));
    EXPECT_EQ(s.take(menu), WidgetId::from_key("x"));
    EXPECT_EQ(s.open_submenu(menu), std::nullopt);
    s.set_open_submenu(menu, WidgetId::from_key("y"));
    s.clear(menu);
    EXPECT_EQ(s.open_submenu(menu), std::nullopt);
    const auto menu_look = standard_menu_style(*Style::light());
    EXPECT_EQ(menu_look->visuals.widgets.inactive.weak_bg_fill, Color32::transparent());
}

}  // namespace
}  // namespace velmora::gui
