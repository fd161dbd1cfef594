/*
 * Lays out, runs and paints a row of mutually exclusive segments whose selected index belongs to
 * the caller. Each show call measures the segments, reserves one rect, and handles arrow keys
 * before the loop that interacts with, describes and paints each segment, so a keyboard move is
 * visible in the same frame. Segment ids tie the steps together: focus, arrow claims and the
 * selection fade all depend on the same control id and index giving the same id.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/interaction.hpp"
#include "velmora/gui/text_layout.hpp"
#include "velmora/kit/components/segmented.hpp"
#include "velmora/vantle/animation.hpp"
#include "velmora/vantle/colour_mix.hpp"
#include "velmora/vantle/painting.hpp"
#include "velmora/vantle/text.hpp"

namespace velmora::kit {

namespace {
namespace th = vantle::theme;
using gui::Color32;
using gui::Rect;

gui::FontId proportional(float size) { return gui::FontId{size, std::string(gui::kProportional)}; }
}  // namespace

// Classes 1 to 3 are fixed sizes. Any other value follows the theme: comfortable gives the class 2
// numbers, otherwise those of class 1.
ChoiceMetrics choice_metrics(std::uint8_t size_class, bool comfortable) {
    switch (size_class) {
        case 1: return {24.0f, 12.0f, 12.0f};
        case 2: return {28.0f, 12.5f, 13.0f};
        case 3: return {34.0f, 12.5f, 13.5f};
        default: return comfortable ? ChoiceMetrics{28.0f, 12.5f, 13.0f} : ChoiceMetrics{24.0f, 12.0f, 12.0f};
    }
}

// A NaN or infinite width is ignored and keeps the earlier setting; a negative one becomes 0,
// which show later raises to its 4-point floor.
SegmentedControl& SegmentedControl::width(float w) {
    if (std::isfinite(w)) width_points = std::max(w, 0.0f);
    return *this;
}

gui::WidgetId SegmentedControl::segments_id(gui::WidgetId control_id) { return control_id.with("segments"); }

gui::WidgetId SegmentedControl::segment_id(gui::WidgetId control_id, std::uint32_t index) {
    // A pair key: the name's own id value and the index, so ("seg", 3) is not "seg" then 3.
    return segments_id(control_id).with(gui::WidgetId::from_key("seg").value(), std::uint64_t{index});
}

gui::Response SegmentedControl::segment(gui::Ui& ui, gui::WidgetId control_id, std::uint32_t index, Rect rect,
                                        bool enabled) {
    if (!enabled) ui.disable();
    return ui.interact(rect, segment_id(control_id, index), gui::Sense::click_focus());
}

// The padding exceeds what paint_segment sets aside, so a label at its natural width is not
// shortened. With a 15-point icon, painting takes 15 + 6 + 8 = 29 of the 38; without one, 8 of the
// 22.
float SegmentedControl::natural_width(gui::Ui& ui, const Segment& s, float text_size) {
    const float label = s.label.empty() ? 0.0f : vantle::text::measure_width(gui::fonts(ui.ctx()), s.label, proportional(text_size));
    return label + (s.icon != vantle::icons::kNone ? 38.0f : 22.0f);
}

// Here p and n count positions among the enabled segments, not segment indices. Both directions
// wrap: with n = 3, Right from 2 gives 0 and Left from 0 gives (0 + 3 - 1) % 3 = 2. Adding n first
// keeps the unsigned value from going below zero. The first matching key is consumed and ends the
// search.
std::optional<std::size_t> SegmentedControl::read_arrow_step(gui::Context& ctx, std::size_t p, std::size_t n) {
    if (n == 0) return std::nullopt;
    gui::InputState& in = ctx.input();
    const auto take = [&](gui::Key key) { return in.consume_key(gui::Modifiers::none(), key, gui::ModifierRule::Exact) > 0; };
    if (take(gui::Key::ArrowRight)) return (p + 1) % n;
    if (take(gui::Key::ArrowLeft)) return (p + n - 1) % n;
    if (take(gui::Key::Home)) return 0;
    if (take(gui::Key::End)) return n - 1;
    return std::nullopt;
}

void SegmentedControl::focus_segment(gui::Context& ctx, gui::WidgetId control_id, std::uint32_t index) {
    gui::interaction(ctx).request_focus(segment_id(control_id, index));
}

void SegmentedControl::claim_arrows(gui::Context& ctx, gui::WidgetId segment) { gui::interaction(ctx).claim_arrows(segment); }

gui::Response SegmentedControl::show(gui::Ui& ui, std::size_t& selected, std::span<const Segment> segments) const {
    gui::Context& ctx = ui.ctx();
    const vantle::Theme t = vantle::theme::current(ui);
    const ChoiceMetrics m = choice_metrics(size_class, t.comfortable);
    const gui::WidgetId cid = id(ui);

    std::vector<float> natural;
    natural.reserve(segments.size());
    float total = 0.0f;
    for (const Segment& s : segments) total += natural.emplace_back(natural_width(ui, s, m.segment_text));
    // The extra 4 points pay for the 2-point inset on both sides of the track.
    const float desired = width_points ? *width_points : total + 4.0f;
    const float available = ui.available_size().x;
    // std::fmin returns the other operand when one is NaN, so an unusable available width falls
    // back to the desired one. The floor of 4 keeps the inner rect from getting a negative width.
    const float w = std::max(std::isnan(desired) ? available : std::fmin(available, desired), 4.0f);
    gui::Response out = ui.allocate_exact_size({w, m.height}, gui::Sense::hover(), cid);
    const Rect rect = out.rect;

    // Maps keyboard positions to segment indices, so arrow steps skip disabled segments. It stays
    // empty in a disabled Ui, which turns key handling off.
    std::vector<std::uint32_t> enabled;
    if (ui.enabled())
        for (std::uint32_t i = 0; i < segments.size(); ++i)
            if (segments[i].enabled) enabled.push_back(i);

    const std::size_t before = selected;
    const gui::WidgetId focused = gui::interaction(ctx).focused();
    // The step starts at the focused segment, not the selected one, and moves selection and focus
    // together. If segments 0, 2 and 3 are enabled and 3 has focus, Right selects 0.
    for (std::size_t p = 0; p < enabled.size(); ++p) {
        if (segment_id(cid, enabled[p]) != focused) continue;
        if (const auto q = read_arrow_step(ctx, p, enabled.size())) {
            selected = enabled[*q];
            focus_segment(ctx, cid, enabled[*q]);
        }
        break;
    }
    const bool keyed = selected != before;

    const bool large = size_class == 3;
    const Color32 track = t.dark ? th::mix(t.window_background, t.panel_surface, 0.48f) : t.panel_surface;
    ui.painter().rect_filled(rect, gui::CornerRadii::same(large ? 7 : 6), track);

    const Rect inner = rect.shrink(2.0f);
    float x = inner.min.x;
    for (std::uint32_t i = 0; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        // Shares follow the natural widths: 60 and 40 in an inner width of 50 become 30 and 20.
        // The test on total avoids dividing by zero when there are no segments.
        const float share = total > 0.0f ? natural[i] / total * inner.width() : 0.0f;
        const Rect seg{{x, inner.min.y}, {x + share, inner.max.y}};
        x += share;
        gui::Response r;
        const bool live = ui.enabled() && s.enabled;
        if (live) {
            r = segment(ui, cid, i, seg, true);
        } else {
            // segment disables the Ui it receives, so it gets a scoped one here and the segments
            // after it stay usable.
            ui.disabled_scope([&](gui::Ui& off) { r = segment(off, cid, i, seg, false); });
        }
        if (live && r.clicked) {
            // Pointer clicks give focus back when focus_on_click is off, but keyboard activation
            // keeps it. Clearing has_focus as well keeps the ring, the node state and the arrow
            // claim below in step with that.
            if (!focus_on_click && !r.keyboard_activated) {
                r.surrender_focus();
                r.has_focus = false;
            } else if (!r.has_focus) {
                r.request_focus();
            }
            if (selected != i) {
                selected = i;
                r.mark_changed();
            }
        }
        if (r.has_focus) claim_arrows(ctx, r.id);
        gui::AccessNode& node = ctx.accessibility().add(r.id, gui::AccessRole::RadioButton, s.label);
        node.rect = seg;
        if (selected == i) node.state |= gui::access_state::kSelected | gui::access_state::kChecked;
        if (!live) node.state |= gui::access_state::kDisabled;
        if (r.has_focus) node.state |= gui::access_state::kFocused;
        paint_segment(ui, rect, seg, t, {m.segment_text, static_cast<std::uint8_t>(large ? 5 : 4), s.label, s.icon, selected == i},
                      r);
        out = out | r;
    }
    // The key step ran before any segment had a response, so the change is reported on the
    // combined one.
    if (keyed) out.mark_changed();
    return out;
}

void SegmentedControl::paint_segment(gui::Ui& ui, Rect control, Rect seg, const vantle::Theme& t, const SegmentLook& look,
                                     const gui::Response& r) {
    // Advanced before the visibility test below, so the fade also moves on while the segment is
    // not painted.
    const float sel = vantle::animation::transition(ui.ctx(), r.id.with("selection"), look.selected ? 1.0f : 0.0f, 0.16f,
                                                    vantle::animation::kEaseOutCubic, t.reduce_motion, true)
                          .value;
    gui::Painter p = ui.painter().with_clip(seg);
    const bool dimmed = !r.enabled && ui.enabled();
    if (dimmed) p.multiply_opacity(0.45f);
    if (!p.is_visible()) return;
    const gui::CornerRadii radii = gui::CornerRadii::same(look.thumb_radius);
    if (sel > 0.0f) {
        // Clipped to the control instead of the segment, so the thumb's shadow can fall on its
        // neighbours. This painter does not derive from p and must apply the dimming itself.
        gui::Painter spread = ui.painter().with_clip(control);
        spread.multiply_opacity(sel * (dimmed ? 0.45f : 1.0f));
        if (t.dark) {
            spread.shadow(seg, radii, {0.0f, 1.0f}, 4.0f, 0.0f, Color32::from_black_alpha(64));
        } else {
            spread.shadow(seg, radii, {0.0f, 1.0f}, 3.0f, 0.0f, Color32::from_black_alpha(13));
        }
        gui::Painter thumb = p;
        thumb.multiply_opacity(sel);
        if (t.dark) {
            th::paint_gradient_rect(thumb, seg, radii, th::solid_gradient(th::mix(t.raised_surface, t.subtle_fill, 0.65f)));
        } else {
            thumb.rect_filled(seg, radii, t.raised_surface);
        }
        th::paint_top_highlight(thumb, seg, radii, Color32::from_white_alpha(t.dark ? 18 : 80));
    }
    // A disabled segment uses the full text colour because its fading comes from opacity.
    const Color32 ink = look.selected || !r.enabled ? t.text : t.muted_text;
    const bool icon = look.icon != vantle::icons::kNone;
    const float icon_size = seg.height() > 21.0f ? 15.0f : 13.5f;
    const float advance = icon ? icon_size + 6.0f : 0.0f;
    gui::Fonts& fonts = gui::fonts(ui.ctx());
    const vantle::text::FittedText fitted =
        vantle::text::fit_with_ellipsis(fonts, look.label, proportional(look.text_size), std::max(seg.width() - advance - 8.0f, 0.0f));
    const float label_w = look.label.empty() ? 0.0f : fitted.galley->size().x;
    const float cy = seg.center().y;
    const float x0 = seg.center().x - (label_w + advance) / 2.0f;
    if (icon) vantle::icons::paint(look.icon, p, Rect::from_min_size({x0, cy - icon_size / 2}, {icon_size, icon_size}), ink);
    if (!look.label.empty())
        vantle::text::paint_fitted(p, {x0 + advance, cy - fitted.galley->size().y / 2}, *fitted.galley, ink);
    if (r.has_focus)
        p.rect(seg.shrink(0.75f), gui::CornerRadii::same(5), Color32::transparent(), {1.5f, t.accent}, gui::StrokeKind::inside);
}

}  // namespace velmora::kit
