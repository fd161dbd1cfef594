/*
 * Opens, places and closes popups and the menus built on them, and remembers which submenu a menu
 * has open. A click on a button flips the open popup held in Popups; popup_below then either
 * closes that popup or lays it out under its anchor and records where it landed. menu_button runs
 * those two steps in order, and menu_bar passes it a style through a tag on the row. Popups and
 * MenuStates are context extensions, so code working on the same Context sees the same open popup
 * and submenus.
 */
#include "velmora/gui/popup.hpp"

#include <algorithm>

#include "velmora/gui/context.hpp"
#include "velmora/gui/widgets.hpp"

namespace velmora::gui {

// Deriving the id from the button lets a caller find the popup again in a later pass without
// storing anything.
WidgetId popup_id_for(WidgetId button) { return button.with("popup"); }

Popups& popups(Context& ctx) { return ctx.extension<Popups>(); }

bool is_popup_open(Context& ctx, WidgetId popup) { return popups(ctx).is_open(popup); }

void toggle_popup_on_click(const Response& button, WidgetId popup) {
    if (button.ctx == nullptr || !button.clicked) return;
    Popups& p = popups(*button.ctx);
    if (p.is_open(popup))
        p.close();
    else
        p.open(popup, button.rect);
}

std::optional<AreaResponse> popup_below(const Response& anchor, WidgetId popup, const std::function<void(Ui&)>& body,
                                        std::shared_ptr<const Style> popup_style) {
    if (anchor.ctx == nullptr) return std::nullopt;
    Context& ctx = *anchor.ctx;
    Popups& all = popups(ctx);
    if (!all.is_open(popup)) return std::nullopt;

    // A click outside closes before anything inside is laid out again.
    const PointerState& pointer = ctx.pointer();
    // The click that opened the popup may still be visible in this pass. It lies inside the
    // anchor, and that test keeps it from closing the popup at once; clicks on the anchor are left
    // to toggle_popup_on_click.
    if (pointer.primary_clicked() && pointer.interact_position) {
        const Vec2 at = *pointer.interact_position;
        // This pass has not laid the popup out yet, so the test needs the earlier rectangle.
        // Without one, only the anchor counts as inside.
        const std::optional<Rect> was = areas(ctx).previous_rect(popup);
        if (!anchor.rect.contains(at) && !(was && was->contains(at))) {
            all.close();
            return std::nullopt;
        }
    }

    if (!popup_style) popup_style = style(ctx);
    const Style& s = *popup_style;
    // MenuStates::end_pass drops the open submenu of a menu that does not count as shown, so this
    // must run in each pass that lays the popup out.
    menu_states(ctx).mark_shown(ctx, popup);
    // A popup opened inside a modal belongs to the modal's order group, painted above the
    // modal and taking input there; elsewhere it floats over the page.
    const std::uint32_t order =
        anchor.layer.order >= layer_order::kModal ? layer_order::kModal : layer_order::kForeground;
    if (order == layer_order::kModal) move_to_top(ctx, {order, popup});
    const AreaResponse shown =
        Area(popup, order)
            .fixed_pos({anchor.rect.min.x, anchor.rect.max.y})
            .max_width(s.spacing.menu_width + 2.0f * s.spacing.menu_margin)
            .show(ctx, [&](Ui& ui) {
                ui.set_style(popup_style);
                const Response framed = Frame::popup(s).show_in(ui, ui.max_rect(), [&](Ui& inner) {
                    mark_menu_region(inner, {RegionKind::popup, false, popup});
                    body(inner);
                });
                // The frame takes no room by itself; the area measures what it covered.
                ui.commit_rect(framed.rect);
            });
    // The body may have closed this popup or opened another, so the slot is checked again before
    // the rectangles are written into it.
    if (std::optional<OpenPopup>& open = all.open_popup(); open && open->id == popup) {
        open->anchor = anchor.rect;
        open->rect = shown.response.rect;
    }
    // Escape is looked for after the body has run, so a widget inside that consumes the key keeps
    // the popup open. The area is still returned, since it was laid out in this pass.
    if (ctx.input().consume_key(Modifiers::none(), Key::Escape) > 0) all.close();
    return shown;
}

void mark_menu_region(Ui& ui, MenuRegion region) { ui.set_tag(kMenuRegionTag, region); }

std::optional<MenuRegion> menu_root(const Ui& ui) {
    const MenuRegion* found = ui.tag<MenuRegion>(kMenuRegionTag);
    if (found == nullptr) return std::nullopt;
    return *found;
}

std::optional<WidgetId> MenuStates::open_submenu(WidgetId menu) const {
    const auto it = states_.find(menu);
    return it == states_.end() ? std::nullopt : it->second.submenu;
}

void MenuStates::set_open_submenu(WidgetId menu, WidgetId submenu) {
    State& s = states_[menu];
    s.submenu = submenu;
    s.opened_this_pass = true;
}

// The record itself stays, so the menu's last shown pass is kept; a menu without a record does not
// gain one.
void MenuStates::clear(WidgetId menu) {
    if (auto it = states_.find(menu); it != states_.end()) it->second.submenu.reset();
}

std::optional<WidgetId> MenuStates::take(WidgetId menu) {
    const auto it = states_.find(menu);
    if (it == states_.end()) return std::nullopt;
    std::optional<WidgetId> out = it->second.submenu;
    it->second.submenu.reset();
    return out;
}

void MenuStates::mark_shown(Context& ctx, WidgetId menu) { states_[menu].shown_pass = ctx.cumulative_pass(); }

std::optional<std::uint64_t> MenuStates::last_shown_pass(WidgetId menu) const {
    const auto it = states_.find(menu);
    return it == states_.end() ? std::nullopt : it->second.shown_pass;
}

// Closes submenus that are no longer backed by a shown menu. A submenu opened in pass 7 but not
// yet shown survives that pass through opened_this_pass, which the last loop resets; at the end of
// pass 8 it must count as shown or it is dropped.
void MenuStates::end_pass(Context& ctx, bool) {
    const std::uint64_t pass = ctx.cumulative_pass();
    for (auto& [menu, s] : states_) {
        if (!s.submenu) continue;
        const auto sub = states_.find(*s.submenu);
        const bool sub_shown = sub != states_.end() && shown_in(sub->second, pass);
        // The parent comes first: if it does not count as shown, even a submenu opened in this
        // pass is let go.
        if (!shown_in(s, pass) || (!sub_shown && !s.opened_this_pass)) s.submenu.reset();
    }
    // Menus gone for a pass and holding nothing are forgotten.
    std::erase_if(states_, [&](const auto& entry) { return !entry.second.submenu && !shown_in(entry.second, pass); });
    for (auto& [menu, s] : states_) s.opened_this_pass = false;
}

MenuStates& menu_states(Context& ctx) { return ctx.extension<MenuStates>(); }

std::shared_ptr<const Style> standard_menu_style(const Style& base) {
    Style s = base;
    s.spacing.button_padding = {2.0f, 0.0f};
    WidgetLooks& w = s.visuals.widgets;
    for (WidgetVisuals* v : {&w.inactive, &w.hovered, &w.active, &w.open}) v->bg_stroke = Stroke{};
    // Just the inactive fill is cleared, so the hovered, active and open looks keep theirs.
    w.inactive.weak_bg_fill = Color32::transparent();
    return std::make_shared<const Style>(s);
}

namespace {

constexpr std::string_view kBarMenuStyleTag = "velmora.bar-menu-style";

// The standard menu style of the base style last asked for: a steady frame's menus then
// copy no style.
struct MenuStyleCache : ContextExtension {
    // Held weakly, so the cache does not keep a replaced base style alive.
    std::weak_ptr<const Style> base;
    std::shared_ptr<const Style> menu;

