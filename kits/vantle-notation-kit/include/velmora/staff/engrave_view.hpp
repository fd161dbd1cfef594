#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "velmora/gui/context_extension.hpp"
#include "velmora/gui/widget_id.hpp"
#include "velmora/staff/staff_layout.hpp"

namespace velmora::gui {
class Context;
}

// The staff view's engraving pass: engraves only when the score, the size or the zoom
// changed, and keeps the shared layout in the widget's per-id memory in between.
namespace velmora::staff {

inline constexpr const char* engraving_memory_key = "staff-engraving";

struct EngravedView {
    std::shared_ptr<const StaffLayout> layout;
    // The layout before a change of zoom alone, so the view can keep the point under the
    // pointer in place; null otherwise.
    std::shared_ptr<const StaffLayout> previous;
};

// How often the context's views engraved; a steady frame adds nothing.
struct EngravingCount final : gui::ContextExtension {
    std::uint64_t engravings = 0;
};

// Once per frame from the staff view. `height` is the caller's max(area height, 120);
// a finite `zoom` with `zoom_set` engraves at 8.5 × zoom (clamped to 0.55..2.4) pixels per
// staff space, otherwise the staff space is fitted to the area. The layout is kept under
// widget.with("staff-engraving").
EngravedView engrave_view(gui::Context& ctx, gui::WidgetId widget, const StaffInput& input,
                          const score::ScorePart* part, float width, float height, bool zoom_set, float zoom);

// The auto-fit of the staff space to an area: the systems at the chosen staff space.
struct FittedSystems {
    std::vector<StaffSystem> systems;
    float staff_space = reference_staff_space;
    std::uint32_t layouts = 0;  // layouts made, the one at 8.5 included
};
using SystemLayout = std::function<std::vector<StaffSystem>(float staff_space)>;
// Starts near the staff space at which the systems would fill the height and shrinks by 10 %
// while they overflow the height or the width; never below 8.5 or above 9.775, and after six
// failed tries the next layout is taken as it is.
FittedSystems fit_staff_space(float width, float height, const SystemLayout& lay_out);

// Inputs compare equal for the cache: ticks per quarter, the chord row, the part (field by
// field) and the timeline measures.
bool same_content(const StaffLayout& layout, const StaffInput& input, const score::ScorePart* part);

}  // namespace velmora::staff
