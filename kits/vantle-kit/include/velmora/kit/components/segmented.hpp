#pragma once

#include <cstdint>

#include "velmora/gui/response.hpp"
#include "velmora/gui/ui.hpp"

namespace velmora::kit {

struct SegmentedControl {
    // The id every segment's id derives from: the control id joined to "segments".
    static gui::WidgetId segments_id(gui::WidgetId control_id);
    // Segment `index`'s id: ("seg", index) under the segments id.
    static gui::WidgetId segment_id(gui::WidgetId control_id, std::uint32_t index);

    // The hit area of one segment: disables `ui` first when the control is disabled, then
    // senses clicks on `rect` under the segment's id. The control paints the segment.
    static gui::Response segment(gui::Ui& ui, gui::WidgetId control_id, std::uint32_t index, gui::Rect rect,
                                 bool enabled);
};

}  // namespace velmora::kit
