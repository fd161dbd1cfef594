#include "velmora/gui/scroll_area.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "velmora/gui/context.hpp"

namespace velmora::gui {
namespace {

Vec2 clamped(Vec2 offset, const ScrollState& s) {
    const Vec2 most{std::max(s.content_size.x - s.viewport_size.x, 0.0f),
                    std::max(s.content_size.y - s.viewport_size.y, 0.0f)};
    return {std::clamp(offset.x, 0.0f, most.x), std::clamp(offset.y, 0.0f, most.y)};
}

// Far enough that no content reaches the end along a scrolled direction.
constexpr float kUnbounded = 1e7f;

// Cubic ease in and out over 0..1.
float ease_in_out(float t) {
    return t < 0.5f ? 4.0f * t * t * t : 1.0f - 0.5f * (2.0f - 2.0f * t) * (2.0f - 2.0f * t) * (2.0f - 2.0f * t);
}

}  // namespace

Vec2 ScrollMotion::at(double now_s) const {
    const double elapsed = now_s - start_s;
    if (!(duration_s > 0.0f) || !(elapsed < static_cast<double>(duration_s))) return to;
    const float t = ease_in_out(static_cast<float>(std::max(elapsed, 0.0) / static_cast<double>(duration_s)));
    return from + (to - from) * t;
}

float scroll_duration(const ScrollAnimation& animation, float distance) {
    const float longest = std::max(animation.max_duration_s, 0.0f);
    const float shortest = std::clamp(animation.min_duration_s, 0.0f, longest);
    if (!(animation.points_per_second > 0.0f) || !std::isfinite(distance)) return longest;
    return std::clamp(std::fabs(distance) / animation.points_per_second, shortest, longest);
}

float scroll_bar_width(ScrollBarPreset preset) {
    switch (preset) {
        case ScrollBarPreset::solid: return 8.0f;
        case ScrollBarPreset::thin: return 4.0f;
        case ScrollBarPreset::floating: return 6.0f;
    }
    return 8.0f;
}

ScrollOutput ScrollArea::show(Ui& ui, const std::function<void(Ui&)>& body) const {
    Context& ctx = ui.ctx();
    ScrollState state = ctx.memory().get_or_default<ScrollState>(id_);
    const bool known = state.content_size != Vec2{};
    const Vec2 avail = ui.available_size();
    Vec2 size{avail.x, std::min(avail.y, max_height_)};
    if (!vertical_ && known) size.y = std::min(size.y, state.content_size.y);
    if (known) {
        if (vertical_ && shrink_height_) size.y = std::min(size.y, state.content_size.y);
        if (horizontal_ && shrink_width_) size.x = std::min(size.x, state.content_size.x);
    }
    if (offset_) {
        state.offset = *offset_;
        state.motion.reset();
    }
    // An animated scroll places the content where it has got to by now.
    if (state.motion) {
        state.offset = state.motion->at(ctx.time());
        if (state.offset == state.motion->to) {
            state.motion.reset();
        } else {
            ctx.request_repaint();
        }
    }
    size = {std::max(size.x, 0.0f), std::max(size.y, 0.0f)};
    ScrollOutput out;
    out.response = ui.allocate_exact_size(size, Sense::hover(), id_);
    const Rect view = out.response.rect;
    state.viewport_size = size;

    const std::optional<Vec2> pointer = ctx.pointer().latest_position;
    const bool wheel_over = pointer && out.response.interact_rect.contains(*pointer) && ui.enabled();
    state.offset = clamped(state.offset, state);

    const Vec2 origin = view.min - state.offset;
    Ui content = ui.child_in_rect("content",
                                  Rect::from_min_size(origin, {horizontal_ ? kUnbounded : size.x,
                                                               vertical_ ? kUnbounded : size.y}),
                                  Layout::top_down());
    content.set_clip_rect(view.intersect(ui.clip_rect()));
    content.set_tag(kScrollAreaTag, id_);
    // Code inside the content may scroll the area (`scroll_by`): it sees this pass's state
    // and its change is kept.
    ctx.memory().insert(id_, state);
    body(content);
    {
        const ScrollState after = ctx.memory().get_or_default<ScrollState>(id_);
        state.offset = after.offset;
        state.motion = after.motion;
    }
    const Rect used = content.min_rect();
    const Vec2 before = state.content_size;
    state.content_size = used.is_empty() ? Vec2{} : Vec2{std::max(used.max.x - origin.x, 0.0f),
                                                          std::max(used.max.y - origin.y, 0.0f)};
    // An area sized to its content from the last pass takes the new size in the next one.
    const Vec2 grown = state.content_size - before;
    if ((shrink_height_ && std::fabs(grown.y) > 0.5f) || (shrink_width_ && std::fabs(grown.x) > 0.5f))
        ctx.request_repaint();
    state.offset = clamped(state.offset, state);

    // The wheel over the area scrolls it once the content had its turn: a widget or a scroll
    // area inside that took the wheel has consumed it. The area takes it only when it moves,
    // so a wheel it cannot use (at its end, or content that fits) goes on to an area around
    // it. The content was placed before the wheel was seen: the next frame shows the move.
    if (wheel_over) {
        const Vec2 wheel = ctx.input().wheel_delta(ui.style().wheel_line_points, size.y);
        Vec2 wanted = state.offset;
        if (vertical_ && !horizontal_)
            wanted.y -= wheel.y;
        else if (horizontal_ && !vertical_)
            wanted.x -= wheel.x + wheel.y;
        else
            wanted -= wheel;
        wanted = clamped(wanted, state);
        if (wheel != Vec2{} && wanted != state.offset) {
            state.offset = wanted;
            // The user's own scrolling wins over an animation under way.
            state.motion.reset();
            ctx.input().consume_if([](const Event& e) { return std::holds_alternative<WheelEvent>(e); });
            ctx.request_repaint();
        }
    }

    // The vertical bar: its handle shows the visible share and drags the content.
    const float bar_w = scroll_bar_width(ui.style().scroll_bar);
    // Content as tall as the area, measured at another fractional position, is not taller.
    if (vertical_ && state.content_size.y > size.y + 0.5f && size.y > 0.0f) {
        const Rect track{{view.max.x - bar_w, view.min.y}, view.max};
        const float share = size.y / state.content_size.y;
        const float handle_h = std::max(track.height() * share, bar_w);
        const float most = state.content_size.y - size.y;
        const float top = track.min.y + (track.height() - handle_h) * (state.offset.y / most);
        const Rect handle{{track.min.x, top}, {track.max.x, top + handle_h}};
        const Response drag = ui.interact(handle, id_.with("bar"), Sense::drags());
        if (drag.dragged && track.height() > handle_h) {
            state.offset.y += drag.drag_delta.y * most / (track.height() - handle_h);
            state.offset = clamped(state.offset, state);
            state.motion.reset();
        }
        const WidgetVisuals& v = ui.widget_visuals(drag);
        if (ui.style().scroll_bar == ScrollBarPreset::solid)
            ui.painter().rect_filled(track, {}, ui.visuals().extreme_bg);
        ui.painter().rect_filled(handle, CornerRadii::same(static_cast<std::uint8_t>(bar_w * 0.5f)), v.bg_fill);
    }
    ctx.memory().insert(id_, state);

    out.viewport_rect = view;
    out.content_rect = Rect::from_min_size(view.min - state.offset, state.content_size);
    out.offset = state.offset;
    AccessNode& n = ctx.accessibility().add(id_, AccessRole::ScrollArea);
    n.rect = view;
    return out;
}

void scroll_by(Context& ctx, WidgetId area, Vec2 delta) {
    ctx.memory().with<ScrollState>(area, [&](ScrollState& s) {
        s.offset = clamped(s.offset + delta, s);
        s.motion.reset();
    });
}

void scroll_to(Context& ctx, WidgetId area, Vec2 offset) {
    ctx.memory().with<ScrollState>(area, [&](ScrollState& s) {
        s.offset = clamped(offset, s);
        s.motion.reset();
    });
}

void scroll_by_animated(Context& ctx, WidgetId area, Vec2 delta) {
    const ScrollAnimation& animation = style(ctx)->scroll_animation;
    const double now = ctx.time();
    ctx.memory().with<ScrollState>(area, [&](ScrollState& s) {
        const Vec2 to = clamped(s.offset + delta, s);
        const float duration = scroll_duration(animation, (to - s.offset).length());
        if (!(duration > 0.0f) || to == s.offset) {
            s.offset = to;
            s.motion.reset();
            return;
        }
        s.motion = ScrollMotion{s.offset, to, now, duration};
    });
    ctx.request_repaint();
}

}  // namespace velmora::gui
