/*
 * Draws what surrounds a text field's editor: frame, leading icon, prefix, suffix, status mark and
 * the eye button that flips the revealed flag. Frame shapes are reserved as empty slots first and
 * filled once focus and state are known, so the frame can be decided late and still lie beneath
 * the text. frame_look turns theme, state and focus into colours and widths, which
 * InputField::paint_frame hands to the shared field_shapes::paint_frame.
 */
#include "velmora/kit/components/input_field.hpp"

#include <algorithm>
#include <cmath>

#include "components/search_field/frame_shapes.hpp"
#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/interaction.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/vantle/animation.hpp"
#include "velmora/vantle/colour_mix.hpp"
#include "velmora/vantle/text.hpp"

namespace velmora::kit {

namespace {
namespace th = vantle::theme;
using gui::Color32;
using gui::Rect;
using gui::Vec2;
}  // namespace

void field_shapes::paint_frame(gui::Painter& p, const FieldSlots& slots, Rect r, float radius, Color32 fill,
                               gui::Stroke border, Color32 glow, bool bottom_line) {
    // A 3-point stroke centred on the edge grown by 1.5 covers 0 to 3 points outside the field,
    // clear of the fill. At alpha 0 the slot keeps its placeholder.
    if (glow.a > 0)
        p.set(slots.glow, rounded(r.expand(1.5f), radius + 2.0f, Color32::transparent(), {3.0f, glow},
                                  gui::StrokeKind::centred));
    p.set(slots.fill, rounded(r, radius, fill, {}));
    // Begins and ends one radius in, away from the rounded corners, and lies half a point up so
    // that the 1-point line stays within the field.
    if (bottom_line)
        p.set(slots.bottom_line, gui::LineShape{{r.min.x + radius, r.max.y - 0.5f},
                                                {r.max.x - radius, r.max.y - 0.5f},
                                                {1.0f, Color32::from_white_alpha(12)}});
    p.set(slots.border, rounded(r, radius, Color32::transparent(), border));
}

// The order of these calls is the stacking order, glow lowest and border on top. Reserve before
// the text is added, or the frame would cover it.
FieldSlots FieldSlots::reserve(gui::Painter& painter) {
    FieldSlots s;
    s.glow = painter.add_placeholder();
    s.fill = painter.add_placeholder();
    s.bottom_line = painter.add_placeholder();
    s.border = painter.add_placeholder();
    return s;
}

FieldFrameLook InputField::frame_look(const vantle::Theme& t, FieldState state, bool enabled, bool focused,
                                      float amount) {
    FieldFrameLook look;
    look.fill = !enabled ? t.panel_surface : t.dark ? th::mix(t.window_background, t.panel_surface, 0.34f)
                                                    : t.raised_surface;
    Color32 state_colour = t.border;
    if (state == 1) state_colour = th::mix(t.border, t.success, 0.55f);
    if (state == 2) state_colour = t.warning;
    if (state == 3) state_colour = t.danger;
    const bool emphasised = state == 2 || state == 3;
    // States 2 and 3 keep their own border colour even with focus, so the accent does not hide
    // them.
    if (emphasised) {
        look.border = state_colour;
        look.border_width = 1.5f;
    } else if (focused) {
        look.border = th::mix(state_colour, t.accent, amount);
        look.border_width = 1.5f;
    } else {
        look.border = th::mix(look.fill, t.border, t.dark ? 0.45f : 0.55f);
        look.border_width = 1.0f;
    }
    if (enabled) {
        // Focus starts the glow near full strength: amount 0 gives 38 * 0.85 = 32.3, stored as 32,
        // and amount 1 gives 38. Focus is tested first, so a focused field in state 2 or 3 gets
        // this glow and not 17.
        if (focused)
            look.glow_alpha = static_cast<std::uint8_t>(std::lround(38.0f * std::max(amount, 0.85f)));
        else if (emphasised)
            look.glow_alpha = 17;
    }
    return look;
}

void InputField::paint_frame(gui::Ui& ui, const FieldFrame& f) {
    const vantle::Theme& t = f.theme;
    const bool enabled = ui.enabled();
    const bool focused = f.response.has_focus;
    const float amount = vantle::animation::transition(ui.ctx(), f.field_id.with("focus"), focused ? 1.0f : 0.0f,
                                                       0.14f, vantle::animation::kEaseOutCubic, t.reduce_motion, true)
                             .value;
    const FieldFrameLook look = frame_look(t, f.state, enabled, focused, amount);
    const float radius = f.corner_radius;
    gui::Painter& p = ui.painter();
    // The glow reuses the border colour with its own alpha, so a field in state 3 glows in the
    // danger colour.
    field_shapes::paint_frame(p, f.slots, f.rect, radius, look.fill, {look.border_width, look.border},
                              th::with_alpha(look.border, look.glow_alpha), enabled && t.dark);
    const float cy = f.rect.center().y;
    if (f.leading_icon != vantle::icons::kNone)
        vantle::icons::paint(f.leading_icon, p, Rect::from_center_size({f.rect.min.x + 14.0f, cy}, {14.5f, 14.5f}),
                             t.muted_text);
    if (f.prefix)
        vantle::text::paint_fitted(p, {f.rect.min.x + f.layout.text_inset, cy - f.prefix->size().y * 0.5f}, *f.prefix,
                                   t.muted_text);
    if (f.suffix) {
        // Right-aligns the suffix before the trailing controls and status mark. With the edge at
        // 300, a reserve of 28 and no mark, right is 264 and a 30-point suffix starts at 234; a
        // larger suffix_min_x wins, which stops a long suffix from sliding further left.
        const float right = f.rect.max.x - f.layout.trailing_reserve - f.layout.status_mark_reserve - 8.0f;
        const float x = std::max(right - f.suffix->size().x, f.layout.suffix_min_x);
        vantle::text::paint_fitted(p, {x, cy - f.suffix->size().y * 0.5f}, *f.suffix, t.muted_text);
    }
    // The reserved width doubles as the sign that the mark is wanted.
    if (f.layout.status_mark_reserve > 0.0f)
        vantle::icons::paint(vantle::icons::kCheck, p, Rect::from_center_size({f.rect.max.x - 12.0f, cy}, {13.5f, 13.5f}), t.success);
}

// Flips revealed in place and returns the button's response, marked as changed on a flip. The
// 22-point square is centred 14 points from the right edge, so it spans 3 to 25 points from it.
gui::Response InputField::reveal_toggle(gui::Ui& ui, Rect field_rect, gui::WidgetId field_id,
                                        const vantle::Theme& t, std::string_view show_label,
                                        std::string_view hide_label, bool& revealed) {
    const Rect square = Rect::from_center_size({field_rect.max.x - 14.0f, field_rect.center().y}, {22.0f, 22.0f});
    gui::Response r = ui.interact(square, field_id.with("eye"), gui::Sense::clicks());
    if (ui.enabled() && r.clicked_by(gui::PointerButton::Primary)) {
        revealed = !revealed;
        // Kept in memory under the field's reveal key, so the choice can be read back in later
        // passes.
        ui.ctx().memory().insert(reveal_key(field_id), revealed);
        r.mark_changed();
    }
    // Chosen after the click is handled, so label, checked state and icon show the new state in
    // the same pass.
    const std::string_view label = revealed ? hide_label : show_label;
    gui::AccessNode& n = ui.ctx().accessibility().add(r.id, gui::AccessRole::ToggleButton, label);
    n.rect = square;
    if (revealed) n.state |= gui::access_state::kChecked;
    if (!r.enabled) n.state |= gui::access_state::kDisabled;
    gui::Painter& p = ui.painter();
    if (r.hovered || r.has_focus) p.rect_filled(square, gui::CornerRadii::same(4), t.subtle_fill);
    vantle::icons::paint(revealed ? vantle::icons::kEyeOff : vantle::icons::kEye, p, Rect::from_center_size(square.center(), {14.5f, 14.5f}),
                         r.hovered ? t.text : t.muted_text);
    if (!label.empty()) gui::hover_tooltip(r, label);
    return r;
}

}  // namespace velmora::kit
