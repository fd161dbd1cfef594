/*
 * Lays out and runs the dialog sheet: an optional header band, a scrolling body and an optional
 * footer, inside the shared modal surface. Showing it first gathers size, entrance, shake and
 * remembered state, then draws, and then decides from this pass's input whether a close was
 * requested. The footer's height is known only after it has been drawn, so it is kept in context
 * memory and used for the body's limit in the next pass. The shake is started elsewhere by id and
 * read here while it lasts.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "dialogs/surface/modal_surface.hpp"
#include "velmora/gui/area.hpp"
#include "velmora/gui/popup.hpp"
#include "velmora/gui/scroll_area.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/components/modal.hpp"
#include "velmora/kit/dialogs/pieces.hpp"
#include "velmora/kit/dialogs/startup.hpp"
#include "velmora/vantle/colour_mix.hpp"

namespace velmora::kit {

namespace {

namespace th = vantle::theme;
using gui::Color32;
using gui::Rect;
using gui::Vec2;

// Keeps a broken clock from reaching the stored shake time, where a NaN would spoil the later
// subtraction.
double input_time(const gui::Context& ctx) {
    const double t = ctx.time();
    return std::isfinite(t) && t >= 0.0 ? t : 0.0;
}

// Bundles what one pass needs. It holds references to the sheet, the theme and the callbacks, so
// it must not outlive the show call; the footer height is the one measured in an earlier pass.
struct Layout {
    const DialogSheet& sheet;
    const vantle::Theme& theme;
    sheet::Size size;
    float footer_height;
    const std::function<void(gui::Ui&)>& body;
    const std::function<void(gui::Ui&)>& footer;
};

// Returns (band height + 1, gap below), or (0, 22) without a band.
std::pair<float, float> header(gui::Ui& ui, const Layout& in, bool& close_requested) {
    const SheetHeader& h = in.sheet.header;
    const vantle::Theme& t = in.theme;
    const float W = in.size.width;
    if (!h.band) return {0.0f, 22.0f};
    gui::Frame band;
    band.inner_margin = {22.0f, 16.0f, 16.0f, 14.0f};
    band.fill = t.dark ? th::mix(t.raised_surface, t.panel_surface, 0.24f) : t.raised_surface;
    band.corner_radius = {surface::kPanelRadius, surface::kPanelRadius, 0, 0};
    const gui::Response r = band.show(ui, [&](gui::Ui& b) {
        // The row is as high as its tallest item, so the close button centres beside the tile.
        const float column = std::max(W - 38.0f - 50.0f - (h.close_button ? 38.0f : 0.0f), 60.0f);
        // The titles are measured before they are drawn, with the same column width in both calls,
        // or the row height would not fit the wrapped text. At a sheet width of 520 the column is
        // 394 beside a close button and 432 without one.
        const float row_h = std::max(38.0f, modal::titles_height(b.ctx(), column, h.title, h.subtitle));
        const Rect row_rect = Rect::from_min_size(b.cursor(), {std::max(W - 38.0f, 40.0f), row_h});
        gui::Ui row = b.child_in_rect("header-row", row_rect, gui::Layout::left_to_right().with_cross(gui::Align::center));
        row.set_item_spacing({12.0f, row.item_spacing().y});
        dialogs::paint_tile_icon(row, t, h.icon, 38.0f, h.tone);
        gui::Ui col = row.child_at_cursor("titles", gui::Layout::top_down());
        modal::titles(col, column, h.title, h.subtitle, t.text, t.muted_text);
        row.commit_child(col);
        if (h.close_button) {
            row.with_layout(gui::Layout::right_to_left().with_cross(gui::Align::center),
                            [&](gui::Ui& end) { modal::close_button(end, h.close_label, close_requested); });
        }
        b.commit_rect(row_rect);
    });
    surface::divider_line(ui, W, t.border);
    // The extra point stands for the divider, which allocates no height itself.
    return {r.rect.height() + 1.0f, 14.0f};
}

void layout(gui::Ui& ui, const Layout& in, bool& close_requested) {
    const vantle::Theme& t = in.theme;
    const float W = in.size.width;
    const Vec2 spacing = ui.item_spacing();
    gui::Context& ctx = ui.ctx();
    const bool has_footer = static_cast<bool>(in.footer);
    ui.set_fixed_width(W);
    // The bands must touch, so vertical spacing is off between them; the saved spacing is put back
    // inside the body and the footer.
    ui.set_item_spacing({spacing.x, 0.0f});

    const auto [header_h, gap] = header(ui, in, close_requested);

    const float bottom = has_footer ? 16.0f : 20.0f;
    gui::Frame body_band;
    body_band.inner_margin = {22.0f, 22.0f, gap, bottom};
    // The body scrolls in whatever the other bands leave. A height of 600 without a header band
    // and with a footer of 60 gives 600 − 0 − 22 − 16 − 60 − 4 = 498. The lower bound keeps a
    // strip of 40 on very small viewports.
    const float limit = std::max(in.size.height - header_h - gap - bottom - in.footer_height - 4.0f, 40.0f);
    body_band.show(ui, [&](gui::Ui& band) {
        band.set_item_spacing(spacing);
        band.set_fixed_width(std::max(W - 44.0f, 60.0f));
        gui::ScrollArea::vertical_only(in.sheet.id.with("dk-body-scroll")).max_height(limit).show(band, [&](gui::Ui& s) {
            s.set_item_spacing(spacing);
            in.body(s);
        });
    });

    if (!has_footer) return;
    surface::divider_line(ui, W, t.border);
    gui::Frame foot;
    foot.inner_margin = {22.0f, 22.0f, 13.0f, 13.0f};
    foot.fill = t.dark ? th::mix(t.window_background, t.panel_surface, 0.48f) : t.panel_surface;
    foot.corner_radius = {0, 0, surface::kPanelRadius, surface::kPanelRadius};
    const gui::Response band = foot.show(ui, [&](gui::Ui& f) {
        const float w = std::max(W - 44.0f, 1.0f);
        const float h = std::max(f.style().spacing.interact_size.y, 28.0f);
        const Rect slot = Rect::from_min_size(f.cursor(), {w, h});
        gui::Ui child = f.child_in_rect("dk-footer", slot, gui::Layout::left_to_right().with_cross(gui::Align::center));
        child.set_item_spacing(spacing);
        in.footer(child);
        // The slot is a minimum: when the footer's content grows beyond it, the union makes the
        // band grow too.
        f.commit_rect(slot.union_with(child.min_rect()));
    });
    // Feeds the measured height, with the divider's point, into the next pass. The difference of
    // half a point keeps small rounding changes from asking for repaints without end.
    const float stored = sheet::stored_footer_height(band.rect.height() + 1.0f);
    if (std::abs(stored - in.footer_height) > 0.5f) {
        ctx.memory().insert(in.sheet.id.with("dk-footer-h"), stored);
        ctx.request_repaint();
    }
}

}  // namespace

namespace sheet {

// The margin is 4 percent of the side, up to 24 points: 1024 by 768 leaves 976 by 720, while a
// width of 400 loses 16 on either side.
Rect available_rect(Rect v) {
    const float mx = std::min(0.04f * v.width(), 24.0f);
    const float my = std::min(0.04f * v.height(), 24.0f);
    return {{v.min.x + mx, v.min.y + my}, {v.max.x - mx, v.max.y - my}};
}

// NaN for the width, or a missing or NaN maximum height, means all that is available. The minimums
// of 200 and 140 give way when less is available: a width of 100 becomes 200 in a space of 976,
// but 150 in a space of 150.
Size size(Rect available, float width, std::optional<float> max_height) {
    const float aw = available.width();
    const float ah = available.height();
    const float w = std::isnan(width) ? aw : width;
    const float mh = max_height && !std::isnan(*max_height) ? *max_height : ah;
    return {std::max(std::min(w, aw), std::min(aw, 200.0f)), std::max(std::min(mh, ah), std::min(ah, 140.0f))};
}

// Written as a comparison so that NaN fails it and yields the minimum.
float stored_footer_height(float band_height) { return band_height > kMinFooterHeight ? band_height : kMinFooterHeight; }

}  // namespace sheet

namespace motion {

float shake_offset(gui::Context& ctx, gui::WidgetId id) {
    if (th::current_for_ctx(ctx).reduce_motion) return 0.0f;
    const std::optional<double> start = ctx.memory().get<double>(id.with(kShakeKey));
    if (!start) return 0.0f;
    const double e = std::max(input_time(ctx) - *start, 0.0);
    if (e >= 0.32) return 0.0f;
    // Asked for just while the shake runs, so a dialog at rest causes no repaints.
    ctx.request_repaint();
    const auto ef = static_cast<float>(e);
    return std::sin(2.0f * std::numbers::pi_v<float> * 4.5f * ef) * std::exp(-8.5f * ef) * 7.5f;
}

// Overwrites the start time, so a second call during a shake begins it again.
void start_shake(gui::Context& ctx, gui::WidgetId id) {
    ctx.memory().insert(id.with(kShakeKey), input_time(ctx));
    ctx.request_repaint();
}

}  // namespace motion

SheetAppear DialogSheet::appear_at(float e) {
    const surface::Entrance in = surface::entrance_at(surface::kSheetEntrance, e);
    SheetAppear a;
    a.elapsed = e;
    a.scrim_amount = in.scrim_amount;
    a.content_amount = in.content_amount;
    a.shadow_amount = in.shadow_amount;
    a.slide_offset = in.slide_offset;
    return a;
}

// Showing at once and reduced motion both skip the entrance: the result is marked as settled and
// the stored start time is neither read nor written.
SheetAppear DialogSheet::appear_progress(gui::Context& ctx, gui::WidgetId id, bool present_immediately) {
    if (present_immediately || th::current_for_ctx(ctx).reduce_motion) {
        SheetAppear a;
        a.settled = true;
        return a;
    }
    return appear_at(surface::entrance_elapsed(ctx, id.with("dk-entrance"), surface::kSheetEntrance));
}

// The backdrop can report a click that landed on the panel, so the position is checked against the
// surface as well. The interaction position is preferred over the latest one; with neither known,
// the click counts as outside.
bool DialogSheet::outside_click(gui::Context& ctx, const gui::Response& backdrop, Rect surface) {
    if (!backdrop.clicked) return false;
    std::optional<Vec2> pos = ctx.pointer().interact_position;
    if (!pos) pos = ctx.pointer().latest_position;
    return !pos || !surface.contains(*pos);
}

// Draws one pass of the sheet and returns its rectangle and whether the user asked to close it. It
// does not close anything itself: the caller has to stop calling it.
SheetOutcome DialogSheet::show(gui::Context& ctx, const std::function<void(gui::Ui&)>& body,
                               const std::function<void(gui::Ui&)>& footer) const {
    const vantle::Theme t = th::current_for_ctx(ctx);
    const Rect view = surface::viewport_rect(ctx);
    const sheet::Size size = sheet::size(sheet::available_rect(view), width, max_height);
    const SheetAppear appear = appear_progress(ctx, id, present_immediately);
    const float shake_x = shake ? motion::shake_offset(ctx, *shake) : 0.0f;
    // Read before the content runs, since the content may close a popup in this pass and the
    // Escape handling has to know that one was open.
    const bool popup_open = gui::popups(ctx).any_open();
    const float footer_height =
        footer ? ctx.memory().get<float>(id.with("dk-footer-h")).value_or(sheet::kMinFooterHeight) : 0.0f;
    const gui::WidgetId area_id = id.with("dialog");
    // Must be read before the panel is shown, so that it tells whether the dialog existed before
    // this pass.
    const std::optional<gui::AreaState> remembered = ctx.memory().get<gui::AreaState>(area_id);

    SheetOutcome out;
    bool close = false;
    const Layout in{*this, t, size, footer_height, body, footer};
    const surface::Panel panel{area_id,
                               {shake_x, appear.slide_offset},
                               size.height,
                               {appear.scrim_amount, appear.content_amount, appear.shadow_amount, appear.slide_offset},
                               present_immediately,
                               sheet::kPresentReason,
                               "dk-content"};
    // A sheet without a header band has its close button floated over the panel's top right
    // corner, in a square of 30 points; with a band the button sits in the header row instead.
    const auto corner_close = [&](gui::Ui& ui, Rect r) {
        if (header.band || !header.close_button) return;
        const Rect square{{r.max.x - 40.0f, r.min.y + 10.0f}, {r.max.x - 10.0f, r.min.y + 40.0f}};
        gui::Ui corner = ui.child_in_rect("dk-close", square, gui::Layout::left_to_right());
        // This runs outside the faded content region, so the button has to be faded by itself to
        // appear together with the content.
        corner.painter().multiply_opacity(appear.content_amount);
        modal::close_button(corner, header.close_label, close);
    };
    const gui::ModalResponse shown =
        surface::show_panel(ctx, t, panel, [&](gui::Ui& inner) { layout(inner, in, close); }, corner_close, out.rect);

    if (modal::escape_and_resize(ctx, shown, remembered, close_on_escape, popup_open, present_immediately)) {
        close = true;
    }
    // Without earlier area state a click is ignored, so the click that opened the dialog does not
    // close it in the same pass.
    if (remembered && close_on_click_outside && outside_click(ctx, shown.backdrop, out.rect)) close = true;
    out.close_requested = close;
    return out;
}

}  // namespace velmora::kit
