/*
 * Wraps the body of one open menu with keyboard handling and shared row width. It resets the
 * menu's record, runs the content so that the rows register themselves and report widths, and then
 * reads the record back to settle the width and act on a key. Submenus run inside their parent's
 * content, so the deepest menu sees a key first and consuming it keeps it from the outer ones. The
 * closing helper returns focus to the button that opened the menu.
 */
#include <algorithm>
#include <cmath>

#include "velmora/gui/interaction.hpp"
#include "velmora/kit/menu.hpp"
#include "velmora/vantle/theme.hpp"

namespace velmora::kit {

std::optional<bool> menu::keyboard_menu_body_dyn(gui::Ui& ui, const MenuBodyContext& c,
                                                 const std::function<bool(gui::Ui&)>& content) {
    gui::Context& ctx = ui.ctx();
    const WidgetId k = navigation_id(c.popup);
    MenuNavigation n = MenuNavigation::load_by_key(ctx, k).value_or(MenuNavigation{});
    // Taken out before the reset: 0 asks for the first enabled row, 1 for the last, and 2 means
    // nothing is pending.
    const std::uint8_t pending = n.initial_selection;
    const float w0 = std::max(n.width, kMinMenuWidth);

    n.items.clear();
    // The stamp makes registrations count, as rows are only accepted when their pass equals this
    // one. The record must therefore be stored before content runs.
    n.pass = ctx.cumulative_pass();
    n.bar = c.bar;
    n.measured_width = 0.0f;
    n.closed_by_keyboard = false;
    n.initial_selection = 2;
    if (ctx.pointer().moved()) n.keyboard_active = false;
    MenuNavigation::store(ctx, std::move(n), k);

    // The heading is handed down level by level, so a menu nested several deep still knows the top
    // button. If the parent has none stored, this menu's own button is used.
    WidgetId heading = c.button;
    if (!c.parent.is_none()) heading = load_root_heading(ctx, c.parent).value_or(c.button);
    store_root_heading(ctx, k, heading);

    const bool result = content(ui);

    const std::optional<MenuNavigation> after = MenuNavigation::load_by_key(ctx, k);
    const float w = after ? std::max(after->measured_width, kMinMenuWidth) : kMinMenuWidth;
    // Differences up to half a unit are ignored so that rounding cannot cause endless relayout:
    // from 200 to 200.3 nothing happens, from 200 to 212 the new width is stored and another
    // layout is asked for.
    if (std::fabs(w - w0) > 0.5f) {
        MenuNavigation::set_width(ctx, k, w);
        if (ctx.sizing_pass())
            ctx.request_discard("align menu row widths");
        else
            ctx.request_repaint();
    }

    // Nobody can see the rows yet, so no key is consumed and the pending selection is put back for
    // the pass that shows them.
    if (ctx.sizing_pass() || !ui.painter().is_visible()) {
        MenuNavigation::set_initial_selection(ctx, k, pending);
        return result;
    }
    if (consume_key(ctx, gui::Key::Escape)) {
        close_by_keyboard(ui, c);
        return result;
    }

    const std::vector<NavEntry> items = MenuNavigation::load_by_key(ctx, k).value_or(MenuNavigation{}).items;
    const WidgetId focused = gui::interaction(ctx).focused();
    // With focus elsewhere, for example on a submenu's row, the remaining keys are not for this
    // menu. The opening button counts as ours because focus is still there just after opening.
    const bool ours = focused.is_none() || focused == c.button ||
                      std::any_of(items.begin(), items.end(), [&](const NavEntry& e) { return e.id == focused; });
    if (!ours) return result;

    // These defaults are already the ArrowDown case, which is why its branch is empty.
    SelectionMove move = SelectionMove::Step;
    bool backward = false;
    if (pending == 0 || pending == 1) {
        move = pending == 0 ? SelectionMove::First : SelectionMove::Last;
    } else if (consume_key(ctx, gui::Key::Home)) {
        move = SelectionMove::First;
    } else if (consume_key(ctx, gui::Key::End)) {
        move = SelectionMove::Last;
    } else if (consume_key(ctx, gui::Key::ArrowUp)) {
        backward = true;
    } else if (consume_key(ctx, gui::Key::ArrowDown)) {
    } else if (consume_key(ctx, gui::Key::ArrowLeft)) {
        // Left closes a submenu but steps to the previous root from a top-level menu. Right
        // reaches this function only if no focused submenu button took it while the content ran.
        cancel_focus_move(ctx);
        if (!c.parent.is_none())
            close_by_keyboard(ui, c);
        else
            menu_bar::keyboard_navigation(ui, c, true);
        return result;
    } else if (consume_key(ctx, gui::Key::ArrowRight)) {
        cancel_focus_move(ctx);
        menu_bar::keyboard_navigation(ui, c, false);
        return result;
    } else {
        return result;
    }

    cancel_focus_move(ctx);
    const std::optional<WidgetId> current = focused.is_none() ? std::nullopt : std::optional<WidgetId>(focused);
    if (const std::optional<WidgetId> next = step_selection(items, current, move, backward)) {
        focus_item(ctx, *next);
    } else if (pending == 0 || pending == 1) {
        // There was no enabled row to select, so the wish is kept for the next pass.
        MenuNavigation::set_initial_selection(ctx, k, pending);
    }
    MenuNavigation::mark_keyboard_active(ctx, k);
    return result;
}

void menu::close_by_keyboard(gui::Ui& ui, const MenuBodyContext& c) {
    gui::Context& ctx = ui.ctx();
    if (!c.parent.is_none()) {
        // Clears only the parent's link to this submenu; the parent menu itself stays open.
        gui::menu_states(ctx).clear(c.parent);
    } else if (gui::popups(ctx).is_open(c.popup)) {
        gui::popups(ctx).close();
    }
    // The mark keeps a pointer resting on the submenu's button from opening it again at once.
    MenuNavigation::mark_closed(ctx, c.popup);
    take_focus(ctx, c.button);
    ctx.request_repaint();
}

void menu::popup_content(gui::Ui& ui, const MenuBodyContext& c,
                         const std::function<void(gui::Ui&, const MenuBodyContext&)>& body) {
    gui::Style s = ui.style();
    vantle::theme::apply_style(vantle::theme::current(ui), s);
    ui.set_style(std::make_shared<const gui::Style>(std::move(s)));
    // Rows fill the available width, so the region is as wide as the aligned rows.
    const float w = MenuNavigation::menu_width(ui.ctx(), c.popup);
    // Equal limits pin the region to one width, so it neither grows nor shrinks with its rows.
    ui.set_max_width(w);
    ui.set_min_width(w);
    body(ui, c);
}

}  // namespace velmora::kit
