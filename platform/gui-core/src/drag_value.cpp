/*
 * Draws a number that can be dragged sideways or typed into, and converts between numbers and text
 * for it. drag_value keeps a small edit state in memory under the widget's id and shows either a
 * button-like field or a TextEdit, depending on that state. A double click or keyboard activation
 * switches to the editor; Escape or loss of focus switches back. The value is brought into range
 * on each call, whichever form was shown.
 */
#include "velmora/gui/drag_value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/text_edit.hpp"
#include "velmora/gui/text_layout.hpp"

namespace velmora::gui {
namespace {

// What a field being typed into keeps under its id.
struct DragValueEdit {
    bool editing = false;
    // Set once the editor has held the focus, so that an editor still waiting for its focus is not
    // taken for one that has lost it.
    bool editor_seen = false;
    std::string text;
};

double in_range(double v, const DragValueOptions& o) {
    // std::clamp would pass a NaN through, so it becomes the lower limit, or zero if that limit is
    // not finite.
    if (std::isnan(v)) return std::isfinite(o.min) ? o.min : 0.0;
    // std::clamp requires ordered limits; a maximum below the minimum is treated as equal to it.
    return std::clamp(v, o.min, std::max(o.min, o.max));
}

}  // namespace

std::optional<double> parse_typed_number(std::string_view text) {
    std::string s;
    for (char c : text) {
        if (c == ' ') continue;
        // "1 234,5" reads as 1234.5, but "1,234.5" turns into "1.234.5" and is refused.
        s.push_back(c == ',' ? '.' : c);
    }
    // std::from_chars does not accept a leading plus.
    if (!s.empty() && s.front() == '+') s.erase(0, 1);
    double v = 0.0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text has to be used up, so "12px" is no number, and neither is infinity.
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::string format_number(double value, int decimals) {
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "%.*f", std::clamp(decimals, 0, 15), value);
    // snprintf returns the length it wanted, which can exceed the buffer, so it is limited to the
    // 63 characters that fit.
    std::string out(buf, static_cast<std::size_t>(std::clamp(n, 0, 63)));
    // No "-0" for a value that rounds to zero.
    if (out.front() == '-' && out.find_first_not_of("-0.") == std::string::npos) out.erase(0, 1);
    return out;
}

Response drag_value(Ui& ui, double& value, const DragValueOptions& options, WidgetId id) {
    Context& ctx = ui.ctx();
    const WidgetId edit_id = id.with("edit");
    // A working copy; it takes effect only through the insert at the end.
    DragValueEdit edit = ctx.memory().get_or_default<DragValueEdit>(id);
    const double before = value;
    const std::string shown = options.prefix + format_number(value, options.decimals) + options.suffix;

    Response r;
    if (edit.editing) {
        // Escape leaves the editor without taking what was typed.
        const bool cancel = interaction(ctx).has_focus(edit_id) &&
                            ctx.input().count_presses(Key::Escape, Modifiers::none()) > 0;
        r = TextEdit(edit.text, edit_id).desired_width(ui.spacing().interact_size.x * 2.0f).show(ui);
        // Typing is not a change of the value.
        r.changed = false;
        // An Escape the editor left alone (no composition) cancels; Enter leaves the editor
        // within its pass, so the typed value is taken at once.
        if (cancel && ctx.input().count_presses(Key::Escape, Modifiers::none()) > 0) {
            r.surrender_focus();
            edit = {};
        } else if (interaction(ctx).has_focus(edit_id)) {
            edit.editor_seen = true;
        } else if (edit.editor_seen) {
            // Text that is not a number leaves the value as it was, and the editor still closes.
            if (std::optional<double> typed = parse_typed_number(edit.text)) value = in_range(*typed, options);
            edit = {};
        }
    } else {
        const Style& style = ui.style();
        const auto galley = fonts(ctx).layout_no_wrap(shown, style.font(TextStyle::button));
        const Vec2 pad = style.spacing.button_padding;
        const Vec2 size{std::max(galley->size().x + 2.0f * pad.x, style.spacing.interact_size.x),
                        std::max(galley->size().y + 2.0f * pad.y, style.spacing.interact_size.y)};
        r = ui.allocate_exact_size(size, Sense::click_and_drag() | Sense::focusable(), id);
        r.on_hover_cursor(CursorIcon::ResizeHorizontal);
        // At a speed of 0.5, moving 10 points to the right adds 5.
        if (r.dragged && r.drag_delta.x != 0.0f) value = in_range(value + r.drag_delta.x * options.speed, options);
        if (r.double_clicked || r.keyboard_activated) {
            edit = {true, false, format_number(value, options.decimals)};
            interaction(ctx).request_focus(edit_id);
            // The whole text starts out selected, so typing replaces it.
            TextEditState all;
            all.anchor = 0;
            all.cursor = edit.text.size();
            all.store(ctx, edit_id);
            // The editor first appears in the next pass, which must come without waiting for new
            // input.
            ctx.request_repaint();
        }
        if (ui.painter().is_visible()) {
            const WidgetVisuals& v = ui.widget_visuals(r);
            Painter& p = ui.painter();
            p.rect(r.rect, v.corner_radius, v.weak_bg_fill, r.has_focus ? ui.visuals().selection.stroke : v.bg_stroke);
            paint_galley(p, r.rect.center() - galley->size() * 0.5f, *galley, v.text_colour());
        }
        AccessNode& n = ctx.accessibility().add(id, AccessRole::Slider, options.prefix);
        n.rect = r.rect;
        n.value = shown;
        if (r.has_focus) n.state |= access_state::kFocused;
    }
    const double clamped = in_range(value, options);
    value = clamped;
    ctx.memory().insert(id, std::move(edit));
    // Compared with the value at entry, so a caller's value that was out of range also reports a
    // change, even with no interaction.
    if (value != before) r.mark_changed();
    return r;
}

}  // namespace velmora::gui
