#pragma once

#include <cstdint>

#include "velmora/gui/context.hpp"
#include "velmora/gui/ui.hpp"

namespace velmora::kit {

// What a view that follows a moving item keeps between frames (the staff view shares it).
struct FollowState {
    bool has_target = false;
    std::uint64_t target = 0;
    bool has_width = false;
    std::int32_t width = 0;

    // Whether the view should scroll to `target` now: when it changed, or after the view's
    // width (rounded) changed.
    static bool retarget(FollowState& state, bool enabled, std::uint64_t target, float width);
    friend bool operator==(const FollowState&, const FollowState&) = default;
};

namespace scroll {

struct PagingPresses {
    bool page_down = false;
    bool page_up = false;
    bool home = false;
    bool end = false;
};

// Consumes this frame's Page Down, Page Up, Home and End pressed without modifiers.
PagingPresses read_paging_presses(gui::Context& ctx);
// Whether the region's layer is at or above the topmost modal (true with none open).
bool above_modal(gui::Context& ctx, const gui::Ui& ui);
// At most one paging step for the scroll area the region lies in; nothing while a widget
// has keyboard focus or a modal covers the region.
void keyboard_paging(gui::Ui& ui);

}  // namespace scroll
}  // namespace velmora::kit
