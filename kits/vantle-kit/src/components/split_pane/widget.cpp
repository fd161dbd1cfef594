/*
 * Divides an area into two panes with a draggable divider between them and keeps the chosen size
 * in a float owned by the caller. show clamps that size to the room available, lets drag_divider
 * change it, and only then lays out the panes, so they follow the pointer in the same pass. The
 * size belongs to the first pane, whichever side it is on. Between passes a drag lives in the
 * context's memory under the divider's id.
 */
#include <algorithm>
#include <cmath>

#include "velmora/gui/context.hpp"
#include "velmora/kit/components/split_pane.hpp"
#include "velmora/vantle/colour_mix.hpp"

namespace velmora::kit {

namespace {
using gui::Rect;
using gui::Vec2;

float along(const SplitPane& p, Vec2 v) { return p.horizontal() ? v.x : v.y; }
}  // namespace

SplitPane& SplitPane::default_size(float x) {
    // A non-finite size is ignored and the earlier one stays; the smallest accepted size is 48.
    if (std::isfinite(x)) default_size_points = std::max(x, 48.0f);
    return *this;
}

SplitPane& SplitPane::min_sizes(float first, float second) {
    if (std::isfinite(first)) min_first = std::max(first, 40.0f);
    if (std::isfinite(second)) min_second = std::max(second, 40.0f);
    return *this;
}

// Returns the limits of the first pane's size. With minimums of 160 and 200, 600 points give 160
// to 400. With 180 points the first pane gets 180 * 160 / 360 = 80, and equal limits mean that a
// drag cannot move the divider.
SplitRange SplitPane::clamp_divider(float available) const {
    if (available >= min_first + min_second) return {min_first, std::max(min_first, available - min_second)};
    // Too little room for both: the panes share it in the ratio of their minimums.
    const double share = static_cast<double>(available) * min_first / (static_cast<double>(min_first) + min_second);
    const auto fixed = static_cast<float>(share);
    return {fixed, fixed};
}

// Here s is the first pane's size and d the divider's thickness. In a 500-point width with s = 200
// and d = 8, the default case puts the first pane at 0 to 200 and the second at 208 to 500. Case 1
// puts the first at 300 to 500 and the second at 0 to 292. Cases 2 and 3 do the same from the top
// and the bottom.
SplitRects SplitPane::child_rects(Rect r, float d, float s) const {
    switch (orientation) {
        case 1:
            return {{{r.max.x - s, r.min.y}, r.max}, {{r.max.x - s - d, r.min.y}, {r.max.x - s, r.max.y}},
                    {r.min, {r.max.x - s - d, r.max.y}}};
        case 2:
            return {{r.min, {r.max.x, r.min.y + s}}, {{r.min.x, r.min.y + s}, {r.max.x, r.min.y + s + d}},
                    {{r.min.x, r.min.y + s + d}, r.max}};
        case 3:
            return {{{r.min.x, r.max.y - s}, r.max}, {{r.min.x, r.max.y - s - d}, {r.max.x, r.max.y - s}},
                    {r.min, {r.max.x, r.max.y - s - d}}};
        default:
            return {{r.min, {r.min.x + s, r.max.y}}, {{r.min.x + s, r.min.y}, {r.min.x + s + d, r.max.y}},
                    {{r.min.x + s + d, r.min.y}, r.max}};
    }
}

float SplitPane::drag_divider(gui::Ui& ui, const gui::Response& divider, float& stored, float current,
                              SplitRange range) const {
    gui::Context& ctx = ui.ctx();
    gui::Memory& memory = ctx.memory();
    const gui::WidgetId resize_id = divider.id.with("resize");
    const gui::PointerState& pointer = ctx.pointer();
    const bool usable = pointer.latest_position.has_value() || pointer.interact_position.has_value();
    const bool pressed = pointer.was_pressed(gui::PointerButton::Primary);
    const bool held = pointer.primary_down();
    std::optional<Vec2> released;
    if (pointer.was_released(gui::PointerButton::Primary)) released = pointer.interact_position;

    if (!usable || !divider.enabled) {
        memory.remove<SplitDrag>(resize_id);
        return current;
    }
    // Records where the press began and the size at that moment. Later passes measure from this
    // start, so moving past a limit and back does not shift the divider against the pointer.
    if (pressed && divider.pressed && pointer.press_origin)
        memory.insert(resize_id, SplitDrag{along(*this, *pointer.press_origin), current});
    // Read before the removal below, because the pass that sees the release still needs the start
    // to apply the last position.
    const std::optional<SplitDrag> drag = memory.get<SplitDrag>(resize_id);
    if (!held) memory.remove<SplitDrag>(resize_id);

    if (divider.double_clicked) {
        // The default is stored unclamped, so it can take full effect once there is room, while
        // this pass uses the clamped size.
        stored = default_size_points;
        return std::clamp(default_size_points, range.min, range.max);
    }
    if (!drag) return current;

    std::optional<Vec2> at;
    if (divider.dragged && divider.drag_button == gui::PointerButton::Primary) {
        at = pointer.latest_position;
        if (!at) return current;
    } else if (released && !divider.clicked) {
        at = released;
    } else {
        // A press and release that counts as a click ends here and leaves the size alone.
        return current;
    }
    float delta = along(*this, *at) - drag->start_coordinate;
    // In these orientations the first pane lies at the far edge, so it grows as the coordinate
    // falls.
    if (orientation == 1 || orientation == 3) delta = -delta;
    const float next = std::clamp(drag->start_size + delta, range.min, range.max);
    // The caller's value is written only when the drag changes the size. Clamping in a small
    // window therefore does not overwrite the stored size.
    if (next != current) {
        stored = next;
        ctx.request_repaint();
    }
    return next;
}

void SplitPane::paint_divider(gui::Ui& ui, const gui::Response& divider, Rect rect, const vantle::Theme& t) const {
    const bool dragged = divider.dragged;
    // The cursor is set before the visibility test, so it does not depend on whether anything is
    // painted.
    if (divider.hovered || dragged)
        ui.ctx().set_cursor_icon(horizontal() ? gui::CursorIcon::ResizeHorizontal : gui::CursorIcon::ResizeVertical);
    gui::Painter p = ui.painter().with_clip(rect);
    if (!p.is_visible()) return;
    const bool hot = dragged || divider.hovered;
    const float line_w = hot ? 1.5f : 1.0f;
    const gui::Color32 line = dragged ? t.accent : divider.hovered ? vantle::theme::mix(t.border, t.accent, 0.55f) : t.border;
    const Vec2 grip = hot ? Vec2{26.0f, 3.0f} : Vec2{14.0f, 2.0f};
    const gui::Color32 grip_colour = hot ? t.accent : vantle::theme::mix(t.border, t.muted_text, 0.35f);
    const Vec2 c = rect.center();
    if (horizontal()) {
        p.line({c.x, rect.min.y}, {c.x, rect.max.y}, {line_w, line});
        // The grip's sides are swapped so that its long side follows the line: 26 by 3 becomes 3
        // wide and 26 tall.
        p.rect_filled(Rect::from_center_size(c, {grip.y, grip.x}), gui::CornerRadii::same(2), grip_colour);
    } else {
        p.line({rect.min.x, c.y}, {rect.max.x, c.y}, {line_w, line});
        p.rect_filled(Rect::from_center_size(c, grip), gui::CornerRadii::same(2), grip_colour);
    }
}

void SplitPane::show(gui::Ui& ui, float& stored, const Body& first, const Body& second) const {
    const vantle::Theme t = vantle::theme::current(ui);
    const Vec2 avail = ui.available_size();
    const Rect rect = ui.allocate_exact_space({std::max(avail.x, 0.0f), std::max(avail.y, 0.0f)});
    const float length = horizontal() ? rect.width() : rect.height();
    const float d = std::min(length, 8.0f);
    const SplitRange range = clamp_divider(length - d);
    const float size = std::clamp(std::isfinite(stored) ? stored : default_size_points, range.min, range.max);
    // The divider is sensed where the old size puts it; the rectangles are then worked out again
    // with the size after the drag.
    const SplitRects before = child_rects(rect, d, size);
    const gui::Response divider =
        ui.interact(before.divider, id.with("handle"), gui::Sense::click_and_drag() | gui::Sense::focusable());
    const float next = drag_divider(ui, divider, stored, size, range);
    const SplitRects rects = child_rects(rect, d, next);
    {
        gui::Ui pane = ui.child_in_rect("primary", rects.first, gui::Layout::top_down());
        pane.set_clip_rect(pane.clip_rect().intersect(rects.first));
        if (first) first(pane);
    }
    {
        gui::Ui pane = ui.child_in_rect("secondary", rects.second, gui::Layout::top_down());
        pane.set_clip_rect(pane.clip_rect().intersect(rects.second));
        if (second) second(pane);
    }
    paint_divider(ui, divider, rects.divider, t);
}

}  // namespace velmora::kit
