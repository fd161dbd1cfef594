#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "velmora/gui/ui.hpp"

namespace velmora::gui {

// An animated scroll on its way: the offset moves from `from` to `to`, starting at `start_s`
// on the GUI clock and taking `duration_s`, eased in and out.
struct ScrollMotion {
    Vec2 from;
    Vec2 to;
    double start_s = 0.0;
    float duration_s = 0.0f;
    friend bool operator==(const ScrollMotion&, const ScrollMotion&) = default;

    // The offset `now_s` on the clock; `to` once the duration has passed.
    Vec2 at(double now_s) const;
};

// What a scroll area keeps under its id: the offset and the sizes seen last pass, and the
// animated scroll under way, if any.
struct ScrollState {
    Vec2 offset;
    Vec2 content_size;
    Vec2 viewport_size;
    std::optional<ScrollMotion> motion;
    friend bool operator==(const ScrollState&, const ScrollState&) = default;
};

struct ScrollOutput {
    Response response;
    // Where the content shows, and where the whole content lies (offset applied).
    Rect viewport_rect;
    Rect content_rect;
    Vec2 offset;
};

// A region that scrolls its content vertically and/or horizontally. The offset is stored
// under the area's id and clamped to the content; the wheel over the area, when nothing in
// the content took it, scrolls it (lines by the style's line height in points, pages by the
// viewport) and is consumed when the area moved, so the innermost area that can move wins.
class ScrollArea {
public:
    ScrollArea(WidgetId id, bool horizontal, bool vertical) : id_(id), horizontal_(horizontal), vertical_(vertical) {}
    static ScrollArea vertical_only(WidgetId id) { return {id, false, true}; }
    static ScrollArea horizontal_only(WidgetId id) { return {id, true, false}; }
    static ScrollArea both(WidgetId id) { return {id, true, true}; }

    ScrollArea& max_height(float h) {
        max_height_ = h;
        return *this;
    }
    // Whether the area shrinks to content smaller than the space it may take, per axis.
    ScrollArea& shrink_to_content(bool width, bool height) {
        shrink_width_ = width;
        shrink_height_ = height;
        return *this;
    }
    // Places the content at `offset` in this show (clamped), as the stored offset.
    ScrollArea& scroll_offset(Vec2 offset) {
        offset_ = offset;
        return *this;
    }

    ScrollOutput show(Ui& ui, const std::function<void(Ui&)>& body) const;

private:
    WidgetId id_;
    bool horizontal_;
    bool vertical_;
    float max_height_ = 1e9f;
    bool shrink_width_ = true;
    bool shrink_height_ = true;
    std::optional<Vec2> offset_;
};

// The tag under which a scroll area's content region (and every region inside it) finds
// the area's id, for code that scrolls the area it lies in.
inline constexpr std::string_view kScrollAreaTag = "gui.scroll-area";

// Programmatic scrolling, applied at once (the next show clamps it to the content); it stops
// an animated scroll under way, as the wheel and the scroll bar do.
void scroll_by(Context& ctx, WidgetId area, Vec2 delta);
void scroll_to(Context& ctx, WidgetId area, Vec2 offset);
// Scrolls by `delta` with the style's scroll animation: at its speed, within its shortest
// and longest duration, from where the offset is now; at once when the style has none
// (a longest duration of 0). The area asks for a repaint every frame until it arrives.
void scroll_by_animated(Context& ctx, WidgetId area, Vec2 delta);
// The duration of an animated scroll over `distance` points.
float scroll_duration(const ScrollAnimation& animation, float distance);

// Thickness of the scroll bar for a style's preset.
float scroll_bar_width(ScrollBarPreset preset);

}  // namespace velmora::gui
