/*
 * Keeps the per-menu navigation record in context memory and supplies the focus, key and selection
 * helpers that the menu code shares. A menu body rebuilds the record in each pass; rows find it
 * through the id of their enclosing popup region and add themselves and their widths. Opening code
 * arms the record before the body runs, and closing marks it, so that both outlive the pass in
 * which the key was pressed. Root headings sit next to the record under a key of their own.
 */
#include <algorithm>
#include <cmath>

#include "velmora/gui/input.hpp"
#include "velmora/gui/interaction.hpp"
#include "velmora/kit/menu.hpp"
#include "velmora/vantle/theme.hpp"

namespace velmora::kit {

namespace {

// Every setter starts from the defaults when there is no record.
template <class Change>
void change(gui::Context& ctx, WidgetId key, Change&& body) {
    ctx.memory().with<MenuNavigation>(key, std::forward<Change>(body));
}

// Rows and widths only count for the pass that rebuilt the record.
template <class Change>
void change_if_current(gui::Context& ctx, WidgetId key, std::uint64_t pass, Change&& body) {
    // Looked up first because change would create a record, and a row in a popup without a
    // keyboard body should not leave one behind.
    if (!ctx.memory().contains<MenuNavigation>(key)) return;
    change(ctx, key, [&](MenuNavigation& n) {
        if (n.pass == pass) body(n);
    });
}

WidgetId heading_key(WidgetId nav) { return nav.with("root-heading"); }

// The root heading is kept as its own type so it never collides with a record.
struct RootHeading {
    WidgetId id;
};

// A bar is a menu region too but has no rows of this kind, so it gives no result, the same as
// having no region at all.
std::optional<gui::MenuRegion> enclosing_popup_menu(const gui::Ui& ui) {
    const std::optional<gui::MenuRegion> root = gui::menu_root(ui);
    if (!root || root->bar) return std::nullopt;
    return root;
}

}  // namespace

WidgetId menu::navigation_id(WidgetId popup) { return popup.with("vantle-menu-navigation"); }

std::optional<MenuNavigation> MenuNavigation::load_by_key(const gui::Context& ctx, WidgetId key) {
    return ctx.memory().get<MenuNavigation>(key);
}
std::optional<MenuNavigation> MenuNavigation::load(const gui::Context& ctx, WidgetId popup) {
    return load_by_key(ctx, menu::navigation_id(popup));
}
std::optional<MenuNavigation> MenuNavigation::load_for_root(const gui::Context& ctx, const gui::MenuRegion& root) {
    return load(ctx, root.id);
}
void MenuNavigation::store(gui::Context& ctx, MenuNavigation record, WidgetId key) {
    ctx.memory().insert(key, std::move(record));
}
// Sets the width that menu_width hands out from now on; measured_width is the running maximum of
// the current pass and is kept apart from it.
void MenuNavigation::set_width(gui::Context& ctx, WidgetId key, float width) {
    change(ctx, key, [&](MenuNavigation& n) { n.width = width; });
}
void MenuNavigation::set_initial_selection(gui::Context& ctx, WidgetId key, std::uint8_t value) {
    change(ctx, key, [&](MenuNavigation& n) { n.initial_selection = value; });
}
void MenuNavigation::mark_keyboard_active(gui::Context& ctx, WidgetId key) {
    change(ctx, key, [](MenuNavigation& n) { n.keyboard_active = true; });
}
// The three fields change together: a fresh keyboard opening must also cancel an earlier keyboard
// close, or keep_armed_submenu_open would refuse to hold the submenu open.
void MenuNavigation::arm(gui::Context& ctx, WidgetId key, std::uint8_t value) {
    change(ctx, key, [&](MenuNavigation& n) {
        n.keyboard_active = true;
        n.closed_by_keyboard = false;
        n.initial_selection = value;
    });
}
void MenuNavigation::mark_closed(gui::Context& ctx, WidgetId popup) {
    change(ctx, menu::navigation_id(popup), [](MenuNavigation& n) {
        n.keyboard_active = false;
        n.closed_by_keyboard = true;
    });
}
// A second registration under the same id updates the enabled flag and keeps the row's first
// position, so the arrow order is not disturbed.
void MenuNavigation::register_item(gui::Context& ctx, WidgetId key, std::uint64_t pass, NavEntry entry) {
    change_if_current(ctx, key, pass, [&](MenuNavigation& n) {
        const auto it = std::find_if(n.items.begin(), n.items.end(), [&](const NavEntry& e) { return e.id == entry.id; });
        if (it != n.items.end())
            it->enabled = entry.enabled;
        else
            n.items.push_back(entry);
    });
}
void MenuNavigation::note_width(gui::Context& ctx, WidgetId key, std::uint64_t pass, float width) {
    // A single infinite or NaN width would spoil the maximum for the whole menu, so it is dropped.
    if (!std::isfinite(width)) return;
    change_if_current(ctx, key, pass, [&](MenuNavigation& n) {
        // Rows of 150, 212 and 180 leave 212, starting from the 0 set by the body. A NaN already
        // in the record is replaced rather than compared.
        n.measured_width = std::isnan(n.measured_width) ? width : std::max(n.measured_width, width);
    });
}
// Before the first measurement, or without a record, the menu gets the minimum width.
float MenuNavigation::menu_width(const gui::Context& ctx, WidgetId popup) {
    const std::optional<MenuNavigation> n = load(ctx, popup);
    return n ? std::max(n->width, kMinMenuWidth) : kMinMenuWidth;
}

void menu::store_root_heading(gui::Context& ctx, WidgetId key, WidgetId heading) {
    ctx.memory().insert(heading_key(key), RootHeading{heading});
}
std::optional<WidgetId> menu::load_root_heading(const gui::Context& ctx, WidgetId popup) {
    const std::optional<RootHeading> h = ctx.memory().get<RootHeading>(heading_key(navigation_id(popup)));
    // A stored none id counts as no heading, so callers fall back to their own button.
    if (!h || h->id.is_none()) return std::nullopt;
    return h->id;
}

std::optional<WidgetId> menu::step_selection(const std::vector<NavEntry>& entries, std::optional<WidgetId> current,
                                             SelectionMove move, bool backward) {
    std::vector<WidgetId> enabled;
    for (const NavEntry& e : entries)
        if (e.enabled) enabled.push_back(e.id);
    // With nothing enabled there is no move at all; past this point the list is not empty, which
    // front, back and the modulo below need.
    if (enabled.empty()) return std::nullopt;
    if (move == SelectionMove::First) return enabled.front();
    if (move == SelectionMove::Last) return enabled.back();
    const auto it = current ? std::find(enabled.begin(), enabled.end(), *current) : enabled.end();
    // No current row, or one that is disabled or unknown, means entering the list from its edge:
    // forward gives the first row, backward the last.
    if (it == enabled.end()) return backward ? enabled.back() : enabled.front();
    const std::size_t n = enabled.size();
    const auto i = static_cast<std::size_t>(it - enabled.begin());
    // Wraps at both ends. With A, C and D enabled, forward from D is (2 + 1) % 3 = 0, so A, and
    // backward from A is (0 + 3 - 1) % 3 = 2, so D. Adding n first keeps the unsigned index from
    // going below zero.
    return enabled[backward ? (i + n - 1) % n : (i + 1) % n];
}

// Presses with the modifiers that ctrl_or_command tests are left for shortcuts. The count becomes
// a yes or no, so a caller moves one step however many presses matched.
bool menu::consume_key(gui::Context& ctx, gui::Key key) {
    return ctx.input().consume_if([&](const gui::Event& e) {
        const auto* k = std::get_if<gui::KeyEvent>(&e);
        return k != nullptr && k->pressed && k->key == key && !k->modifiers.ctrl_or_command();
    }) > 0;
}

void menu::take_focus(gui::Context& ctx, WidgetId id) {
    gui::Interaction& in = gui::interaction(ctx);
    in.request_focus(id);
    in.claim_arrows(id);
}

// Claims the arrows for whatever already has focus, so that the menu code's own choice of row is
// not joined by a second move for the same key.
void menu::cancel_focus_move(gui::Context& ctx) {
    gui::Interaction& in = gui::interaction(ctx);
    in.claim_arrows(in.focused());
}

void menu::focus_item(gui::Context& ctx, WidgetId id) {
    take_focus(ctx, id);
    ctx.request_repaint();
}

bool menu::inside_popup_menu(const gui::Ui& ui) { return enclosing_popup_menu(ui).has_value(); }

void menu::note_item_width(const gui::Ui& ui, float width) {
    if (!std::isfinite(width)) return;
    const std::optional<gui::MenuRegion> root = enclosing_popup_menu(ui);
    if (!root) return;
    MenuNavigation::note_width(ui.ctx(), navigation_id(root->id), ui.ctx().cumulative_pass(), width);
}

// Uses the current pass number, so the row is dropped if the enclosing menu's body has not reset
// its record in this pass.
void menu::register_item(const gui::Ui& ui, const gui::Response& row) {
    const std::optional<gui::MenuRegion> root = enclosing_popup_menu(ui);
    if (!root) return;
    MenuNavigation::register_item(ui.ctx(), navigation_id(root->id), ui.ctx().cumulative_pass(), {row.id, row.enabled});
}

void menu::open_submenu_in_parent(gui::Ui& ui, WidgetId popup) {
    const std::optional<gui::MenuRegion> root = gui::menu_root(ui);
    if (!root) return;
    gui::menu_states(ui.ctx()).set_open_submenu(root->id, popup);
}

void menu::paint_focus_ring(gui::Ui& ui, const gui::Response& button, const vantle::Theme& theme, bool was_open) {
    gui::Interaction& in = gui::interaction(ui.ctx());
    // A click that closes the menu gives up the focus, so that no ring is left on the button once
    // the pointer moves away.
    if (was_open && button.clicked_by(gui::PointerButton::Primary)) in.surrender_focus(button.id);
    if (in.has_focus(button.id) && !button.hovered)
        ui.painter().rect_stroke(button.rect.shrink(0.75f), gui::CornerRadii::same(5), {1.0f, theme.accent_strong},
                                 gui::StrokeKind::inside);
}

// The return value is the row to select on opening, 0 for the first and 1 for the last. request is
// only ever set to true here, so one already made by the bar is kept. A root opens on Up or Down,
// a nested button on Right.
std::uint8_t PopupMenu::keyboard_open_request(gui::Ui& ui, const gui::Response& button, bool inside_menu, bool& request) {
    if (!button.enabled || !gui::interaction(ui.ctx()).has_focus(button.id)) return 0;
    gui::Context& ctx = ui.ctx();
    if (!inside_menu) {
        if (menu::consume_key(ctx, gui::Key::ArrowUp)) {
            request = true;
            return 1;
        }
        if (menu::consume_key(ctx, gui::Key::ArrowDown)) request = true;
        return 0;
    }
    if (menu::consume_key(ctx, gui::Key::ArrowRight)) request = true;
    return 0;
}

void PopupMenu::arm_navigation(gui::Context& ctx, WidgetId popup, std::uint8_t initial) {
    MenuNavigation::arm(ctx, menu::navigation_id(popup), initial);
}

void PopupMenu::open_by_keyboard(gui::Ui& ui, const gui::Response& button, bool inside_menu, WidgetId popup, bool request) {
    if (!request) return;
    gui::Context& ctx = ui.ctx();
    // Focus stays on the button for now; the menu body moves it to the armed row once the menu is
    // visible.
    menu::take_focus(ctx, button.id);
    ctx.request_repaint();
    if (inside_menu) {
        gui::menu_states(ctx).mark_shown(ctx, popup);
        menu::open_submenu_in_parent(ui, popup);
    } else {
        gui::popups(ctx).open(popup, button.rect);
    }
}

// Run after the submenu's content. An armed submenu is set as the parent's open one again, unless
// a key closed it, which clears keyboard_active, or a key press on its already open button was the
// trigger.
void PopupMenu::keep_armed_submenu_open(gui::Ui& ui, WidgetId popup, bool keyboard_activated, bool was_open) {
    if (keyboard_activated && was_open) return;
    const std::optional<MenuNavigation> n = MenuNavigation::load(ui.ctx(), popup);
    if (n && n->keyboard_active && !n->closed_by_keyboard) menu::open_submenu_in_parent(ui, popup);
}

}  // namespace velmora::kit
