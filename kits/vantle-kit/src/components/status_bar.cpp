/*
 * Draws a one-line status bar: a message at the left with an icon pill or a dot, and a quieter
 * text at the right. Both show overloads resolve the theme, set up the panel with the fill and
 * margins from panel_frame, hand the inner region to body and then draw the top border. body
 * measures the right text before the message, because the width it takes sets how much room the
 * message has left.
 */
#include "velmora/kit/components/status_bar.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/text_layout.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/components/label.hpp"
#include "velmora/vantle/colour_mix.hpp"
#include "velmora/vantle/icons.hpp"

namespace velmora::kit {

namespace {

namespace th = vantle::theme;
using gui::Color32;
using gui::Rect;

// inset is the distance from the bar's left edge to the message. With 26 the text clears a
// 13-point icon centred at 13, which ends at 19.5; with 14 it clears the dot, which ends at 6.7.
struct KindStyle {
    Color32 tone;
    vantle::Icon icon;
    float inset;
};

// Kinds 1 to 4 have an icon and a tone mixed from the text colour and a role colour, with a
// different weight in dark themes. Any other value takes the default style, and body draws a dot
// for it instead of a pill, so the range tests there must match these cases.
KindStyle kind_style(const vantle::Theme& t, StatusKind kind) {
    const auto toward = [&](Color32 role, float dark, float light) { return th::mix(t.text, role, t.dark ? dark : light); };
    switch (kind) {
        case 1: return {toward(t.accent_strong, 0.35f, 0.65f), vantle::icons::kInformation, 26};
        case 2: return {toward(t.success, 0.32f, 0.62f), vantle::icons::kCheckCircle, 26};
        case 3: return {toward(t.warning, 0.38f, 0.68f), vantle::icons::kWarning, 26};
        case 4: return {toward(t.danger, 0.36f, 0.72f), vantle::icons::kAlert, 26};
        default: return {th::mix(t.text, t.muted_text, 0.35f), vantle::icons::kNone, 14};
    }
}

}  // namespace

// An explicit right_text wins over the items, even when it is empty. With neither, the result is
// empty and body reserves no room at the right.
std::string StatusBar::right_part_text() const {
    if (right_text) return *right_text;
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out.append(kJoin);
        out.append(items[i]);
    }
    return out;
}

void StatusBar::right_part(gui::Ui& ui, std::string_view text, Color32 colour, Rect span) {
    gui::Ui part = ui.child_in_rect("right", span, gui::Layout::left_to_right());
    // body may grant less than the text needs, so the clip cuts the overflow at the span's edge
    // and keeps it off its neighbours.
    part.set_clip_rect(span.intersect(ui.clip_rect()));
    label(part, text, gui::FontId{11.0f, std::string(gui::kProportional)}, colour);
}

