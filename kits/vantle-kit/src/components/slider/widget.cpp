/*
 * Turns pointer and key input into a new slider value, then reports and draws the result. show
 * allocates the area, lets pointer_input propose a candidate, passes it through keyboard_step, and
 * writes the outcome with set_value. Only then does it fill the accessibility node and call paint,
 * so both show the value of the current pass. Without a valid range the slider only senses
 * hovering, gives up focus and draws its thumb in the middle.
 */
#include <algorithm>
#include <cmath>

#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/interaction.hpp"
#include "velmora/gui/text_layout.hpp"
#include "velmora/kit/components/slider.hpp"
#include "velmora/vantle/colour_mix.hpp"
#include "velmora/vantle/painting.hpp"

namespace velmora::kit {

namespace {
namespace th = vantle::theme;
using gui::Color32;
using gui::Rect;
using gui::Vec2;

constexpr float kHeight = 38.0f;

// The step of one key press, in fractions of the range; ±10 stands for the bounds.
std::optional<double> key_step(gui::Key key, bool shift) {
    switch (key) {
        case gui::Key::ArrowUp:
        case gui::Key::ArrowRight: return shift ? 0.002 : 0.01;
        case gui::Key::ArrowDown:
        case gui::Key::ArrowLeft: return shift ? -0.002 : -0.01;
        case gui::Key::PageUp: return 0.05;
        case gui::Key::PageDown: return -0.05;
        case gui::Key::Home: return -10.0;
        case gui::Key::End: return 10.0;
        default: return std::nullopt;
    }
}

void paint_fill(gui::Painter& p, float from, float to, float n, Color32 glow, Color32 accent) {
    const Rect span{{from, n - 2.2f}, {to, n + 2.2f}};
    p.rect_filled(span.expand2({0.0f, 1.5f}), gui::CornerRadii::same(3), glow);
    p.rect_filled(span, gui::CornerRadii::same(2), accent);
}
}  // namespace

// Applies this pass's key presses on top of the pointer's candidate. Without focus, or with alt,
// ctrl or command held, the candidate goes back unchanged.
std::optional<float> Slider::keyboard_step(gui::Ui& ui, const gui::Response& r, const SliderRange& range,
                                           std::optional<float> pending) const {
    if (!r.has_focus) return pending;
    gui::InputState& in = ui.ctx().input();
    const gui::Modifiers held = in.modifiers();
    if (held.alt || held.ctrl || held.command) return pending;
    const float slot = value != nullptr ? *value : 0.0f;
    in.consume_if([&](const gui::Event& e) {
        const auto* k = std::get_if<gui::KeyEvent>(&e);
        if (k == nullptr || !k->pressed || k->modifiers.alt || k->modifiers.ctrl || k->modifiers.command) return false;
        const std::optional<double> step = key_step(k->key, k->modifiers.shift);
        if (!step) return false;
        // Home and End come as ±10, far outside the real steps of at most 0.05, so a test at ±5
        // separates them. They return the exact bound without any arithmetic.
        if (*step <= -5.0) {
            pending = range.min_bound;
        } else if (*step >= 5.0) {
            // Each press builds on the one before: with a slot of 50 in a range of 0 to 100, two
            // right-arrow events in one pass give 51 and then 52.
            pending = range.max_bound;
        } else if (const auto next = range.step_by_keyboard(pending.value_or(slot), *step)) {
            pending = next;
        }
        // The key is claimed even when no step was possible, as in a range whose bounds are equal.
        return true;
    });
    return pending;
}

// Returns the value the pointer asks for, or the pending one if it asks for nothing. A double
// click with a default value comes first, because it would otherwise count as a click that sets
// the value at that position.
std::optional<float> Slider::pointer_input(gui::Ui& ui, const gui::Response& r, const SliderRange& range, float rail_left,
                                           float rail_width, std::optional<float> pending) const {
    const gui::Context& ctx = ui.ctx();
    if (r.double_clicked && default_value) return range.value_or_edge(*default_value);
    const bool drag = r.dragged && r.drag_button == gui::PointerButton::Primary;
    // With shift the drag is relative and works at 15 % of normal speed. Moving 20 points on a
    // 200-point rail is 0.1 of its width, so the value changes by 0.015 of the range. A pass
    // without movement gives no step and keeps the pending value.
    if (drag && ctx.input().modifiers().shift) {
        const float slot = value != nullptr ? *value : 0.0f;
        const std::optional<float> next =
            range.step_by_keyboard(pending.value_or(slot), static_cast<double>(r.drag_delta.x / rail_width) * 0.15);
        return next ? next : pending;
    }
    // A click from the keyboard has no meaningful position on the rail, so it must not move the
    // thumb.
    const bool click = r.clicked && !r.keyboard_activated;
    if (!drag && !click) return pending;
    const std::optional<Vec2> at = drag ? ctx.pointer().latest_position : ctx.pointer().interact_position;
    if (!at || !std::isfinite(at->x)) return std::nullopt;
    // A position beyond either end of the rail counts as that end, so value_at returns the bound
    // there.
    const double t = std::clamp(static_cast<double>((at->x - rail_left) / rail_width), 0.0, 1.0);
    return range.value_at(t);
}

gui::Response Slider::show(gui::Ui& ui) const {
    const vantle::Theme t = vantle::theme::current(ui);
    const float available = ui.available_size().x;
    // The 96-point minimum wins over both the fixed and the available width. A fixed width above
    // the available one is cut to it.
    const float w = std::max(std::fmin(fixed_width.value_or(available), available), 96.0f);
    const std::optional<SliderRange> range = SliderRange::create(bounds);
    const gui::Sense sense = range ? gui::Sense::click_and_drag() | gui::Sense::focusable() : gui::Sense::hover();
    gui::Response r = ui.allocate_exact_size({w, kHeight}, sense, id);
    const Rect rect = r.rect;
    const float rail_left = rect.min.x + 6.0f;
    // The rail is inset 6 points on both sides, which is half the thumb's width. The second
    // operand keeps it at least 20 points long, so dividing by it is well defined.
    const float rail_width = std::max(rect.max.x - 6.0f, rect.min.x + 26.0f) - rail_left;
    if (range && ui.enabled()) {
        const bool primary = r.drag_button == gui::PointerButton::Primary;
        if ((r.clicked && !r.keyboard_activated) || (r.drag_started && primary)) {
            r.request_focus();
            // The local flag is set as well, so that keyboard_step and the focus ring below count
            // the slider as focused in this same pass.
            r.has_focus = true;
        }
        std::optional<float> candidate = pointer_input(ui, r, *range, rail_left, rail_width, std::nullopt);
        candidate = keyboard_step(ui, r, *range, candidate);
        // The 0.0f is only a filler for an empty candidate: set_value checks the flag before it
        // looks at the number.
        if (value != nullptr && set_value(*value, candidate.has_value(), candidate.value_or(0.0f))) r.mark_changed();
    } else if (!range) {
        r.surrender_focus();
        r.has_focus = false;
    }
    const float slot = value != nullptr ? *value : 0.0f;
    // A finite value outside the range is shown as it is, while the thumb stops at the end of the
    // rail. NaN and infinities show their clamped value instead.
    const double shown = std::isfinite(slot) ? slot : range ? range->clamp(slot) : 0.0;
    gui::AccessNode& node = ui.ctx().accessibility().add(r.id, gui::AccessRole::Slider, label);
    node.rect = rect;
    node.value = format_slider_value(shown, precision, suffix, is_signed, formatter);
    if (!r.enabled) node.state |= gui::access_state::kDisabled;
    if (r.has_focus) node.state |= gui::access_state::kFocused;
    if (ui.painter().is_visible() && ui.clip_rect().intersects(rect))
        paint(ui, {rect, w, rail_left, rail_width, range, slot, shown}, t, r);
    return r;
}

// Draws from back to front: texts, rail, ticks, default mark, fill, thumb and focus ring. The
// thumb has to follow the fill, which ends at the thumb's centre.
void Slider::paint(gui::Ui& ui, const PaintInputs& in, const vantle::Theme& t, const gui::Response& r) const {
    gui::Fonts& fonts = gui::fonts(ui.ctx());
    gui::Painter& p = ui.painter();
    const Rect rect = in.rect;
    const float n = rect.max.y - 10.0f;
    const bool dragged = r.dragged;

    gui::Painter texts = p.with_clip(rect);
    const auto value_text = fonts.layout_no_wrap(format_slider_value(in.display_value, precision, suffix, is_signed, formatter),
                                                 gui::FontId{11.0f, std::string(gui::kMonospace)});
    const float value_w = value_text->size().x;
    gui::paint_galley_in(texts, {rect.max.x - value_w, rect.min.y + 8.0f - value_text->size().y / 2}, *value_text,
                         dragged ? t.accent_strong : t.text);
    // The value is measured first and the label is cut to what remains, with a 10-point gap: a
    // width of 200 and a value of 40 leave 150.
    const float label_room = std::max(in.width - value_w - 10.0f, 16.0f);
    const auto label_text = fonts.layout(gui::LayoutJob::simple(std::string(label), gui::FontId{12.0f, std::string(gui::kProportional)},
                                                                std::nullopt, gui::TextWrapping::truncate_at(label_room)));
    gui::paint_galley_in(texts, {rect.min.x, rect.min.y + 8.0f - label_text->size().y / 2}, *label_text, t.muted_text);

    const float left = in.track_left;
    const float tw = in.track_width;
    p.rect_filled(Rect{{left, n - 2.2f}, {left + tw, n + 2.2f}}, gui::CornerRadii::same(2),
                  th::mix(t.window_background, t.border, t.dark ? 0.42f : 0.58f));
    const Color32 tick = t.muted_text.faded(0.32f);
    for (const float f : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
        const float x = left + f * tw;
        p.line({x, n - 4.2f}, {x, n - 2.6f}, {1.0f, tick});
    }
    if (default_value) {
        const float x = left + (in.range ? in.range->fraction(*default_value) : 0.5f) * tw;
        p.line({x, n - 6.0f}, {x, n + 6.0f}, {1.1f, t.muted_text.faded(0.6f)});
    }
    const float xt = left + (in.range ? in.range->fraction(in.value) : 0.5f) * tw;
    const auto rgb = t.accent.to_unmultiplied();
    const Color32 glow = Color32::from_unmultiplied(rgb[0], rgb[1], rgb[2], t.dark ? 36 : 22);
    // A signed slider fills from its zero point, not from the left end. In a range of -10 to 30 a
    // value of 10 fills from 0.25 to 0.5 of the rail; within 0.75 points of the origin nothing is
    // filled.
    if (is_signed) {
        const float xo = in.range ? left + in.range->origin_fraction() * tw : xt;
        if (std::fabs(xt - xo) > 0.75f) paint_fill(p, std::min(xt, xo), std::max(xt, xo), n, glow, t.accent);
    } else if (xt > left + 1.0f) {
        paint_fill(p, left, xt, n, glow, t.accent);
    }

    const Color32 body = t.dark ? th::mix(t.raised_surface, t.subtle_fill, 0.6f) : t.raised_surface;
    const Color32 outline = r.hovered || dragged ? t.accent : th::mix(body, t.border, 0.65f);
    const Rect thumb{{xt - 6.0f, n - 8.5f}, {xt + 6.0f, n + 8.5f}};
    const gui::CornerRadii radii = gui::CornerRadii::same(4);
    th::paint_shadow(p, thumb, radii, th::elevation_shadow(t.dark, 0));
    th::paint_gradient_rect(p, thumb, radii, th::solid_gradient(body));
    th::paint_top_highlight(p, thumb, radii, Color32::from_white_alpha(t.dark ? 22 : 110));
    p.rect_stroke(thumb, radii, {1.0f, outline}, gui::StrokeKind::inside);
    p.line({xt, n - 5.0f}, {xt, n + 5.0f}, {1.5f, dragged ? t.accent : t.text});
    if (r.has_focus)
        p.rect(rect.expand(1.5f), gui::CornerRadii::same(6), Color32::transparent(), {1.5f, t.accent}, gui::StrokeKind::inside);
}

}  // namespace velmora::kit
