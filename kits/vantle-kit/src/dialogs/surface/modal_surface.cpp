/*
 * Runs the entrance animation and shows the modal panel with its scrim, shadow and edge. Callers
 * first get the elapsed time, turn it into amounts with the entrance function, and pass those in
 * the panel description. The amounts are plain values, so a caller that wants no animation can
 * hand in settled ones without touching the stored start time.
 */
#include "dialogs/surface/modal_surface.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/gui/widgets.hpp"
#include "velmora/kit/components/modal.hpp"
#include "velmora/kit/dialogs/pieces.hpp"
#include "velmora/vantle/colour_mix.hpp"

namespace velmora::kit::surface {

namespace {

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
float ease_out_cubic(float t) { return 1.0f - (1.0f - t) * (1.0f - t) * (1.0f - t); }

}  // namespace

void divider_line(gui::Ui& ui, float width, gui::Color32 colour) {
    // Allocates no height, so the line is centred on the boundary between two bands and does not
    // push the next one down.
    const gui::Rect d = ui.allocate_exact_space({width, 0.0f});
    ui.painter().line({d.min.x, d.center().y}, {d.max.x, d.center().y}, {1.0f, colour});
}

// Scrim and content depend on time alone, shadow and slide on the law. With the sheet's law at
// 0.115 s, t is 0.5 and x is 3.75; the curve gives about 0.888, the shadow about 0.89 and the
// slide about 1.3 points.
Entrance entrance_at(const EntranceLaw& law, float elapsed) {
    Entrance a;
    a.scrim_amount = ease_out_cubic(clamp01(elapsed / 0.17f));
    a.content_amount = ease_out_cubic(clamp01(elapsed / 0.13f));
    const float t = clamp01(elapsed / law.settle_s);
    // The two ends are set directly, so the slide starts at exactly 12 and ends at exactly 0, free
    // of rounding in the curve and its divisor.
    if (t <= 0.0f) {
        a.shadow_amount = 0.0f;
    } else if (t >= 1.0f) {
        a.shadow_amount = 1.0f;
    } else {
        const float x = law.rate * t;
        a.shadow_amount = clamp01((1.0f - (1.0f + x) * std::exp(-x)) / law.divisor);
    }
    a.slide_offset = (1.0f - a.shadow_amount) * 12.0f;
    return a;
}

float entrance_elapsed(gui::Context& ctx, gui::WidgetId key, const EntranceLaw& law) {
    double now = ctx.input().time();
    // An unusable clock counts as 0, and the difference below is held at 0 or more, so the
    // entrance never sees a negative age.
    if (!std::isfinite(now) || now < 0.0) now = 0.0;
    const double start = modal::store_enter_time(ctx, key, ctx.cumulative_pass(), now);
    const auto e = static_cast<float>(std::max(now - start, 0.0));
    if (e < law.repaint_s) ctx.request_repaint();
    return e;
}

gui::ModalResponse show_panel(gui::Context& ctx, const vantle::Theme& theme, const Panel& panel,
                              const std::function<void(gui::Ui&)>& content,
                              const std::function<void(gui::Ui&, gui::Rect)>& over, gui::Rect& rect) {
    const Entrance& in = panel.entrance;
    const auto surface_pass = [&](gui::Ui& ui) {
        if (panel.present_immediately && ctx.sizing_pass()) ctx.request_discard(panel.present_reason);
        gui::Painter outer = ui.painter();
        // The shadow must lie beneath the panel, but its rectangle is known only after the content
        // has been laid out. The slot reserves the place in the paint order and is filled
        // afterwards.
        const gui::ShapeSlot shadow_slot = outer.add_placeholder();
        ui.set_max_height(panel.max_height);
        gui::Frame frame;
        frame.fill = theme.raised_surface;
        frame.corner_radius = gui::CornerRadii::same(kPanelRadius);
        gui::Response r;
        if (panel.fade_child.empty()) {
            // Applied after the outer painter was taken, which keeps the fade of the content apart
            // from the shadow and the edge.
            ui.painter().multiply_opacity(in.content_amount);
            r = frame.show(ui, content);
        } else {
            gui::Ui faded = ui.child_at_cursor(panel.fade_child, gui::Layout::top_down());
            faded.painter().multiply_opacity(in.content_amount);
            r = frame.show(faded, content);
            ui.commit_child(faded);
        }
        // With no shadow to draw yet the slot stays an empty placeholder.
        if (auto s = shadow(kPanelRadius, r.rect, theme.dark, in.shadow_amount)) outer.set(shadow_slot, *s);
        paint_edge(outer, r.rect, kPanelRadius, theme, in.content_amount);
        // Written before the extra callback runs, so the caller's variable already holds this
        // pass's rectangle there.
        rect = r.rect;
        if (over) over(ui, r.rect);
    };
    const auto scrim = [&](gui::Painter& p, gui::Rect view) {
        vantle::theme::paint_scrim(p, view, 0, theme.dark, clamp01(in.scrim_amount));
    };
    return gui::show_modal(ctx, panel.area_id, surface_pass, panel.offset, scrim);
}

}  // namespace velmora::kit::surface
