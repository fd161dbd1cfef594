#pragma once

#include <cstdint>
#include <functional>

#include "velmora/gui/response.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/vantle/theme.hpp"

namespace velmora::kit {

struct SplitRects {
    gui::Rect first;
    gui::Rect divider;
    gui::Rect second;
};

// Kept under the divider's id joined to "resize" while it is dragged.
struct SplitDrag {
    float start_coordinate = 0.0f;
    float start_size = 0.0f;
    friend bool operator==(const SplitDrag&, const SplitDrag&) = default;
};

struct SplitRange {
    float min = 0.0f;
    float max = 0.0f;
};

// Two panes and a draggable divider. The first pane's size is the caller's value; the
// pane only clamps it and writes it while the divider is dragged or double-clicked.
struct SplitPane {
    gui::WidgetId id;
    float default_size_points = 240.0f;
    float min_first = 40.0f;
    float min_second = 40.0f;
    // 0 first pane left, 1 right, 2 top, 3 bottom.
    std::uint8_t orientation = 0;

    static SplitPane create(gui::WidgetId id, std::uint8_t orientation) {
        SplitPane p;
        p.id = id;
        p.orientation = orientation;
        return p;
    }
    // Finite values only, raised to 48 (default size) and 40 (minimums).
    SplitPane& default_size(float x);
    SplitPane& min_sizes(float first, float second);

    bool horizontal() const { return orientation < 2; }
    // The first pane's range for `available` (the split-axis length less the divider).
    SplitRange clamp_divider(float available) const;
    SplitRects child_rects(gui::Rect rect, float thickness, float first_size) const;
    float drag_divider(gui::Ui& ui, const gui::Response& divider, float& stored, float current, SplitRange range) const;
    void paint_divider(gui::Ui& ui, const gui::Response& divider, gui::Rect rect, const vantle::Theme& theme) const;

    using Body = std::function<void(gui::Ui&)>;
    // Fills the available space: the first body in the first pane ("primary"), the second
    // in the other ("secondary"), the divider last.
    void show(gui::Ui& ui, float& stored, const Body& first, const Body& second) const;
};

}  // namespace velmora::kit
