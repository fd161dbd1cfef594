/*
 * Lays out a menu bar and moves the open menu between its root buttons by pointer or arrow key.
 * State lives in a per-bar record in context memory: show loads it, decides moves from the roots
 * of the previous pass, stores it and then runs the content, whose buttons register again and pick
 * up open requests. Afterwards the record is read back, since the local copy is stale by then, and
 * a hover switch is undone or completed against the new roots. A second stored list serves key
 * handling inside a menu body, which runs while the current list is still growing.
 */
#include <algorithm>

#include "velmora/gui/area.hpp"
#include "velmora/gui/interaction.hpp"
#include "velmora/kit/menu.hpp"
#include "velmora/vantle/theme.hpp"

namespace velmora::kit {

namespace {

// Has its own type and key to stay apart from the bar's record, whose roots are emptied and
// refilled in each pass of the bar.
struct CompleteRoots {
    std::vector<NavEntry> list;
};

WidgetId complete_key(WidgetId nav) { return nav.with("complete"); }

// Null covers both a root that is gone and one that is disabled, and show treats the two alike.
// The pointer refers into the list, so it must not outlive or survive a change to it.
const NavEntry* enabled_entry(const std::vector<NavEntry>& list, WidgetId id) {
    for (const NavEntry& e : list)
        if (e.id == id && e.enabled) return &e;
    return nullptr;
}

// Passes on whatever the body returns, so a caller can test and change the record in one step.
template <class Change>
decltype(auto) change_bar(gui::Context& ctx, WidgetId key, Change&& body) {
    return ctx.memory().with<MenuBarNavigation>(key, std::forward<Change>(body));
}

}  // namespace

WidgetId menu_bar::navigation_id(WidgetId bar) { return bar.with("vantle-menu-bar-navigation"); }

std::optional<MenuBarNavigation> MenuBarNavigation::load(const gui::Context& ctx, WidgetId key) {
    return ctx.memory().get<MenuBarNavigation>(key);
}
void MenuBarNavigation::store(gui::Context& ctx, MenuBarNavigation record, WidgetId key) {
    ctx.memory().insert(key, std::move(record));
}
// Appends without looking for duplicates, so it relies on show emptying the list before the
// content runs.
void MenuBarNavigation::register_root(gui::Context& ctx, WidgetId bar, const gui::Response& button) {
    change_bar(ctx, menu_bar::navigation_id(bar),
               [&](MenuBarNavigation& n) { n.roots.push_back({button.id, button.enabled}); });
}
// A request is one-shot: the matching button clears it, so the menu opens once and not again in
// the next pass. Other buttons leave it in place for the root it names.
bool MenuBarNavigation::take_open_request(gui::Context& ctx, WidgetId bar, WidgetId button, bool inside_menu) {
    if (inside_menu) return false;
    const WidgetId key = menu_bar::navigation_id(bar);
    // Checked first so that merely asking does not create a record for a bar that has none.
    if (!ctx.memory().contains<MenuBarNavigation>(key)) return false;
    return change_bar(ctx, key, [&](MenuBarNavigation& n) {
        if (n.open_next.is_none() || n.open_next != button) return false;
        n.open_next = WidgetId::none();
        return true;
    });
}
MenuBarNavigation::Hover MenuBarNavigation::hover_state(gui::Context& ctx, WidgetId bar) {
    return change_bar(ctx, menu_bar::navigation_id(bar),
                      [](MenuBarNavigation& n) { return Hover{n.hover_target, n.hover_switch}; });
}
void MenuBarNavigation::request_open(gui::Context& ctx, WidgetId key, WidgetId root) {
    change_bar(ctx, key, [&](MenuBarNavigation& n) { n.open_next = root; });
}
void MenuBarNavigation::set_restore(gui::Context& ctx, WidgetId key, WidgetId root, WidgetId focus) {
    change_bar(ctx, key, [&](MenuBarNavigation& n) {
        n.restore_root = root;
        n.restore_focus = focus;
    });
}

void menu_bar::store_complete(gui::Context& ctx, WidgetId key, const std::vector<NavEntry>& list) {
    ctx.memory().insert(complete_key(key), CompleteRoots{list});
}
// Replaces the list of the previous pass with the one just built and sets hover_switch back to 2,
// meaning no switch is pending, so a later reader does not act on an old decision.
void menu_bar::finish_pass(gui::Context& ctx, std::vector<NavEntry> list, WidgetId key) {
    ctx.memory().insert(complete_key(key), CompleteRoots{std::move(list)});
    change_bar(ctx, key, [](MenuBarNavigation& n) { n.hover_switch = 2; });
}
// Nothing is returned only when no list was ever stored; an empty list is still a result, and
// keyboard_navigation then finds no next root and does nothing.
std::optional<std::vector<NavEntry>> menu_bar::load_complete(const gui::Context& ctx, WidgetId key) {
    std::optional<CompleteRoots> c = ctx.memory().get<CompleteRoots>(complete_key(key));
    if (!c) return std::nullopt;
    return std::move(c->list);
}

void menu_bar::keyboard_navigation(gui::Ui& ui, const MenuBodyContext& c, bool backward) {
    if (c.bar.is_none()) return;
    gui::Context& ctx = ui.ctx();
    const WidgetId key = navigation_id(c.bar);
    std::vector<NavEntry> roots;
    // The stored full list comes first because this runs from inside an open menu's body. With
    // roots A, B, C and B open, the record may hold only A and B so far, and a step right from B
    // would wrap to A instead of reaching C.
    if (std::optional<std::vector<NavEntry>> complete = load_complete(ctx, key))
        roots = std::move(*complete);
    else if (std::optional<MenuBarNavigation> n = MenuBarNavigation::load(ctx, key))
        roots = std::move(n->roots);
    WidgetId current = c.button;
    // In a submenu c.button is a row of the parent menu and not a root of the bar, so the step has
    // to start from the heading found through the parent.
    if (!c.parent.is_none())
        if (std::optional<WidgetId> h = menu::load_root_heading_for(ctx, c.parent)) current = *h;
    const std::optional<WidgetId> next = menu::step_selection(roots, current, SelectionMove::Step, backward);
    if (!next) return;
    gui::Popups& popups = gui::popups(ctx);
    if (popups.is_open(gui::popup_id_for(current))) popups.close();
    // The next root opens its own menu when its button runs. A root further right can do so in
    // this pass; one further left has already run, hence the repaint request below.
    MenuBarNavigation::request_open(ctx, key, *next);
    menu::take_focus(ctx, *next);
    ctx.request_repaint();
}

// Walks from the given popup down through its open submenus, raising each after its parent so that
// the deepest ends up on top. The visited list ends the walk if the links form a loop.
void menu_bar::raise_menu_chain(gui::Context& ctx, WidgetId popup) {
    std::vector<WidgetId> visited;
    gui::MenuStates& states = gui::menu_states(ctx);
    std::optional<WidgetId> m = popup;
    while (m && std::find(visited.begin(), visited.end(), *m) == visited.end()) {
        visited.push_back(*m);
        states.mark_shown(ctx, *m);
        gui::move_to_top(ctx, {gui::layer_order::kForeground, *m});
        m = states.open_submenu(*m);
    }
}

// The standard menu style replaces the whole style first, so the bar's own values must be set
// after it.
void menu_bar::bar_style(gui::Style& style, const vantle::Theme& theme) {
    style = *gui::standard_menu_style(style);
    style.spacing.button_padding = {7.0f, 3.0f};
    style.spacing.item_spacing.x = 1.0f;
    style.spacing.interact_size.y = 26.0f;
    gui::WidgetLooks& w = style.visuals.widgets;
    w.hovered.weak_bg_fill = theme.subtle_fill;
    w.active.weak_bg_fill = theme.accent_wash;
    for (gui::WidgetVisuals* v : {&w.inactive, &w.hovered, &w.active, &w.open}) v->corner_radius = gui::CornerRadii::same(5);
}

gui::Response MenuBar::show(gui::Ui& ui, const gui::StyleAdjustment& adjust, const std::function<void(gui::Ui&)>& content) {
    gui::Context& ctx = ui.ctx();
    return ui.horizontal([&](gui::Ui& r) {
        gui::Style s = r.style();
        if (adjust) adjust(s);
        r.set_style(std::make_shared<const gui::Style>(s));
        r.set_min_width(std::max(r.available_size().x, 0.0f));
        // Read from the style just set, so an adjustment to interact_size.y also changes the
        // height of the bar.
        r.set_fixed_height(r.style().spacing.interact_size.y);
        gui::mark_menu_region(r, {gui::RegionKind::menu, true, r.id()});

        const WidgetId key = menu_bar::navigation_id(r.id());
        MenuBarNavigation n = MenuBarNavigation::load(ctx, key).value_or(MenuBarNavigation{});
        const std::uint64_t p = ctx.cumulative_pass();
        gui::Popups& popups = gui::popups(ctx);
        gui::Interaction& in = gui::interaction(ctx);

        // A gap means the bar was not shown in some pass, so its roots can no longer be relied on.
        // With last_pass 7, pass 8 keeps the list (8 < 8 is false) while pass 9 drops it (8 < 9).
        if (n.last_pass + 1 < p) {
            n.roots.clear();
            n.restore_root = WidgetId::none();
        } else {
            // Second half of undoing a hover switch: the focus is given back one pass later, and
            // only if the old menu is still open. The exchange makes sure that it is tried once.
            const WidgetId restore = std::exchange(n.restore_root, WidgetId::none());
            if (!restore.is_none() && popups.is_open(gui::popup_id_for(restore))) menu::focus_item(ctx, n.restore_focus);
        }

        const std::optional<gui::Vec2> q = ctx.pointer().latest_position;
        const bool moved = q && (!n.last_pointer || *n.last_pointer != *q);
        n.last_pointer = q;

        WidgetId old, target, focus_before;
        std::optional<WidgetId> taken;
        // Values of hover_switch: 2 is no switch, 1 is a switch made here before the content, 0 is
        // one put off until after the content.
        n.hover_switch = 2;
        // A resting pointer must not pull the menu back after a key has moved it, and a batch that
        // also holds clicks or keys is left to those events.
        if (moved && r.enabled() && ctx.input().all_events_pointer_motion()) {
            const NavEntry* open = nullptr;
            const NavEntry* hovered = nullptr;
            for (const NavEntry& e : n.roots)
                if (open == nullptr && popups.is_open(gui::popup_id_for(e.id))) open = &e;
            // Hovered by where the roots were in the previous pass and where the pointer is
            // now, so one jump onto a root switches in that frame.
            for (const NavEntry& e : n.roots)
                if (hovered == nullptr && e.enabled && in.hover_winner() == e.id) hovered = &e;
            if (open != nullptr && hovered != nullptr && open->id != hovered->id) {
                // Ids are copied because open and hovered point into n.roots, which is cleared
                // before the content runs.
                old = open->id;
                target = hovered->id;
                focus_before = in.focused();
                if (ctx.more_passes_allowed()) {
                    // The old menu's submenu state is kept so that it can be put back if the
                    // target turns out to be disabled.
                    taken = gui::menu_states(ctx).take(gui::popup_id_for(old));
                    n.open_next = WidgetId::none();
                    // The empty rectangle is a placeholder; the root button writes its real one as
                    // the anchor when it shows the popup.
                    popups.open(gui::popup_id_for(target), gui::Rect::nothing());
                    menu::focus_item(ctx, target);
                    n.hover_switch = 1;
                } else {
                    n.hover_switch = 0;
                }
            }
        }

        // Must come before the clear below, since menu bodies run inside content and need the full
        // list.
        menu_bar::store_complete(ctx, key, n.roots);

        const WidgetId focused = in.focused();
        if (std::any_of(n.roots.begin(), n.roots.end(), [&](const NavEntry& e) { return e.id == focused; })) {
            const bool left = menu::consume_key(ctx, gui::Key::ArrowLeft);
            if (left || menu::consume_key(ctx, gui::Key::ArrowRight)) {
                if (const std::optional<WidgetId> next = menu::step_selection(n.roots, focused, SelectionMove::Step, left)) {
                    if (popups.is_open(gui::popup_id_for(focused))) {
                        popups.close();
                        n.open_next = *next;
                    }
                    menu::focus_item(ctx, *next);
                }
            }
        }

        const std::uint8_t decided = n.hover_switch;
        n.roots.clear();
        n.last_pass = p;
        n.hover_target = target;
        // Has to happen before content, which writes roots, requests and hover reads through the
        // stored record; storing n later would wipe them out.
        MenuBarNavigation::store(ctx, n, key);

        content(r);

        std::vector<NavEntry> list = MenuBarNavigation::load(ctx, key).value_or(MenuBarNavigation{}).roots;
        // The switch was made on last pass's roots, and the target is now disabled or gone. It is
        // closed, and the old menu comes back only if its root is still enabled and nothing else
        // was opened meanwhile.
        if (decided == 1 && enabled_entry(list, target) == nullptr) {
            const WidgetId target_popup = gui::popup_id_for(target);
            if (popups.is_open(target_popup)) popups.close();
            in.surrender_focus(target);
            if (enabled_entry(list, old) != nullptr && !popups.any_open()) {
                const WidgetId old_popup = gui::popup_id_for(old);
                if (taken) gui::menu_states(ctx).set_open_submenu(old_popup, *taken);
                menu_bar::raise_menu_chain(ctx, old_popup);
                popups.open(old_popup, gui::Rect::nothing());
                if (!focus_before.is_none()) MenuBarNavigation::set_restore(ctx, key, old, focus_before);
                ctx.request_discard("menu hover target became disabled this pass");
                ctx.request_repaint();
            }
        } else if (decided == 0 && enabled_entry(list, target) != nullptr &&
                   popups.is_open(gui::popup_id_for(old))) {
            gui::menu_states(ctx).clear(gui::popup_id_for(old));
            popups.open(gui::popup_id_for(target), gui::Rect::nothing());
            menu::focus_item(ctx, target);
        }
        menu_bar::finish_pass(ctx, std::move(list), key);
    });
}

}  // namespace velmora::kit
