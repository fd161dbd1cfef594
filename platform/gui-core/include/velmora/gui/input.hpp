#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmora/gui/geometry.hpp"
#include "velmora/gui/keys.hpp"
#include "velmora/gui/viewport.hpp"

namespace velmora::gui {

enum class PointerButton : std::uint8_t { Primary, Secondary, Middle, Extra1, Extra2 };
inline constexpr std::size_t kPointerButtonCount = 5;

enum class WheelUnit : std::uint8_t { Point, Line, Page };

struct KeyEvent {
    Key key = Key::None;
    bool pressed = true;
    bool repeat = false;
    Modifiers modifiers;
};
// Text typed (after the input method), never control characters.
struct TextEvent {
    std::string text;
};
// Input-method composition: the pre-edit text shown while composing, then the commit.
struct ImeEvent {
    enum class Kind : std::uint8_t { Enabled, Preedit, Commit, Disabled };
    Kind kind = Kind::Preedit;
    std::string text;
};
struct PointerMovedEvent {
    Vec2 position;
};
struct PointerButtonEvent {
    Vec2 position;
    PointerButton button = PointerButton::Primary;
    bool pressed = true;
    Modifiers modifiers;
    // How long before the frame began the button moved: clicks and double clicks are timed by
    // the events themselves, so a slow frame between two presses does not split a double click.
    double age_s = 0.0;
};
struct WheelEvent {
    WheelUnit unit = WheelUnit::Line;
    Vec2 delta;
    Modifiers modifiers;
};
// Pinch or Ctrl+wheel zoom: a factor, 1 for no change.
struct ZoomEvent {
    float factor = 1.0f;
};
struct PointerGoneEvent {};
struct WindowFocusEvent {
    bool focused = true;
};
struct PasteEvent {
    std::string text;
};
struct DroppedFileEvent {
    std::string path;
};

using Event = std::variant<KeyEvent, TextEvent, ImeEvent, PointerMovedEvent, PointerButtonEvent, WheelEvent,
                           ZoomEvent, PointerGoneEvent, WindowFocusEvent, PasteEvent, DroppedFileEvent>;

// What the window shell gathered since the last frame.
struct RawInput {
    std::vector<Event> events;
    // Modifiers held at the end of the gathered events.
    Modifiers modifiers;
    // Files dragged over the window and not yet dropped.
    std::vector<std::string> hovered_files;
    float pixels_per_point = 1.0f;
    ViewportInfo viewport;
};

// The pointer as one pass sees it.
struct PointerState {
    // Where the pointer is; none when it is outside the window.
    std::optional<Vec2> latest_position;
    // Where the interaction happens: where this frame's last press or release was, else the latest.
    std::optional<Vec2> interact_position;
    // Where the last button press went down, while a button is held and in the frame of the release.
    std::optional<Vec2> press_origin;
    // Movement since the last pass (zero in a repeated pass of one frame).
    Vec2 delta;
    std::array<bool, kPointerButtonCount> down{};
    // Discrete transitions: only set in the first pass of a frame.
    std::array<bool, kPointerButtonCount> pressed{};
    std::array<bool, kPointerButtonCount> released{};
    std::array<bool, kPointerButtonCount> clicked{};
    std::array<bool, kPointerButtonCount> double_clicked{};

    bool is_down(PointerButton b) const { return down[static_cast<std::size_t>(b)]; }
    bool was_pressed(PointerButton b) const { return pressed[static_cast<std::size_t>(b)]; }
    bool was_released(PointerButton b) const { return released[static_cast<std::size_t>(b)]; }
    bool was_clicked(PointerButton b) const { return clicked[static_cast<std::size_t>(b)]; }
    bool was_double_clicked(PointerButton b) const { return double_clicked[static_cast<std::size_t>(b)]; }
    bool primary_down() const { return is_down(PointerButton::Primary); }
    bool secondary_down() const { return is_down(PointerButton::Secondary); }
    bool primary_clicked() const { return was_clicked(PointerButton::Primary); }
    bool secondary_clicked() const { return was_clicked(PointerButton::Secondary); }
    bool any_down() const;
    bool moved() const { return delta.x != 0.0f || delta.y != 0.0f; }
};

// One pass's input. Discrete events (keys, text, presses, wheel, drops) are in the first
// pass of a frame only; pointer position, held buttons and modifiers are in every pass.
// Events can be consumed so that widgets laid out later in the pass do not see them.
class InputState {
public:
    const std::vector<Event>& events() const { return events_; }
    const PointerState& pointer() const { return pointer_; }
    Modifiers modifiers() const { return modifiers_; }
    float pixels_per_point() const { return pixels_per_point_; }
    const std::vector<std::string>& hovered_files() const { return hovered_files_; }
    bool window_focused() const { return window_focused_; }

    // Seconds since the clock's origin at the frame start, and seconds since the last frame.
    double time() const { return time_s_; }
    float dt() const { return dt_s_; }
    std::uint64_t frame_number() const { return frame_number_; }

    // True when the pass's events (as delivered, before any consumption) are all pointer
    // motion; a pass without events counts as such.
    bool all_events_pointer_motion() const { return all_pointer_motion_; }

    // Presses of `key` (repeats included) not yet consumed whose modifiers match.
    std::size_t count_presses(Key key, Modifiers modifiers, ModifierRule rule = ModifierRule::Logical) const;
    bool key_pressed(Key key) const;
    bool key_down(Key key) const { return keys_down_[static_cast<std::size_t>(key)]; }

    // Removes every matching press of `key` and returns how many there were.
    std::size_t consume_key(Modifiers modifiers, Key key, ModifierRule rule = ModifierRule::Logical);
    bool consume_shortcut(const KeyboardShortcut& s, ModifierRule rule = ModifierRule::Logical) {
        return consume_key(s.modifiers, s.key, rule) > 0;
    }
    // Removes every event the predicate accepts and returns how many.
    std::size_t consume_if(const std::function<bool(const Event&)>& predicate);

    // Wheel movement of the pass in points (lines and pages converted with the given sizes).
    Vec2 wheel_delta(float points_per_line = 40.0f, float points_per_page = 400.0f) const;
    // Product of the pass's zoom factors (1 when none).
    float zoom_delta() const;
    // Zeroes the chosen axes of the pass's wheel events; an event left without movement is
    // removed.
    void consume_wheel_axes(bool x, bool y);
    std::vector<std::string> dropped_files() const;

private:
    friend class Context;
    std::vector<Event> events_;
    PointerState pointer_;
    Modifiers modifiers_;
    float pixels_per_point_ = 1.0f;
    std::vector<std::string> hovered_files_;
    bool window_focused_ = true;
    double time_s_ = 0.0;
    float dt_s_ = 0.0f;
    std::uint64_t frame_number_ = 0;
    bool all_pointer_motion_ = true;
    std::array<bool, static_cast<std::size_t>(Key::Count)> keys_down_{};
};

}  // namespace velmora::gui
