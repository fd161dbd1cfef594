#include "velmora/kit/components/segmented.hpp"

namespace velmora::kit {

gui::WidgetId SegmentedControl::segments_id(gui::WidgetId control_id) { return control_id.with("segments"); }

gui::WidgetId SegmentedControl::segment_id(gui::WidgetId control_id, std::uint32_t index) {
    // A pair key: the name's own id value and the index, so ("seg", 3) is not "seg" then 3.
    return segments_id(control_id).with(gui::WidgetId::from_key("seg").value(), std::uint64_t{index});
}

gui::Response SegmentedControl::segment(gui::Ui& ui, gui::WidgetId control_id, std::uint32_t index, gui::Rect rect,
                                        bool enabled) {
    if (!enabled) ui.disable();
    return ui.interact(rect, segment_id(control_id, index), gui::Sense::clicks());
}

}  // namespace velmora::kit