    const std::shared_ptr<const Style>& of(const std::shared_ptr<const Style>& b) {
        // When neither pointer orders before the other, they share a control block. The weak
        // pointer keeps that block from being reused, so a new style at a dead one's address is
        // not taken for it.
        if (!menu || base.expired() || base.owner_before(b) || b.owner_before(base)) {
            base = b;
            menu = standard_menu_style(*b);
        }
        return menu;
    }
};

const std::shared_ptr<const Style>& menu_style_of(Ui& ui) {
    return ui.ctx().extension<MenuStyleCache>().of(ui.style_ptr());
}

// Without an adjustment the cached style is shared; with one, each call makes a new copy and
// leaves the cached style untouched.
std::shared_ptr<const Style> adjusted(Ui& ui, const StyleAdjustment& adjust) {
    const std::shared_ptr<const Style>& menu = menu_style_of(ui);
    if (!adjust) return menu;
    Style s = *menu;
    adjust(s);
    return std::make_shared<const Style>(s);
}

}  // namespace

Response menu_bar(Ui& ui, const StyleAdjustment& bar_style, const StyleAdjustment& menu_style,
                  const std::function<void(Ui&)>& body) {
    // Both styles are derived before the row takes for_bar, so the menus do not inherit the bar's
    // adjustment.
    const std::shared_ptr<const Style> for_menus = adjusted(ui, menu_style);
    const std::shared_ptr<const Style> for_bar = adjusted(ui, bar_style);
    return ui.horizontal([&](Ui& row) {
        row.set_style(for_bar);
        mark_menu_region(row, {RegionKind::menu, true, row.id()});
        row.set_tag(kBarMenuStyleTag, for_menus);
        body(row);
    });
}

Response menu_button(Ui& ui, std::string_view text, const std::function<void(Ui&)>& body) {
    const Response r = button(ui, text);
    const WidgetId popup = popup_id_for(r.id);
    // Toggling before popup_below makes a click take effect in the same pass.
    toggle_popup_on_click(r, popup);
    const auto* from_bar = ui.tag<std::shared_ptr<const Style>>(kBarMenuStyleTag);
    popup_below(r, popup, body, from_bar != nullptr ? *from_bar : menu_style_of(ui));
    return r;
}

}  // namespace velmora::gui
