#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "velmora/gui/geometry.hpp"
#include "velmora/gui/input.hpp"
#include "velmora/gui/viewport.hpp"
#include "velmora/gui/widget_id.hpp"

namespace velmora::gui {

class Context;

// What a widget's area reacts to. Every area senses hover.
struct Sense {
    bool click = false;
    bool drag = false;
    bool focus = false;

    static constexpr Sense hover() { return {}; }
    static constexpr Sense clicks() { return {true, false, false}; }
    static constexpr Sense drags() { return {false, true, false}; }
    static constexpr Sense click_and_drag() { return {true, true, false}; }
    static constexpr Sense focusable() { return {false, false, true}; }
    // A click sense that keyboard focus can reach (buttons, checkboxes).
    static constexpr Sense click_focus() { return {true, false, true}; }
    constexpr Sense operator|(Sense o) const { return {click || o.click, drag || o.drag, focus || o.focus}; }
    constexpr bool interactive() const { return click || drag; }
    friend constexpr bool operator==(Sense, Sense) = default;
};

// What happened to a widget's area in this pass. Pointer interaction is decided against
// where the area was in the previous pass, so an area seen for the first time reacts from
// the next pass on.
struct Response {
    Context* ctx = nullptr;
    WidgetId id;
    Rect rect = Rect::nothing();
    // The part of `rect` inside the clip, where the pointer reaches it.
    Rect interact_rect = Rect::nothing();
    Sense sense;
    bool enabled = true;
    // The layer the area lies on (a popup opened from it takes that layer's order into account).
    LayerId layer;

    bool hovered = false;
    // Whether the area was hovered as the previous pass decided.
    bool hovered_previous_pass = false;
    // A pointer button went down on it and is still held (or released this pass).
    bool pressed = false;
    // Primary click by pointer, or keyboard activation, or a click made in code.
    bool clicked = false;
    bool keyboard_activated = false;
    bool double_clicked = false;
    bool secondary_clicked = false;
    bool middle_clicked = false;

    bool drag_started = false;
    bool dragged = false;
    bool drag_stopped = false;
    PointerButton drag_button = PointerButton::Primary;
    // Where the press that began the drag went down, while the drag lasts.
    std::optional<Vec2> press_origin;
    // Movement since the previous pass, and since the press.
    Vec2 drag_delta;
    Vec2 drag_total;

    bool has_focus = false;
    bool gained_focus = false;
    bool lost_focus = false;

    bool changed = false;

    bool is_pointer_button_down_on() const { return pressed; }
    void mark_changed() { changed = true; }
    bool clicked_by(PointerButton button) const;

    // The union of two areas' responses: either one's events, both rectangles. The id and
    // context are the first's.
    Response union_with(const Response& other) const;
    Response operator|(const Response& other) const { return union_with(other); }

    // Focus, cursor and drag handling through the context.
    void request_focus() const;
    void surrender_focus() const;
    // The pointer cursor while hovered (or dragged).
    const Response& on_hover_cursor(CursorIcon icon) const;
    // Ends the GUI's own tracking of the press: no further drag or click is reported for
    // it (the window manager takes the drag over).
    void stop_drag_tracking() const;
};

}  // namespace velmora::gui
