/*
 * Draws a framed card with an optional header around the caller's content, and can make the whole
 * card act as one button. An interactive card keeps its last rectangle and its last hover state in
 * the context's memory, because both are needed before the current frame has been laid out. A
 * plain card stores neither and returns the frame's own response.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/kit/components/card.hpp"
#include "velmora/kit/components/label.hpp"
#include "velmora/vantle/animation.hpp"
#include "velmora/vantle/colour_mix.hpp"
#include "velmora/vantle/painting.hpp"

namespace velmora::kit {

namespace {
namespace th = vantle::theme;
using gui::Color32;
using gui::Rect;

// Widening to int before adding lets the sum be capped at 255 instead of wrapping to a tiny
// radius: 254 + 2 gives 255.
std::uint8_t plus(std::uint8_t r, int more) { return static_cast<std::uint8_t>(std::min(int{r} + more, 255)); }

gui::CornerRadii grown(gui::CornerRadii c, int more) {
    return {plus(c.top_left, more), plus(c.top_right, more), plus(c.bottom_left, more), plus(c.bottom_right, more)};
}

gui::Shadow frame_shadow(const vantle::ShadowSpec& s) {
    return {{static_cast<float>(s.offset_x), static_cast<float>(s.offset_y)}, static_cast<float>(s.blur),
            static_cast<float>(s.spread), s.colour};
}

// The header a card draws above the caller's body: icon, title and subtitle, when given.
void header(gui::Ui& ui, const Card& card, const vantle::Theme& t) {
    // Leaves before opening the row, so a card without a header gets no empty line above its body.
    if (!card.title && !card.subtitle && card.icon == vantle::icons::kNone) return;
    ui.horizontal([&](gui::Ui& row) {
        row.set_item_spacing({8.0f, row.item_spacing().y});
        if (card.icon != vantle::icons::kNone) {
            const gui::Response slot = row.allocate_exact_size({16.0f, 16.0f}, gui::Sense::hover());
            vantle::icons::paint(card.icon, row.painter(), slot.rect, t.accent_strong);
        }
        row.vertical([&](gui::Ui& column) {
            column.set_item_spacing({column.item_spacing().x, 2.0f});
            if (card.title) label(column, *card.title, gui::FontId{13.5f, std::string(gui::kProportional)}, t.text);
            if (card.subtitle)
                label(column, *card.subtitle, gui::FontId{11.5f, std::string(gui::kProportional)}, t.muted_text,
                      gui::LabelFit::wrap);
        });
    });
}
}  // namespace

// Widths under 140, negative ones included, are raised to 140; NaN and infinity keep the earlier
// setting.
Card& Card::min_width(float w) {
    if (std::isfinite(w)) min_width_points = std::max(w, 140.0f);
    return *this;
}

// Sizes other than 1 and 2 get the tightest margins, not a middle value. The theme's density picks
// within each size.
gui::Margin Card::metrics(std::uint8_t size, bool comfortable) {
    switch (size) {
        case 1: return comfortable ? gui::Margin{16, 16, 14, 14} : gui::Margin{14, 14, 12, 12};
        case 2: return comfortable ? gui::Margin{22, 22, 18, 18} : gui::Margin{18, 18, 16, 16};
        default: return comfortable ? gui::Margin{12, 12, 10, 10} : gui::Margin{10, 10, 8, 8};
    }
}

CardColours Card::colors(const vantle::Theme& t, bool raised, bool outlined, bool selected, float hover) {
    const Color32 base = raised ? t.raised_surface : t.panel_surface;
    if (selected) return {th::mix(base, t.accent_wash, t.dark ? 0.65f : 0.52f), th::mix(t.border, t.accent, 0.78f)};
    CardColours c;
    if (hover > 0.0f) {
        c = {th::mix(base, t.raised_surface, 0.65f * hover), th::mix(t.border, t.accent, 0.45f * hover)};
    } else {
        c = {base, th::mix(base, t.border, t.dark ? 0.42f : 0.34f)};
    }
    // Without an outline the border shows only while hovered, in proportion.
    if (!outlined) c.border = c.border.scaled(std::isnan(hover) ? 0.0f : hover);
    return c;
}

// Runs after the body, since the rectangle is known only then, so these strokes lie over the
// content.
void Card::paint_frame(gui::Ui& ui, Rect rect, gui::CornerRadii radii, const vantle::Theme& t, bool raised, bool selected,
                       std::optional<Color32> border_color) {
    gui::Painter& p = ui.painter();
    if (!p.is_visible() || !ui.clip_rect().intersects(rect)) return;
    if (raised || t.dark) th::paint_top_highlight(p, rect, radii, Color32::from_white_alpha(t.dark ? 14 : 110));
    // The halo starts 1.5 points outside the card and is 2.5 wide, so it reaches 4 points out. Its
    // radius grows with it to stay parallel to the card's corners.
    if (selected)
        p.rect(rect.expand(1.5f), grown(radii, 2), Color32::transparent(),
               {2.5f, th::with_alpha(t.accent, t.dark ? 36 : 26)}, gui::StrokeKind::outside);
    if (border_color)
        p.rect_stroke(rect, radii, {1.0f, border_color->scaled(t.dark ? 0.42f : 0.34f)}, gui::StrokeKind::inside);
}

// A given id is combined with the parent's, so the same key can be used under different parents.
// Cards with neither id nor title all fall back to "card", so siblings of that kind need ids of
// their own.
gui::WidgetId Card::widget_id(const gui::Ui& ui) const {
    if (id) return ui.id().with(id->value());
    return ui.make_id(title ? *title : std::string_view{"card"});
}

namespace hover_state {
// A card not seen before counts as not hovered. The key must match the one used by store.
bool load(const gui::Context& ctx, gui::WidgetId card) {
    return ctx.memory().get_or_default<bool>(card.with("hovered"), false);
}
void store(gui::Context& ctx, gui::WidgetId card, bool hovered) { ctx.memory().insert(card.with("hovered"), hovered); }
}  // namespace hover_state

gui::Response Card::show(gui::Ui& ui, const std::function<void(gui::Ui&)>& body) const {
    gui::Context& ctx = ui.ctx();
    const vantle::Theme t = vantle::theme::current(ui);
    const gui::WidgetId cid = widget_id(ui);
    // Fill and border are chosen before this frame's sensing, so they rely on the hover stored by
    // the previous frame.
    const bool hovered_before = interactive && hover_state::load(ctx, cid);
    const float h = interactive ? th::animate_toggle(t, ctx, cid.with("hover"), hovered_before, 0.10f,
                                                     vantle::animation::kEaseOutCubic)
                                      .value
                                : 0.0f;
    const CardColours c = colors(t, raised, outlined, selected, h);
    const gui::CornerRadii radii = gui::CornerRadii::same(corner_radius);
    gui::Frame frame;
    frame.inner_margin = metrics(size, t.comfortable);
    frame.fill = c.fill;
    frame.stroke = {1.0f, c.border};
    frame.corner_radius = radii;
    if (raised) frame.shadow = frame_shadow(th::elevation_shadow(t.dark, 1));
    // The card senses over where it was last frame, before its body, so that controls in
    // the body lie above it and keep their clicks.
    const gui::WidgetId rect_id = cid.with("rect");
    const std::optional<Rect> last = interactive ? ctx.memory().get<Rect>(rect_id) : std::nullopt;
    gui::Response sensed;
    if (last) sensed = ui.interact(*last, cid, gui::Sense::click_focus());
    gui::Response r = frame.show(ui, [&](gui::Ui& inner) {
        const gui::Margin m = frame.inner_margin;
        // The minimums describe the outer card, so the margins come off first: 200 with 16 on each
        // side leaves 168 for the content. A minimum smaller than the margins becomes zero.
        if (min_width_points) inner.set_min_width(std::max(*min_width_points - m.left - m.right, 0.0f));
        if (min_height) inner.set_min_height(std::max(*min_height - m.top - m.bottom, 0.0f));
        header(inner, *this, t);
        if (body) body(inner);
    });
    if (!interactive) {
        paint_frame(ui, r.rect, radii, t, raised, selected, border_color);
        return r;
    }
    ctx.memory().insert(rect_id, r.rect);
    // On the first frame no rectangle is stored, so sensing has to wait until the frame has been
    // measured.
    if (!last) sensed = ui.interact(r.rect, cid, gui::Sense::click_focus());
    // The sensed response may still carry last frame's rectangle; callers and the focus ring need
    // the current one.
    sensed.rect = r.rect;
    r = sensed;
    gui::AccessNode& node = ctx.accessibility().add(cid, gui::AccessRole::Button, title ? *title : "Card");
    node.rect = r.rect;
    if (selected) node.state |= gui::access_state::kSelected;
    if (r.has_focus) node.state |= gui::access_state::kFocused;
    hover_state::store(ctx, cid, r.hovered);
    // This frame was painted with the old hover state, so another is requested to start the fade
    // even if no further input arrives.
    if (r.hovered != hovered_before) ctx.request_repaint();
    if (r.hovered && ui.enabled()) r.on_hover_cursor(gui::CursorIcon::PointingHand);
    if (r.has_focus)
        ui.painter().rect(r.rect.expand(1.5f), grown(radii, 1), Color32::transparent(), {1.5f, t.accent},
                          gui::StrokeKind::centred);
    return r;
}

}  // namespace velmora::kit
