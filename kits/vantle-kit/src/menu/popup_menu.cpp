/*
 * Draws the menu buttons, the floating menus they open and the rows inside. show_menu serves both
 * a root button and a nested submenu row: it allocates the button, gathers requests from the bar,
 * keys, clicks and hover, and then shows the popup with the caller's content as its body. The
 * popup's region carries the popup's id, by which the rows inside find their navigation record.
 * Rows report their natural width and register before any painting, so layout and key handling
 * also work for rows that are not drawn.
 */
#include <algorithm>
#include <cmath>

#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/area.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/interaction.hpp"
#include "velmora/gui/text_layout.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/components/enabled_or_greyed.hpp"
#include "velmora/kit/menu.hpp"
#include "velmora/vantle/animation.hpp"
#include "velmora/vantle/colour_mix.hpp"
#include "velmora/vantle/icons.hpp"
#include "velmora/vantle/text.hpp"

namespace velmora::kit {

namespace {

namespace th = vantle::theme;
using gui::Color32;
using gui::Rect;

constexpr std::string_view kSubmenuCloseTag = "vantle.menu-close";

WidgetId submenu_id_for(WidgetId button) { return button.with("submenu"); }

// Works on a copy, so the style of the surrounding ui is left as it was.
std::shared_ptr<const gui::Style> menu_style(const gui::Ui& ui, const vantle::Theme& t) {
    gui::Style s = ui.style();
    th::apply_to_visuals(t, s);
    th::apply_style(t, s);
    return std::make_shared<const gui::Style>(std::move(s));
}

// A primary click outside every foreground layer (the menu chain) closes the open popup.
bool clicked_outside_menus(gui::Context& ctx, Rect anchor) {
    const gui::PointerState& pointer = ctx.pointer();
    if (!pointer.primary_clicked() || !pointer.interact_position) return false;
    const gui::Vec2 at = *pointer.interact_position;
    // The button handles its own click as a toggle. Without this exception the click that opens a
    // root menu would close it again in the same pass, as the button itself need not lie in a
    // foreground layer.
    if (anchor.contains(at)) return false;
    const std::optional<gui::LayerId> under = gui::areas(ctx).layer_under(ctx, at);
    return !under || under->order != gui::layer_order::kForeground;
}

// The floating menu frame at `pos`, its region tagged as the popup `id`.
bool show_menu_area(gui::Context& ctx, WidgetId id, gui::Vec2 pos, const std::shared_ptr<const gui::Style>& style,
                    const std::function<void(gui::Ui&)>& body) {
    bool ran = false;
    gui::menu_states(ctx).mark_shown(ctx, id);
    const gui::Style& s = *style;
    // The limit is the row width plus the margin on both sides: rows of 200 with a margin of 6
    // allow 212.
    const gui::AreaResponse shown = gui::Area(id, gui::layer_order::kForeground)
        .fixed_pos(pos)
        .max_width(MenuNavigation::menu_width(ctx, id) + 2.0f * s.spacing.menu_margin)
        .show(ctx, [&](gui::Ui& ui) {
            ui.set_style(style);
            const gui::Response framed = gui::Frame::popup(s).show_in(ui, ui.max_rect(), [&](gui::Ui& inner) {
                // The id must be that of the popup, because rows and submenu buttons derive their
                // record key from this region.
                gui::mark_menu_region(inner, {gui::RegionKind::popup, false, id});
                body(inner);
                ran = true;
            });
            // The frame takes no room by itself: without this the area records an empty
            // rectangle and a press on a row finds no layer under it, so counts as outside.
            ui.commit_rect(framed.rect);
        });
    // A newly shown menu is laid out invisibly; without a pass after it nothing shows it
    // until the next input event.
    if (shown.sizing_pass) {
        // Another pass in this frame is preferred; if none is allowed, the repaint brings the menu
        // up in the next frame.
        if (!ctx.discard_requested()) ctx.request_discard("show the newly sized menu");
        if (!ctx.more_passes_allowed()) ctx.request_repaint();
    }
    return ran;
}

}  // namespace

// Steps run in a fixed order: note the old state, draw the button, gather open requests, arm the
// record, and only then show the menu, so that a menu opened here already has its body run in this
// pass. content_ran tells the caller whether it did.
PopupMenu::Shown PopupMenu::show_menu(gui::Ui& ui, std::string_view label, const Content& content) {
    gui::Context& ctx = ui.ctx();
    gui::Interaction& in = gui::interaction(ctx);
    const vantle::Theme t = th::current(ui);
    const bool nested = menu::inside_popup_menu(ui);
    const std::optional<gui::MenuRegion> root = gui::menu_root(ui);
    // A root button takes the bar from its region. A nested one reads it from the enclosing menu's
    // record, where the body put it, so it is passed down to deeper levels too.
    WidgetId bar;
    if (!nested) {
        if (root && root->bar) bar = root->id;
    } else if (root) {
        if (std::optional<MenuNavigation> n = MenuNavigation::load_for_root(ctx, *root)) bar = n->bar;
    }

    // Fetched ahead of the button because its looks depend on whether its menu is open and whether
    // it has focus.
    const WidgetId button_id = ui.next_auto_id();
    const WidgetId menu_id = nested ? submenu_id_for(button_id) : gui::popup_id_for(button_id);
    gui::MenuStates& states = gui::menu_states(ctx);
    // The state before this pass changes anything; the toggle and focus ring code below compare
    // against it.
    const bool was_open = nested ? (root && states.open_submenu(root->id) == menu_id) : gui::popups(ctx).is_open(menu_id);

    // The button, with the looks of its open state.
    gui::Style look = ui.style();
    gui::WidgetLooks& w = look.visuals.widgets;
    if (nested && was_open) w.inactive = w.open;
    if (!nested) {
        look.visuals.selection.bg_fill = t.accent_wash;
        look.visuals.selection.stroke = {1.0f, t.accent_strong};
        if (was_open && ui.enabled()) {
            w.inactive.weak_bg_fill = t.accent_wash;
            w.inactive.bg_stroke = {1.0f, t.accent_strong};
        } else if (in.has_focus(button_id) && !in.hovered_previous_pass(button_id)) {
            w.inactive.weak_bg_fill = Color32::transparent();
        }
    }
    // Put back right after the button, so that neither the menu nor the widgets that follow
    // inherit the open look.
    const std::shared_ptr<const gui::Style> saved = ui.style_ptr();
    ui.set_style(std::make_shared<const gui::Style>(std::move(look)));
    gui::Response r;
    if (nested) {
        // A row as wide as the menu, its label where the command rows have theirs and the
        // arrow at its right end.
        const float avail = ui.available_size().x;
        // An unknown (NaN) width falls back to the minimum, since it would otherwise spread into
        // the row's rectangle.
        r = ui.allocate_exact_size({std::isnan(avail) ? MenuItem::kMinWidth : std::max(avail, MenuItem::kMinWidth),
                                    MenuItem::kHeight},
                                   gui::Sense::click_focus(), button_id);
        gui::AccessNode& node = ctx.accessibility().add(r.id, gui::AccessRole::MenuItem, label);
        node.rect = r.rect;
        if (ui.painter().is_visible()) {
            gui::Painter& p = ui.painter();
            const Rect box{{r.rect.min.x + 4.0f, r.rect.min.y + 1.0f}, {r.rect.max.x - 4.0f, r.rect.max.y - 1.0f}};
            if (r.hovered || was_open || r.has_focus) p.rect_filled(box, gui::CornerRadii::same(6), t.accent_wash);
            if (r.has_focus) p.rect_stroke(r.rect.shrink(0.5f), gui::CornerRadii::same(4), {1.0f, t.accent}, gui::StrokeKind::inside);
            const Color32 ink = ui.enabled() ? t.text : th::scale_bytes(t.muted_text, 0.5f);
            const gui::FontId font{13.0f, std::string(gui::kProportional)};
            const auto text = vantle::text::layout_job(gui::fonts(ctx), label, font);
            const float cy = r.rect.center().y;
            vantle::text::paint_fitted(p, {r.rect.min.x + 30.0f, cy - text->size().y / 2}, *text, ink);
            // "⏵", drawn as its triangle: the UI font has no glyph for it.
            const float x = r.rect.max.x - 14.0f;
            const gui::Vec2 tri[3] = {{x, cy - 4.0f}, {x + 5.0f, cy}, {x, cy + 4.0f}};
            p.path(tri, true, ink, {});
        }
    } else {
        r = gui::button(ui, label, button_id);
    }
    ui.set_style(saved);

    // A root that became disabled must not leave its menu hanging open.
    if (!nested && !r.enabled && gui::popups(ctx).is_open(menu_id)) gui::popups(ctx).close();
    bool request = false;
    // To its parent menu a submenu button is one more row, so the arrow keys can land on it.
    if (nested) menu::register_item(ui, r);
    if (!bar.is_none() && !nested) {
        MenuBarNavigation::register_root(ctx, bar, r);
        // The request is taken even when the button is disabled. It is then dropped, and the menu
        // does not pop open later when the button is enabled again.
        if (MenuBarNavigation::take_open_request(ctx, bar, r.id, nested) && r.enabled) request = true;
    }
    // Remembers that the bar made the request: such a menu starts at its first row, even if an Up
    // key in the same pass gave initial the value 1.
    const bool key_request_seen = request;
    const std::uint8_t initial = keyboard_open_request(ui, r, nested, request);
    if (request) {
        // Arming comes before the body runs below, as the body reads the pending selection and
        // resets it.
        arm_navigation(ctx, menu_id, key_request_seen ? 0 : initial);
        open_by_keyboard(ui, r, nested, menu_id, true);
    }
    const bool primary_click = r.clicked && !r.keyboard_activated;

    const MenuBodyContext c{r.id, menu_id, nested && root ? root->id : WidgetId::none(), bar};
    const std::function<void(gui::Ui&)> body = [&](gui::Ui& region) {
        menu::popup_content(region, c, content);
    };
    Shown out{r, false};
    if (!nested) {
        if (r.clicked) {
            gui::Popups& p = gui::popups(ctx);
            // With a request the popup has just been opened above, and the click that came with it
            // must not close it again.
            if (p.is_open(menu_id) && !request)
                p.close();
            else if (!p.is_open(menu_id))
                p.open(menu_id, r.rect);
        }
        gui::Popups& p = gui::popups(ctx);
        if (p.is_open(menu_id) && clicked_outside_menus(ctx, r.rect)) p.close();
        // A hover switch deferred to after the bar's content: a popup not measured yet is
        // not shown in this pass; the bar opens it once the content has run.
        if (!bar.is_none()) {
            const MenuBarNavigation::Hover hover = MenuBarNavigation::hover_state(ctx, bar);
            if (hover.target == r.id && hover.state == 0 && r.enabled &&
                !ctx.memory().contains<gui::AreaState>(menu_id) && p.is_open(menu_id))
                p.close();
        }
        if (p.is_open(menu_id)) {
            out.content_ran = show_menu_area(ctx, menu_id, {r.rect.min.x, r.rect.max.y}, menu_style(ui, t), body);
            // Replaces the empty anchor left by a hover switch and follows a button that moves.
            // The id is checked because the content may have closed this menu or opened another.
            if (std::optional<gui::OpenPopup>& open = p.open_popup(); open && open->id == menu_id) open->anchor = r.rect;
        }
        if (!p.is_open(menu_id)) menu::paint_focus_ring(ui, r, t, was_open);
    } else if (root) {
        if (r.clicked && r.enabled) {
            // Compared with the state at the start, so a keyboard click on an open submenu closes
            // it, unless a request in the same pass wants it open.
            if (was_open && !request)
                states.clear(root->id);
            else
                menu::open_submenu_in_parent(ui, menu_id);
        } else if (r.enabled && !request && r.hovered) {
            const std::optional<MenuNavigation> sub = MenuNavigation::load_for_popup(ctx, menu_id);
            // A submenu closed by key stays closed under a resting pointer; once the pointer
            // moves, hovering opens it again.
            const bool closed_by_key = sub && sub->closed_by_keyboard && !ctx.pointer().moved();
            if (!closed_by_key) menu::open_submenu_in_parent(ui, menu_id);
        }
        // Read anew, since the click, hover and key code above may have changed it. The menu goes
        // to the right of the row: a right edge of 200 and a top of 50 place it at 204, 44.
        if (states.open_submenu(root->id) == menu_id) {
            out.content_ran = show_menu_area(ctx, menu_id, {r.rect.max.x + 4.0f, r.rect.min.y - 6.0f}, menu_style(ui, t), body);
            keep_armed_submenu_open(ui, menu_id, r.clicked && !primary_click, was_open);
        }
    }
    return out;
}

gui::Response MenuItem::show(gui::Ui& region, bool enabled, const MenuItem& item) {
    return enabled_or_greyed(region, enabled, [&](gui::Ui& inner) { return item.paint(inner); });
}

// The disabled state is handed to the region instead of the item, and paint asks region.enabled()
// for its colours and access flags. The copy is marked enabled so that the state is carried in one
// place only.
gui::Response MenuItem::ui(gui::Ui& region) const {
    if (enabled) return show(region, true, *this);
    MenuItem copy = *this;
    copy.enabled = true;
    return show(region, false, copy);
}

gui::Response MenuItem::paint(gui::Ui& region) const {
    gui::Context& ctx = region.ctx();
    const vantle::Theme t = th::current(region);
    gui::Fonts& fonts = gui::fonts(ctx);
    const gui::FontId label_font{13.0f, std::string(gui::kProportional)};
    const gui::FontId shortcut_font{12.0f, std::string(gui::kProportional)};
    const auto label_galley = vantle::text::layout_job(fonts, label, label_font);
    const std::string shortcut_text = shortcut ? vantle::text::format_shortcut(ctx, *shortcut) : std::string();
    const auto shortcut_galley = vantle::text::layout_job(fonts, shortcut_text, shortcut_font);
    const float shortcut_w = shortcut_text.empty() ? 0.0f : shortcut_galley->size().x;

    // Label, shortcut and a fixed 64 for the rest: 120 + 40 + 64 = 224, or kMinWidth if that is
    // larger.
    const float natural = std::max(label_galley->size().x + shortcut_w + 64.0f, kMinWidth);
    // Reports the natural width and not the one allocated below, which already follows the menu's
    // current width. Otherwise a menu could not become narrower after its widest row is gone.
    menu::note_item_width(region, natural);
    const float avail = region.available_size().x;
    const float width = std::isnan(avail) ? natural : std::max(natural, avail);
    const gui::Response r = region.allocate_exact_size({width, kHeight}, gui::Sense::click_focus());
    // Done before the early return below, so a row scrolled out of view can still be reached with
    // the arrow keys.
    menu::register_item(region, r);
    gui::AccessNode& node = ctx.accessibility().add(r.id, gui::AccessRole::MenuItem, label);
    node.rect = r.rect;
    if (checked) node.state |= gui::access_state::kChecked;
    if (!region.enabled()) node.state |= gui::access_state::kDisabled;

    gui::Painter& p = region.painter();
    if (!p.is_visible() || !region.clip_rect().intersects(r.rect)) return r;
    const bool focused = r.has_focus;
    // Hover and focus share one fade, so moving from one to the other on the same row does not
    // restart the highlight.
    const float amount =
        vantle::animation::transition(ctx, r.id.with("hover"), (r.hovered || focused) ? 1.0f : 0.0f, 0.10f,
                                      vantle::animation::Easing{1}, t.reduce_motion, true)
            .value;
    const Rect rect = r.rect;
    if (amount > 0.0f) {
        // The attention fill fades through its alpha, floor(34 * amount), so halfway it is 17 and
        // at the end 34. The normal fill scales the theme colour instead.
        const Color32 fill =
            attention ? Color32::from_unmultiplied(0xF5, 0x9E, 0x0B,
                                                   static_cast<std::uint8_t>(std::floor(std::clamp(34.0f * amount, 0.0f, 255.0f))))
                      : th::scale_bytes(t.accent_wash, amount);
        p.rect_filled(Rect{{rect.min.x + 4.0f, rect.min.y + 1.0f}, {rect.max.x - 4.0f, rect.max.y - 1.0f}},
                      gui::CornerRadii::same(6), fill);
    }
    if (focused) p.rect_stroke(rect.shrink(0.5f), gui::CornerRadii::same(4), {1.0f, t.accent}, gui::StrokeKind::inside);
    const Color32 halved = th::scale_bytes(t.muted_text, 0.5f);
    Color32 c = t.text;
    // The order sets the priority: disabled hides danger, and danger hides attention.
    if (!region.enabled())
        c = halved;
    else if (danger)
        c = t.danger;
    else if (attention)
        c = t.dark ? Color32::from_rgb(0xFB, 0x92, 0x3C) : Color32::from_rgb(0xC2, 0x41, 0x0C);
    const float cy = rect.center().y;
    // The check mark takes the place of the icon, so a checked row does not show its own. The mark
    // spans 7 to 23 from the left edge and leaves the label's start at 30 free.
    vantle::icons::paint(checked ? vantle::icons::kCheck : icon, p, Rect::from_center_size({rect.min.x + 15.0f, cy}, {16.0f, 16.0f}), c);
    vantle::text::paint_fitted(p, {rect.min.x + 30.0f, cy - label_galley->size().y / 2}, *label_galley, c);
    // Right-aligned with a gap of 9: with a right edge of 200 and a shortcut 40 wide, the text
    // starts at 151.
    if (!shortcut_text.empty())
        vantle::text::paint_fitted(p, {rect.max.x - shortcut_w - 9.0f, cy - shortcut_galley->size().y / 2}, *shortcut_galley,
                                   region.enabled() ? t.muted_text : halved);
    return r;
}

}  // namespace velmora::kit