gui::Response StatusBar::body(const StatusBar& s, gui::Ui& ui, const vantle::Theme& t) {
    const gui::Vec2 avail = ui.available_size();
    // Negative room becomes zero, and the height is capped at kHeight so that a tall parent does
    // not stretch the bar.
    const gui::Response r =
        ui.allocate_exact_size({std::max(avail.x, 0.0f), std::min(std::max(avail.y, 0.0f), kHeight)}, gui::Sense::hover(),
                               s.id.with("bar"));
    gui::AccessNode& node = ui.ctx().accessibility().add(r.id, gui::AccessRole::Label, s.message);
    node.rect = r.rect;
    const Rect bar = r.rect;
    const float cy = bar.center().y;
    gui::Fonts& fonts = gui::fonts(ui.ctx());
    const KindStyle k = kind_style(t, s.kind);

    const std::string right = s.right_part_text();
    const gui::FontId right_font{11.0f, std::string(gui::kProportional)};
    const float right_full = right.empty() ? 0.0f : fonts.layout_no_wrap(right, right_font)->size().x;
    // The right text gets at most half the bar. In a bar 400 wide, a text of 260 is held to 200,
    // the gap is 8, and the message must end by 192.
    const float right_w = std::min(std::max(bar.width() * 0.5f, 0.0f), right_full);
    const float gap = right_w > 0.0f ? std::min(bar.width() - right_w, 8.0f) : 0.0f;
    float limit = std::min(bar.max.x, bar.max.x - right_w - gap);
    // Keeps 8 points free for the pill's right padding, which is added again in pill_w below.
    if (s.kind >= 1 && s.kind <= 4) limit -= 8.0f;
    const float x = bar.min.x + k.inset;
    const float o = std::max(limit - x, 0.0f);
    const gui::FontId message_font{11.5f, std::string(gui::kProportional)};
    const float w = fonts.layout_no_wrap(s.message, message_font)->size().x;

    // Only the painting is skipped when the bar is out of view; the space, the accessibility node
    // and the tooltips are still handled.
    const bool visible = ui.painter().is_visible() && ui.clip_rect().intersects(bar);
    if (visible) {
        if (right_w > 0.0f) {
            // A child region keyed from the record's id, so its label keeps its place in memory.
            gui::Ui holder = ui.child_in_rect("performance", bar, gui::Layout::left_to_right());
            const float rh = fonts.row_height(right_font);
            right_part(holder, right, t.muted_text, Rect{{bar.max.x - right_w, cy - rh / 2}, {bar.max.x, cy + rh / 2}});
        }
        gui::Painter& p = ui.painter();
        if (s.kind >= 1 && s.kind <= 4) {
            // The pill hugs the message: 26 before it and 8 after. In a bar 400 wide with 200
            // taken at the right, o is 184 - 26 = 158, so a long message gives a pill of 192,
            // which ends exactly where the gap starts.
            const float pill_w = std::min(std::min(w, o) + 26.0f + 8.0f, std::max(bar.max.x - right_w - gap - bar.min.x, 0.0f));
            if (pill_w > 20.0f) {
                const Rect pill{{bar.min.x, cy - 10.5f}, {bar.min.x + pill_w, cy + 10.5f}};
                p.rect(pill, gui::CornerRadii::same(6), th::scale_bytes(k.tone, t.dark ? 0.14f : 0.11f),
                       {1.0f, th::scale_bytes(k.tone, t.dark ? 0.36f : 0.32f)}, gui::StrokeKind::inside);
                vantle::icons::paint(k.icon, p, Rect::from_center_size({bar.min.x + 13.0f, cy}, {13.0f, 13.0f}), k.tone);
            }
        } else {
            p.circle_filled({bar.min.x + 3.5f, cy}, 3.2f, k.tone);
        }
        if (o > 4.0f) {
            gui::LayoutJob job = gui::LayoutJob::simple(s.message, message_font, k.tone, gui::TextWrapping::truncate_at(o));
            const auto galley = fonts.layout(job);
            gui::paint_galley_in(p, {x, cy - galley->size().y / 2}, *galley, k.tone);
        }
    }
    // A detail gets a tooltip in any case. Without one, the full message is offered when it did
    // not fit, with half a point of tolerance for rounding.
    if (s.detail) {
        gui::hover_tooltip(r, s.message + "\n" + *s.detail);
    } else if (w > o + 0.5f) {
        gui::hover_tooltip(r, s.message);
    }
    return r;
}

gui::Frame StatusBar::panel_frame(const vantle::Theme& t) {
    gui::Frame f;
    f.fill = t.panel_surface;
    f.inner_margin = {14.0f, 12.0f, 0.0f, 0.0f};
    return f;
}

// The border is painted after the panel has returned, since its rectangle comes from that
// response, and it goes to the panel's own background layer.
gui::Response StatusBar::show(const StatusBar& s, gui::Context& ctx) {
    const vantle::Theme t = vantle::theme::current_for_ctx(ctx);
    const gui::Response r =
        gui::bottom_panel(ctx, s.id, panel_frame(t), kHeight, [&](gui::Ui& inner) { body(s, inner, t); });
    gui::Painter p(gui::paint_layers(ctx).list({gui::layer_order::kBackground, s.id}), r.rect);
    p.line(r.rect.min, {r.rect.max.x, r.rect.min.y}, {1.0f, t.border});
    return r;
}

// Lays the panel out by hand inside a parent: the fill comes first so that it stays under the
// content, then body in a child inset by the side margins, then the border. The response returned
// covers the whole panel, not just the inner bar.
gui::Response StatusBar::show(const StatusBar& s, gui::Ui& parent) {
    const vantle::Theme t = vantle::theme::current(parent);
    const gui::Frame f = panel_frame(t);
    const Rect panel = parent.allocate_exact_space({std::max(parent.available_size().x, 0.0f), kHeight});
    const gui::Response r = parent.interact(panel, s.id, gui::Sense::hover());
    gui::Painter& p = parent.painter();
    p.rect_filled(panel, {}, f.fill);
    gui::Ui inner = parent.child_in_rect(
        "status-bar", Rect{{panel.min.x + f.inner_margin.left, panel.min.y}, {panel.max.x - f.inner_margin.right, panel.max.y}},
        gui::Layout::left_to_right());
    body(s, inner, t);
    p.line(panel.min, {panel.max.x, panel.min.y}, {1.0f, t.border});
    return r;
}

}  // namespace velmora::kit
