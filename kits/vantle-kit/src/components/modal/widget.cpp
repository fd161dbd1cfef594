/*
 * Shows a modal dialog for one pass and reports the body's result and whether the dialog should
 * close. Modal::show derives the sizes from the viewport, reads what earlier passes left in
 * context memory, and has the surface panel run layout, which stacks header, scrolling body and
 * optional footer. A close request comes from the close button, Escape or a click on the scrim.
 * Footer height, dialog size and the armed press carry over between passes, so the remembered
 * values must be read before the panel is drawn.
 */
#include <algorithm>
#include <cmath>

#include "dialogs/surface/modal_surface.hpp"
#include "velmora/gui/area.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/popup.hpp"
#include "velmora/gui/scroll_area.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/components/buttons.hpp"
#include "velmora/kit/components/label.hpp"
#include "velmora/kit/components/modal.hpp"
#include "velmora/kit/dialogs/pieces.hpp"
#include "velmora/kit/discard.hpp"
#include "velmora/vantle/colour_mix.hpp"

namespace velmora::kit {

namespace {

namespace th = vantle::theme;
using gui::Color32;
using gui::Rect;
using gui::Vec2;

// Tones 1 to 4 index the role colours, so tone 2 takes t.success, and tint fill and border with
// them; another tone keeps the neutral colours.
void header_icon(gui::Ui& ui, const vantle::Theme& t, HeaderTone tone, vantle::Icon icon) {
    const Rect r = ui.allocate_exact_space({34.0f, 34.0f});
    Color32 fill = t.dark ? th::mix(t.panel_surface, t.raised_surface, 0.55f) : t.panel_surface;
    Color32 border = t.border;
    Color32 glyph = t.muted_text;
    if (tone >= 1 && tone <= 4) {
        const Color32 role[] = {t.accent_strong, t.success, t.warning, t.danger};
        glyph = role[tone - 1];
        fill = th::mix(t.panel_surface, glyph, t.dark ? 0.15f : 0.09f);
        border = th::mix(t.border, glyph, t.dark ? 0.34f : 0.24f);
    }
    gui::Painter& p = ui.painter();
    p.rect_filled(r, gui::CornerRadii::same(8), fill);
    p.rect_stroke(r, gui::CornerRadii::same(8), {1.0f, border}, gui::StrokeKind::inside);
    vantle::icons::paint(icon, p, Rect::from_center_size(r.center(), {16.5f, 16.5f}), glyph);
}

// Input for one layout call. Apart from footer_height its members are references, so it must not
// outlive the locals and arguments of Modal::show it is built from.
struct LayoutInput {
    const Modal& modal;
    const vantle::Theme& theme;
    const modal::Geometry& geometry;
    float footer_height;
    const std::function<bool(gui::Ui&)>& body;
    const std::function<void(gui::Ui&)>& footer;
};

bool layout(gui::Ui& ui, const LayoutInput& in, bool& close_requested) {
    const Modal& m = in.modal;
    const vantle::Theme& t = in.theme;
    const float W = in.geometry.width;
    const Vec2 spacing = ui.item_spacing();
    gui::Context& ctx = ui.ctx();
    const bool has_footer = static_cast<bool>(in.footer);
    const Color32 panel_fill = t.dark ? th::mix(t.window_background, t.panel_surface, 0.48f) : t.panel_surface;
    const Color32 divider_colour = t.dark ? th::mix(t.border, t.raised_surface, 0.3f) : t.border;
    ui.set_fixed_width(W);
    // Zero vertical spacing lets bands and dividers touch; body and footer put the saved spacing
    // back for their own content.
    ui.set_item_spacing({spacing.x, 0.0f});

    gui::Frame header;
    header.inner_margin = {20.0f, 16.0f, 15.0f, 13.0f};
    header.fill = t.dark ? th::mix(t.raised_surface, t.panel_surface, 0.24f) : t.raised_surface;
    header.corner_radius = {surface::kPanelRadius, surface::kPanelRadius, 0, 0};
    const gui::Response header_band = header.show(ui, [&](gui::Ui& band) {
        // The row is as high as its tallest item, so the tile, titles and close button centre in it.
        const float column = modal::titles_width(W, band.item_spacing().x, m.show_close, m.tone);
        // Measured with the same column width the titles are drawn with below; another width could
        // wrap the text to a height the row was not given.
        const float row_h = std::max({m.tone != kNoHeaderTile ? 34.0f : 0.0f, m.show_close ? 28.0f : 0.0f,
                                      modal::titles_height(ctx, column, m.title, m.subtitle)});
        // W less 36 is what the header's side margins of 20 and 16 leave; 40 is the floor for a
        // very narrow dialog.
        const Rect row_rect = Rect::from_min_size(band.cursor(), {std::max(W - 36.0f, 40.0f), row_h});
        gui::Ui row = band.child_in_rect("header-row", row_rect, gui::Layout::left_to_right().with_cross(gui::Align::center));
        if (m.tone != kNoHeaderTile) {
            header_icon(row, t, m.tone, m.icon);
            row.add_space(8.0f);
        }
        gui::Ui col = row.child_at_cursor("titles", gui::Layout::top_down());
        modal::titles(col, column, m.title, m.subtitle, t.text, t.muted_text);
        row.commit_child(col);
        if (m.show_close) {
            row.with_layout(gui::Layout::right_to_left().with_cross(gui::Align::center),
                            [&](gui::Ui& end) { modal::close_button(end, m.close_label, close_requested); });
        }
        // The row was placed by an explicit rectangle; committing it lets the band count its
        // height, which the body limit below depends on.
        band.commit_rect(row_rect);
    });
    surface::divider_line(ui, W, divider_colour);

    bool result = false;
    gui::Frame body_band;
    body_band.inner_margin = {20.0f, 20.0f, 16.0f, has_footer ? 14.0f : 20.0f};
    // The footer is drawn after the body, so the height used here is the one an earlier pass
    // stored, or the minimum when there is none.
    const float limit =
        modal::body_height_limit(in.geometry.height_limit, header_band.rect.height(), has_footer, in.footer_height);
    body_band.show(ui, [&](gui::Ui& band) {
        band.set_item_spacing(spacing);
        band.set_fixed_width(in.geometry.content_width);
        gui::ScrollArea::vertical_only(m.id.with("modal-body")).max_height(limit).show(band, [&](gui::Ui& scroll) {
            scroll.set_item_spacing(spacing);
            result = in.body(scroll);
        });
    });

    if (has_footer) {
        surface::divider_line(ui, W, divider_colour);
        gui::Frame foot;
        foot.inner_margin = {20.0f, 20.0f, 12.0f, 12.0f};
        foot.fill = panel_fill;
        foot.corner_radius = {0, 0, surface::kPanelRadius, surface::kPanelRadius};
        const gui::Response band = foot.show(ui, [&](gui::Ui& f) {
            f.set_item_spacing(spacing);
            f.set_fixed_width(in.geometry.content_width);
            in.footer(f);
        });
        // A band of 71 points gives 72 where that exceeds the minimum. If this pass assumed 58,
        // the difference of 14 is stored and another pass requested, which then limits the body
        // correctly. The 0.5 tolerance keeps tiny differences from requesting pass after pass.
        const float stored = modal::stored_footer_height(band.rect.height() + 1.0f);
        if (std::abs(stored - in.footer_height) > 0.5f) {
            ctx.memory().insert(m.id.with("footer-height"), stored);
            ctx.request_repaint();
        }
    }
    return result;
}

}  // namespace

Modal Modal::create(gui::WidgetId id, std::string_view title, std::string_view close_label) {
    Modal m;
    m.id = id;
    m.title = title;
    m.close_label = close_label;
    return m;
}

// A NaN or infinite width is ignored and the earlier value stays; a finite one is raised to at
// least 200.
Modal& Modal::width(float w) {
    if (std::isfinite(w)) width_points = std::max(w, 200.0f);
    return *this;
}

ModalOutcome Modal::show(gui::Context& ctx, const std::function<bool(gui::Ui&)>& body,
                         const std::function<void(gui::Ui&)>& footer) const {
    const vantle::Theme t = th::current_for_ctx(ctx);
    const modal::Geometry g = modal::geometry(modal::available_rect(ctx), width_points, max_height);
    const gui::WidgetId footer_key = id.with("footer-height");
    const float footer_height =
        footer ? ctx.memory().get<float>(footer_key).value_or(modal::kMinFooterHeight) : 0.0f;
    // Taken before the panel runs, so a popup that closes during this pass still keeps the same
    // Escape from closing the dialog as well.
    const bool popup_open = gui::popups(ctx).any_open();
    const ModalChrome chrome = ModalChrome::enter_progress(ctx, id, present_immediately);
    const gui::WidgetId area_id = id.with("dialog");
    // Read before show_panel, so that the size from an earlier pass is at hand to compare with
    // this one.
    const std::optional<gui::AreaState> remembered = ctx.memory().get<gui::AreaState>(area_id);

    ModalOutcome out;
    bool close = false;
    const LayoutInput input{*this, t, g, footer_height, body, footer};
    const surface::Panel panel{area_id,
                               {0.0f, chrome.slide_offset},
                               g.height_limit,
                               {chrome.scrim_amount, chrome.content_amount, chrome.shadow_amount, chrome.slide_offset},
                               present_immediately,
                               modal::kPresentReason,
                               {}};
    const gui::ModalResponse shown = surface::show_panel(
        ctx, t, panel, [&](gui::Ui& inner) { out.body_result = layout(inner, input, close); }, {}, out.rect);

    // Called whatever close already is, since it also requests the passes needed after a size
    // change.
    if (modal::escape_and_resize(ctx, shown, remembered, close_on_escape, popup_open, present_immediately)) {
        close = true;
    }
    // Without remembered area state the scrim is not examined, so a press or release in that pass
    // neither arms nor closes the dialog.
    if (remembered && close_on_click_outside && modal::scrim_dismiss(ctx, id, shown.backdrop, out.rect)) close = true;
    out.close_requested = close;
    return out;
}

namespace modal {

// Fits the wanted size into the available space, with floors of 180 by 120 that shrink with that
// space. A width of 480 in 776 stays 480 and leaves 440 for content after two 20-point margins; in
// 150 the result is 150 with 110 for content. A NaN size counts as the whole available extent.
Geometry geometry(Rect available, float width, std::optional<float> max_height) {
    const float aw = available.width();
    const float ah = available.height();
    const float w = std::isnan(width) ? aw : width;
    const float mh = max_height && !std::isnan(*max_height) ? *max_height : ah;
    Geometry g;
    g.width = std::max(std::min(w, aw), std::min(aw, 180.0f));
    g.height_limit = std::max(std::min(mh, ah), std::min(ah, 120.0f));
    g.content_width = std::max(g.width - 40.0f, 40.0f);
    return g;
}

// 30 and 36 are the body band's vertical margins: 16 + 14 with a footer, 16 + 20 without. A limit
// of 600 with header 66 and footer 58 leaves 600 - 66 - 30 - 58 - 3 = 443; a negative rest becomes
// 0.
float body_height_limit(float height_limit, float header_height, bool has_footer, float footer_height) {
    return std::max(height_limit - header_height - (has_footer ? 30.0f : 36.0f) - footer_height - 3.0f, 0.0f);
}

float stored_footer_height(float band_height) { return band_height > kMinFooterHeight ? band_height : kMinFooterHeight; }

// Subtracts the header margins, the close button with one spacing and the tile with two. Width 480
// and spacing 8 with both shown give 480 - 36 - 38 - 60 = 346. Keep this in step with what layout
// puts in the row, or the titles and the button compete for space.
float titles_width(float width, float s, bool show_close, HeaderTone tone) {
    return std::max(width - 36.0f - (show_close ? 30.0f + s : 0.0f) - (tone != kNoHeaderTile ? 2.0f * s + 44.0f : 0.0f),
                    32.0f);
}

bool escape_and_resize(gui::Context& ctx, const gui::ModalResponse& shown, const std::optional<gui::AreaState>& remembered,
                       bool close_on_escape, bool popup_open, bool present_immediately) {
    // consume_key stands last so that the key is taken only when this dialog acts on it; otherwise
    // Escape stays in the input for the topmost dialog or the open popup.
    const bool escape = close_on_escape && shown.topmost && !popup_open &&
                        ctx.input().consume_key(gui::Modifiers::none(), gui::Key::Escape) > 0;
    if (remembered) {
        const Vec2 now = shown.area.response.rect.size();
        // Changes of up to half a point are ignored, so rounding does not cause endless repaints.
        if (std::abs(now.x - remembered->size.x) > 0.5f || std::abs(now.y - remembered->size.y) > 0.5f) {
            ctx.request_repaint();
            // The sizing pass cannot know a scroll body's content yet, so the pass after it may
            // still be placed with the wrong size; a dialog shown at once is only presented settled.
            if (present_immediately) bounded_discard(ctx, shown.area.layer.area, kSettleReason, now);
        }
    }
    return escape;
}

// Margins are a tenth of the viewport, at most 12 and 8 points: 800 by 600 leaves 776 by 584. Both
// sides stay at 32 or more, so for a tiny viewport the rectangle can reach past its edge.
Rect available_rect(const gui::Context& ctx) {
    const Rect v = surface::viewport_rect(ctx);
    const float mx = std::clamp(0.1f * v.width(), 0.0f, 12.0f);
    const float my = std::clamp(0.1f * v.height(), 0.0f, 8.0f);
    return {{v.min.x + mx, v.min.y + my},
            {std::max(v.max.x - mx, v.min.x + mx + 32.0f), std::max(v.max.y - my, v.min.y + my + 32.0f)}};
}

// Closes on a primary click beside the dialog. The press arms a flag when it lands in the
// viewport, outside the dialog and on no foreign floating layer; the release counts only if the
// flag is set. A drag that starts inside the dialog and ends on the scrim therefore does not close
// it through the flag.
bool scrim_dismiss(gui::Context& ctx, gui::WidgetId id, const gui::Response& backdrop, Rect dialog) {
    const gui::WidgetId key = id.with("scrim-armed");
    const Rect view = surface::viewport_rect(ctx);
    const gui::PointerState& pointer = ctx.pointer();
    const bool pressed = pointer.was_pressed(gui::PointerButton::Primary);
    const bool released = pointer.was_released(gui::PointerButton::Primary);
    const std::optional<Vec2> pos = pointer.interact_position;
    const auto inside = [](Rect r, Vec2 p) { return p.x >= r.min.x && p.x <= r.max.x && p.y >= r.min.y && p.y <= r.max.y; };
    bool outside = false;
    bool free = true;
    if (pos) {
        outside = inside(view, *pos) && !inside(dialog, *pos);
        const std::optional<gui::LayerId> layer = gui::layer_under_point(ctx, *pos);
        const gui::LayerId own{gui::layer_order::kModal, id.with("dialog")};
        // A press on a menu or another floating layer over the backdrop is not the scrim's.
        free = !layer || layer->order <= gui::layer_order::kMiddle || *layer == own;
    }
    // Stored before the release is read below, so press and release within one pass still work. A
    // press elsewhere writes false and drops an older arming.
    if (pressed) ctx.memory().insert(key, outside && free);
    // The backdrop's own click suffices without the flag, which is cleared so that a later release
    // does not close again.
    if (backdrop.clicked && (!pos || !inside(dialog, *pos))) {
        ctx.memory().insert(key, false);
        return true;
    }
    if (!released) return false;
    // Read and then cleared, so one press serves at most one release.
    const bool armed = ctx.memory().get<bool>(key).value_or(false);
    ctx.memory().insert(key, false);
    return outside && armed;
}

// Font sizes, wrapping width and the 2-point gap must match titles_height, which measures the row
// before this draws into it.
void titles(gui::Ui& ui, float column_width, std::string_view title, std::optional<std::string_view> subtitle,
            Color32 title_colour, Color32 subtitle_colour) {
    ui.set_fixed_width(column_width);
    ui.set_item_spacing({ui.item_spacing().x, 2.0f});
    label(ui, title, {15.5f, std::string(gui::kProportional)}, title_colour, gui::LabelFit::wrap);
    if (subtitle) label(ui, *subtitle, {12.0f, std::string(gui::kProportional)}, subtitle_colour, gui::LabelFit::wrap);
}

float titles_height(gui::Context& ctx, float column_width, std::string_view title,
                    std::optional<std::string_view> subtitle) {
    gui::Fonts& fonts = gui::fonts(ctx);
    float h = fonts.layout_wrapped(title, {15.5f, std::string(gui::kProportional)}, column_width)->size().y;
    if (subtitle) h += 2.0f + fonts.layout_wrapped(*subtitle, {12.0f, std::string(gui::kProportional)}, column_width)->size().y;
    return h;
}

// Raises the flag but does not lower it, so a request already made in this pass is kept.
void close_button(gui::Ui& ui, std::string_view close_label, bool& close_requested) {
    if (IconButton{close_label, vantle::icons::kCross, kNoTone, 2, 2, false}.show(ui).clicked) close_requested = true;
}

}  // namespace modal
}  // namespace velmora::kit
