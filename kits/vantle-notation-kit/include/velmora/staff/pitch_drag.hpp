#pragma once

#include <cstdint>
#include <variant>

#include "velmora/gui/geometry.hpp"
#include "velmora/staff/staff_layout.hpp"

namespace velmora::gui {
class Context;
struct Response;
}  // namespace velmora::gui

// Dragging a note head up or down the staff changes its pitch by staff steps.
namespace velmora::staff {

inline constexpr const char* pitch_drag_memory_key = "staff-pitch-drag";

struct PitchDragNothing {
    friend bool operator==(const PitchDragNothing&, const PitchDragNothing&) = default;
};
// Where the head would move to (screen coordinates).
struct PitchDragPreview {
    gui::Vec2 from;
    gui::Vec2 to;
    friend bool operator==(const PitchDragPreview&, const PitchDragPreview&) = default;
};
struct PitchDragCommit {
    std::int8_t steps = 0;
    std::uint64_t note_id = 0;
    friend bool operator==(const PitchDragCommit&, const PitchDragCommit&) = default;
};
// The drag took the pointer but changes nothing.
struct PitchDragConsumed {
    friend bool operator==(const PitchDragConsumed&, const PitchDragConsumed&) = default;
};
using PitchDragResult = std::variant<PitchDragNothing, PitchDragPreview, PitchDragCommit, PitchDragConsumed>;

// One frame of the drag over the staff area `response`; `origin` is the screen position of
// the layout's (0, 0). The drag lives under the response's id + "staff-pitch-drag".
PitchDragResult pitch_drag(gui::Context& ctx, const gui::Response& response, bool enabled, float half_space,
                           const StaffLayout& layout, gui::Vec2 origin);

}  // namespace velmora::staff
