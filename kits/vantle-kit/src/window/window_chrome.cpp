/*
 * Draws a window's own title bar and turns input on it into viewport commands. The bar reserves
 * room for the control strip, lays the tile, names and menus into what is left, and then places
 * the three round buttons at the end. Dragging the bar starts a window move and a double click
 * toggles maximising. Minimise and maximise are sent straight to the viewport, while a close
 * request is just returned for the caller to act on. Colours come in through WindowChrome, except
 * for the buttons' fixed ones and the menu and product name colours, which come from the current
 * theme.
 */
#include "velmora/kit/window_chrome.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/popup.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/menu.hpp"
#include "velmora/vantle/painting.hpp"
#include "velmora/vantle/text.hpp"

namespace velmora::kit {

using gui::Color32;
using gui::Rect;
using gui::Vec2;

namespace window_drag {
// Starts a move for the caption code and a resize for a code found in kResizeZones. Any other code
// sends nothing.
void start(gui::Context& ctx, std::uint32_t hit_code) {
    if (hit_code == kHitCaption) {
        ctx.send_viewport_command({gui::ViewportCommand::StartMove{}});
        return;
    }
    for (const ResizeZone& z : kResizeZones)
        if (z.hit_code == hit_code) {
            ctx.send_viewport_command({gui::ViewportCommand::StartResize{z.shell_direction}});
            return;
        }
}
}  // namespace window_drag

namespace window {
std::uint32_t hit_code(ResizeDirection direction) {
    // The direction is used as an index, so the table must stay in the enum's order. The remainder
    // wraps an out-of-range value back into the table.
    return kResizeZones[static_cast<std::size_t>(direction) % kResizeZones.size()].hit_code;
}
void drag_caption(gui::Context& ctx) { window_drag::start(ctx, kHitCaption); }
void drag_border(gui::Context& ctx, ResizeDirection direction) { window_drag::start(ctx, hit_code(direction)); }
}  // namespace window

namespace theme {
WindowChrome window_chrome_colors(const vantle::Theme& t) {
    // Positional, in the order of WindowChrome's members: the window background becomes the bar's
    // fill and the accent becomes the focus ring.
    return {t.window_background, t.text, t.muted_text, t.accent, t.border};
}
}  // namespace theme

namespace window_controls {
WindowLabels labels(i18n::Language language) {
    return {std::string(kit_lookup(language, "window.close")), std::string(kit_lookup(language, "window.minimize")),
            std::string(kit_lookup(language, "window.maximize")), std::string(kit_lookup(language, "window.restore"))};
}

// Darkens each channel to 80 percent, rounded to nearest, and fixes alpha at 0xCC so a little of
// the bar shows through. The focused close colour FF5F57 becomes 204, 76, 70.
Color32 pressed(Color32 base) {
    const auto dim = [](std::uint8_t c) {
        return static_cast<std::uint8_t>(std::clamp(std::trunc(static_cast<float>(c) * 0.8f + 0.5f), 0.0f, 255.0f));
    };
    return {dim(base.r), dim(base.g), dim(base.b), 0xCC};
}
}  // namespace window_controls

namespace {

// Returns a reference into labels, which must outlive its use. Maximize leaves the switch to reach
// the shared return, where a maximised window gets the restore text.
const std::string& label_for(const WindowLabels& labels, WindowControlKind kind, bool maximized) {
    switch (kind) {
        case WindowControlKind::Close: return labels.close;
        case WindowControlKind::Minimize: return labels.minimize;
        case WindowControlKind::Maximize: break;
    }
    return maximized ? labels.restore : labels.maximize;
}

Color32 base_colour(WindowControlKind kind, bool focused) {
    // Without window focus all three buttons share one grey, so the kind no longer matters.
    if (!focused) return Color32::from_hex(0x55555CFF);
    switch (kind) {
        case WindowControlKind::Close: return Color32::from_hex(0xFF5F57FF);
        case WindowControlKind::Minimize: return Color32::from_hex(0xFEBC2EFF);
        case WindowControlKind::Maximize: break;
    }
    return Color32::from_hex(0x28C840FF);
}

// Fills a triangle whose corners a, b and d are offsets from the centre c, without an outline.
void triangle(gui::Painter& p, Vec2 c, Vec2 a, Vec2 b, Vec2 d, Color32 colour) {
    const std::array<Vec2, 3> pts{Vec2{c.x + a.x, c.y + a.y}, Vec2{c.x + b.x, c.y + b.y}, Vec2{c.x + d.x, c.y + d.y}};
    p.path(pts, true, colour, {});
}

}  // namespace

// Paints one button and handles no input; the response passed in already holds this pass's state.
void WindowControls::button(gui::Ui& region, const WindowChrome& chrome, Rect rect, WindowControlKind kind,
                            bool maximized, bool focused, bool strip_hovered, const gui::Response& response) {
    gui::Painter& p = region.painter();
    const Vec2 c = rect.center();
    Color32 colour = base_colour(kind, focused);
    if (response.is_pointer_button_down_on()) colour = window_controls::pressed(colour);
    p.circle_filled(c, 6.5f, colour);
    p.circle_stroke(c, 6.5f, {0.75f, Color32::from_black_alpha(focused ? 0x24 : 0x18)});
    // The ring has a radius of 5.5 against the disc's 6.5, so it lies inside the edge.
    if (response.has_focus) p.circle_stroke(c, 5.5f, {1.5f, chrome.focus});
    // Hovering anywhere on the strip reveals the glyphs of all three buttons together. Keyboard
    // focus reveals just the focused button's glyph.
    if (!(strip_hovered || response.hovered || response.has_focus)) return;
    const Color32 glyph = Color32::from_black_alpha(0x91);
    switch (kind) {
        case WindowControlKind::Close:
            p.line({c.x - 2.25f, c.y - 2.25f}, {c.x + 2.25f, c.y + 2.25f}, {1.1f, glyph});
            p.line({c.x - 2.25f, c.y + 2.25f}, {c.x + 2.25f, c.y - 2.25f}, {1.1f, glyph});
            break;
        case WindowControlKind::Minimize: p.line({c.x - 2.65f, c.y}, {c.x + 2.65f, c.y}, {1.2f, glyph}); break;
        case WindowControlKind::Maximize:
            // When maximised, the right-angled corners face the centre, so the pair points
            // inwards; otherwise they sit at the outer corners and point outwards.
            if (maximized) {
                triangle(p, c, {-0.55f, -2.45f}, {-0.55f, -0.55f}, {-2.45f, -0.55f}, glyph);
                triangle(p, c, {0.55f, 2.45f}, {0.55f, 0.55f}, {2.45f, 0.55f}, glyph);
            } else {
                triangle(p, c, {-2.45f, -0.55f}, {-2.45f, -2.45f}, {-0.55f, -2.45f}, glyph);
                triangle(p, c, {2.45f, 0.55f}, {2.45f, 2.45f}, {0.55f, 2.45f}, glyph);
            }
            break;
    }
}

// Lays out, exposes and paints the buttons, then acts on them. The result is true in the pass
// where close was activated, and no viewport command is sent for it.
bool WindowControls::show(gui::Ui& region, const WindowChrome& chrome, bool maximized, bool focused,
                          const WindowLabels& labels) {
    const gui::Response strip = region.allocate_exact_size({kControlStripWidth, kTitleRowHeight}, gui::Sense::hover());
    // The buttons lie over the strip and take its hover, so the pointer is checked itself.
    const std::optional<gui::Vec2> pointer = region.ctx().pointer().latest_position;
    // The clip test keeps a pointer over a cut-off part of the strip from counting as hover.
    const bool strip_hovered = pointer && strip.rect.contains(*pointer) && region.clip_rect().contains(*pointer);
    const float cy = strip.rect.center().y;
    const float x0 = strip.rect.min.x;
    constexpr std::array<WindowControlKind, 3> kinds{WindowControlKind::Minimize, WindowControlKind::Maximize,
                                                     WindowControlKind::Close};
    bool close = false;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const WindowControlKind kind = kinds[i];
        // Centres lie 21 points apart, at 6.5, 27.5 and 48.5 from the strip's left edge. The hit
        // areas are 20 wide, which leaves a gap of one point between neighbours and lets the first
        // start 3.5 points before the strip.
        const Vec2 centre{x0 + 21.0f * static_cast<float>(i) + 6.5f, cy};
        const Rect rect = Rect::from_center_size(centre, {20.0f, kTitleRowHeight});
        // The id comes from the kind and not from the position, so reordering kinds keeps each
        // button's focus. It does not include the region, so two strips in one context would share
        // ids.
        const gui::WidgetId id =
            gui::WidgetId::from_key("corvel-window-control").with(static_cast<std::uint64_t>(kind));
        const gui::Response r = region.interact(rect, id, gui::Sense::click_focus());
        const std::string& label = label_for(labels, kind, maximized);
        gui::AccessNode& node = region.ctx().accessibility().add(id, gui::AccessRole::Button, label);
        node.rect = rect;
        gui::hover_tooltip(r, label);
        button(region, chrome, rect, kind, maximized, focused, strip_hovered, r);
        // Other mouse buttons are ignored, while keyboard activation counts as a primary click.
        if (!(r.clicked_by(gui::PointerButton::Primary) || r.keyboard_activated)) continue;
        switch (kind) {
            case WindowControlKind::Maximize:
                // Asks for the opposite of the state passed in; the glyph and label change once
                // the caller passes the new state.
                region.ctx().send_viewport_command({gui::ViewportCommand::Maximize{!maximized}});
                break;
            case WindowControlKind::Minimize: region.ctx().send_viewport_command({gui::ViewportCommand::Minimize{}}); break;
            case WindowControlKind::Close: close = true; break;
        }
    }
    return close;
}

