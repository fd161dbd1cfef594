/*
 * Answers questions about the events of a pass and lets widgets take events out of the queue. The
 * consume functions remove what they match from events_, so code that runs later in the pass no
 * longer sees it, while the others only read. Wheel and zoom events are combined into one value
 * for the pass.
 */
#include "velmora/gui/input.hpp"

#include <algorithm>

namespace velmora::gui {

bool PointerState::any_down() const { return std::ranges::any_of(down, [](bool d) { return d; }); }

namespace {

// Only presses match; a release of the same key stays in the queue when its press is consumed.
bool press_matches(const Event& e, Key key, Modifiers modifiers, ModifierRule rule) {
    const auto* k = std::get_if<KeyEvent>(&e);
    if (k == nullptr || !k->pressed || k->key != key) return false;
    return rule == ModifierRule::Logical ? matches_logically(k->modifiers, modifiers)
                                         : matches_exactly(k->modifiers, modifiers);
}

}  // namespace

std::size_t InputState::count_presses(Key key, Modifiers modifiers, ModifierRule rule) const {
    return static_cast<std::size_t>(
        std::ranges::count_if(events_, [&](const Event& e) { return press_matches(e, key, modifiers, rule); }));
}

// Ignores modifiers, unlike count_presses.
bool InputState::key_pressed(Key key) const {
    return std::ranges::any_of(events_, [&](const Event& e) {
        const auto* k = std::get_if<KeyEvent>(&e);
        return k != nullptr && k->pressed && k->key == key;
    });
}

// Removes each matching press and returns how many there were, so a caller can act on repeats.
std::size_t InputState::consume_key(Modifiers modifiers, Key key, ModifierRule rule) {
    return std::erase_if(events_, [&](const Event& e) { return press_matches(e, key, modifiers, rule); });
}

std::size_t InputState::consume_if(const std::function<bool(const Event&)>& predicate) {
    return std::erase_if(events_, predicate);
}

Vec2 InputState::wheel_delta(float points_per_line, float points_per_page) const {
    Vec2 sum;
    for (const Event& e : events_) {
        const auto* w = std::get_if<WheelEvent>(&e);
        if (w == nullptr) continue;
        // With 20 points per line, a wheel step of 3 lines counts as 60 points, so mixed units add
        // up.
        const float scale = w->unit == WheelUnit::Point ? 1.0f
                            : w->unit == WheelUnit::Line ? points_per_line
                                                          : points_per_page;
        sum += w->delta * scale;
    }
    return sum;
}

// Lets a scroller take one axis and leave the other: (3, 5) with y taken stays queued as (3, 0).
void InputState::consume_wheel_axes(bool x, bool y) {
    std::erase_if(events_, [x, y](Event& e) {
        auto* w = std::get_if<WheelEvent>(&e);
        if (w == nullptr) return false;
        if (x) w->delta.x = 0.0f;
        if (y) w->delta.y = 0.0f;
        // An event goes only once no movement is left on either axis.
        return w->delta.x == 0.0f && w->delta.y == 0.0f;
    });
}

float InputState::zoom_delta() const {
    float factor = 1.0f;
    // Zoom factors multiply: two events of 1.1 give 1.21, and none gives 1.
    for (const Event& e : events_)
        if (const auto* z = std::get_if<ZoomEvent>(&e)) factor *= z->factor;
    return factor;
}

std::vector<std::string> InputState::dropped_files() const {
    std::vector<std::string> out;
    for (const Event& e : events_)
        if (const auto* d = std::get_if<DroppedFileEvent>(&e)) out.push_back(d->path);
    return out;
}

}  // namespace velmora::gui
