/*
 * Draws and runs an on/off switch in immediate mode. One call to show lays out the label, reserves
 * the space that width computes, applies a click to the caller's bool, then publishes the
 * accessibility node and paints, both from the updated state. The bool stays with the caller; the
 * check and hover fades are keyed by the response id.
 */
#include <string>

#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/text_layout.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/components/segmented.hpp"
#include "velmora/vantle/animation.hpp"
#include "velmora/vantle/colour_mix.hpp"

namespace velmora::kit {

namespace {
namespace th = vantle::theme;
using gui::Color32;
using gui::Rect;
using gui::Vec2;
}  // namespace

// The track ends 35 points from the left edge, then come 8 of gap, the label and 6 of trailing
// room: a 40-point label gives 89. Without a drawn label the width is 38.
float Switch::width(float label_width) const {
    return show_label && !label.empty() ? label_width + 8.0f + 35.0f + 6.0f : 38.0f;
}

gui::Response Switch::show(gui::Ui& ui) const {
    gui::Context& ctx = ui.ctx();
    const vantle::Theme t = vantle::theme::current(ui);
    const ChoiceMetrics m = choice_metrics(size_class, t.comfortable);
    const auto galley =
        gui::fonts(ctx).layout_no_wrap(label, gui::FontId{m.switch_text, std::string(gui::kProportional)});
    const bool drawn_label = show_label && !label.empty();
    const gui::WidgetId id = id_source.empty() ? ui.next_auto_id() : ui.make_id(id_source);
    gui::Response r = ui.allocate_exact_size({width(galley->size().x), m.height}, gui::Sense::click_focus(), id);
    // The flip comes before the node and the painting, so both show the new state in the same
    // frame. With a null value a click changes nothing and the switch reads as off.
    if (r.clicked && value != nullptr) {
        *value = !*value;
        r.mark_changed();
    }
    const bool on = value != nullptr && *value;
    gui::AccessNode& node = ctx.accessibility().add(r.id, gui::AccessRole::CheckBox, label);
    node.rect = r.rect;
    node.value = on ? "on" : "off";
    if (on) node.state |= gui::access_state::kChecked;
    if (!r.enabled) node.state |= gui::access_state::kDisabled;
    if (r.has_focus) node.state |= gui::access_state::kFocused;

    gui::Painter& p = ui.painter();
    if (p.is_visible() && ui.clip_rect().intersects(r.rect)) {
        const Rect rect = r.rect;
        const float c = vantle::animation::transition(ctx, r.id.with("checked"), on ? 1.0f : 0.0f, 0.16f,
                                                      vantle::animation::kEaseOutCubic, t.reduce_motion, true)
                            .value;
        const float h = vantle::animation::transition(ctx, r.id.with("hover"), r.hovered ? 1.0f : 0.0f, 0.10f,
                                                      vantle::animation::kEaseOutCubic, t.reduce_motion, true)
                            .value;
        const float cy = rect.center().y;
        const Rect track{{rect.min.x + 3.0f, cy - 9.0f}, {rect.min.x + 35.0f, cy + 9.0f}};
        const Color32 off = th::mix(t.panel_surface, t.border, t.dark ? 0.72f : 0.85f);
        p.rect(track, gui::CornerRadii::same(9), th::mix(off, t.accent, c), {1.0f, th::mix(t.border, t.accent, 0.85f * c)},
               gui::StrokeKind::inside);
        if (h > 0.0f) p.rect_filled(track.expand(1.0f), gui::CornerRadii::same(10), t.accent.scaled(h * 0.35f));
        const float radius = r.pressed ? 6.0f : 7.0f;
        // The knob centre runs from 12 to 26 points right of the rect's left edge as c goes from 0
        // to 1; halfway it sits at 19.
        const float kx = (track.min.x + 9.0f) * (1.0f - c) + (track.max.x - 9.0f) * c;
        p.circle_filled({kx, cy + 0.5f}, radius, Color32::from_black_alpha(30));
        p.circle_filled({kx, cy}, radius, Color32::white());
        if (drawn_label) gui::paint_galley_in(p, {track.max.x + 8.0f, cy - galley->size().y / 2}, *galley, t.text);
        if (r.has_focus)
            p.rect(track.expand(2.5f), gui::CornerRadii::same(11), Color32::transparent(), {1.5f, t.accent},
                   gui::StrokeKind::outside);
    }
    // With the label hidden, its text is still the accessible name and appears as a tooltip.
    if (!show_label && !label.empty()) gui::hover_tooltip(r, label);
    return r;
}

}  // namespace velmora::kit