namespace menu_bar {
// Runs the menus with the bar and its popups styled from the theme current in region. An empty
// menus function leaves an empty row.
void themed_row(gui::Ui& region, const std::function<void(gui::Ui&)>& menus) {
    const vantle::Theme t = vantle::theme::current(region);
    gui::menu_bar(
        region, [&](gui::Style& s) { bar_style(s, t); },
        [&](gui::Style& s) {
            // The order matters: apply_style builds on the themed visuals and then sets the
            // tighter menu spacing, which apply_to_visuals would overwrite.
            vantle::theme::apply_to_visuals(t, s);
            vantle::theme::apply_style(t, s);
        },
        [&](gui::Ui& row) { row.horizontal([&](gui::Ui& r) { if (menus) menus(r); }); });
}
}  // namespace menu_bar

namespace {

// A changed project named Demo gives "· Demo •", and an unchanged one gives "· Demo".
std::string project_title(const TitleBarContent& content) {
    std::string title = "· ";
    title += content.project_name;
    if (content.dirty) title += " •";
    return title;
}

// The tile, the product name and the fitted project title; then the menus beside them.
void left_part(gui::Ui& row, const WindowChrome& chrome, bool& tile_clicked, const TitleBarContent& content) {
    // Holds back the control strip and one gap before anything is laid out. In a very narrow
    // window the result is 0 and not a negative width.
    const float room = std::max(row.available_size().x - kControlStripWidth - row.item_spacing().x, 0.0f);
    // The row starts 9 points below the bar's top, as TitleBar::show insets it, so moving up by 9
    // lets this part span the full bar height.
    const Rect rect = Rect::from_min_size({row.cursor().x, row.max_rect().min.y - 9.0f}, {room, kTitleBarHeight});
    gui::Ui left = row.child_in_rect("left", rect, gui::Layout::left_to_right().with_cross(gui::Align::center));
    // Cuts content that outgrows the room, so it cannot paint over the controls.
    left.set_clip_rect(rect.intersect(row.clip_rect()));
    // Set to true on a click but never cleared here, so the caller has to start it at false.
    if (content.tile && content.tile(left)) tile_clicked = true;
    // The project title depends on this test too: without a product name neither text is shown.
    if (!content.product_name.empty() && room > 0.0f) {
        const vantle::Theme t = vantle::theme::current(left);
        gui::Fonts& fonts = gui::fonts(left.ctx());
        const gui::FontId strong = left.style().font(gui::TextStyle::body);
        const auto name = vantle::text::fit_with_ellipsis(fonts, content.product_name, strong, room);
        const gui::Response nr = left.allocate_exact_size(name.galley->size(), gui::Sense::hover());
        vantle::text::paint_fitted(left.painter(), nr.rect.min, *name.galley, t.accent_strong);
        gui::FontId small = strong;
        small.size = 12.0f;
        const std::string title = project_title(content);
        // The title has a fixed limit of its own, independent of the window's width.
        const auto fitted = vantle::text::fit_with_ellipsis(fonts, title, small, kProjectTitleWidth);
        const gui::Response tr = left.allocate_exact_size(fitted.galley->size(), gui::Sense::hover());
        vantle::text::paint_fitted(left.painter(), tr.rect.min, *fitted.galley, chrome.weak_text);
        // The whole title, "•" when unsaved, for readers of the tree.
        left.ctx().accessibility().add(tr.id, gui::AccessRole::Label, title).rect = tr.rect;
        // The tooltip repeats the full title, so it is useful just where the ellipsis hid part of
        // it.
        if (fitted.shortened) gui::hover_tooltip(tr, title);
    }
    const float used = left.min_rect().width();
    // If nothing was laid out, the menus begin at the left edge without a gap.
    const float start = used > 0.0f ? left.min_rect().max.x + left.item_spacing().x : rect.min.x;
    // Menus are left out altogether once the texts have used up the room.
    if (start < rect.max.x) {
        // On the row's band, as the tile is: the bar lays its buttons out from its top.
        const float inset = (kTitleBarHeight - kTitleRowHeight) * 0.5f;
        const Rect menus{{start, rect.min.y + inset}, {rect.max.x, rect.max.y - inset}};
        gui::Ui m = row.child_in_rect("menus", menus, gui::Layout::left_to_right().with_cross(gui::Align::center));
        m.set_clip_rect(menus.intersect(row.clip_rect()));
        menu_bar::themed_row(m, content.menus);
    }
    // Claims the whole room however little was drawn, so that the controls allocated next land at
    // the right end of the row.
    row.allocate_exact_space({room, kTitleRowHeight});
}

}  // namespace

// The caller's tile_clicked and the returned close flag are the two results. With decorated false
// the bar is still painted and keeps its left part, but it has no buttons and does not react to
// dragging or double clicks.
bool TitleBar::show(gui::Ui& region, const WindowChrome& chrome, const std::function<void()>* drag_handler,
                    const WindowLabels& labels, bool decorated, bool& tile_clicked, const TitleBarContent& content) {
    gui::Context& ctx = region.ctx();
    // A viewport that reports no state counts as not maximised and focused.
    const bool maximized = ctx.viewport().maximized.value_or(false);
    const bool focused = ctx.viewport().focused.value_or(true);
    const Rect bar = Rect::from_min_size(region.max_rect().min, {region.max_rect().width(), kTitleBarHeight});
    region.painter().rect_filled(bar, {}, chrome.fill);
    const Rect inner{{bar.min.x + 14.0f, bar.min.y + 9.0f}, {bar.max.x - 12.0f, bar.max.y - 9.0f}};
    gui::Ui content_ui = region.child_in_rect("corvel-window-titlebar", inner, gui::Layout::left_to_right());
    // Widgets in the row (the menu buttons among them) are as tall as the row.
    auto row_style = std::make_shared<gui::Style>(content_ui.style());
    row_style->spacing.interact_size.y = kTitleRowHeight;
    content_ui.set_style(std::move(row_style));
    bool close = false;

    // Registered before the tile, menus and buttons, so that those lie over it and take their own
    // clicks; the drag area gets what is left.
    const gui::Response drag = content_ui.interact(
        inner, gui::WidgetId::from_key("corvel-titlebar-drag"),
        decorated ? gui::Sense::click_and_drag() : gui::Sense::hover());
    if (decorated) {
        if (drag.double_clicked) {
            ctx.send_viewport_command({gui::ViewportCommand::Maximize{!maximized}});
        } else if (drag.drag_started && drag.drag_button == gui::PointerButton::Primary) {
            // Ends the toolkit's own drag before the move is handed over.
            drag.stop_drag_tracking();
            // Both a null pointer and an empty function fall back to the ordinary caption move.
            if (drag_handler != nullptr && *drag_handler)
                (*drag_handler)();
            else
                window::drag_caption(ctx);
        }
    }
    left_part(content_ui, chrome, tile_clicked, content);
    // left_part has already held back this width, so the undecorated bar takes the same space and
    // its contents do not shift.
    if (decorated)
        close = WindowControls::show(content_ui, chrome, maximized, focused, labels);
    else
        content_ui.allocate_exact_space({kControlStripWidth, kTitleRowHeight});

    // Tells a light bar from a dark one by the red channel alone. The light palette's F8F9FC has
    // red 248 and gets 110, while the dark one's 0E0F14 has red 14 and gets 14.
    const std::uint8_t strength = chrome.fill.r >= 128 ? 110 : 14;
    // Highlight and border are painted after the contents, so they lie on top along the edges.
    vantle::theme::paint_top_highlight(region.painter(), bar, {}, Color32::from_white_alpha(strength));
    region.painter().line({bar.min.x, bar.max.y}, {bar.max.x, bar.max.y}, {1.0f, chrome.border});
    region.commit_rect(bar);
    return close;
}

}  // namespace velmora::kit
