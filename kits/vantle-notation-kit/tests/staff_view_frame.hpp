/*
 * Shows a staff view in frames run through the GUI harness and reads back its layout and painted
 * shapes. The constructor installs the fonts, frame() lets the view lay itself out, and the
 * readers then look at what that frame left behind. layout() finds the result in the context's
 * memory under a key derived from id, and origin() dereferences it, so a frame has to come first.
 */
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "velmora/fonts/gui_fonts.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/memory.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/kit/fonts.hpp"
#include "velmora/staff/engrave_view.hpp"
#include "velmora/staff/staff_view.hpp"

namespace velmora::staff::test {

// The staff view shown in scripted frames at zoom 1 with the program's fonts, and what the
// presented frame painted, read back.
struct StaffViewFrame {
    gui::testing::Harness h;
    StaffViewInput input;
    gui::Rect rect{{0, 0}, {1000, 420}};
    gui::WidgetId id = gui::WidgetId::from_key("velm-score");

    explicit StaffViewFrame(StaffInput source) {
        gui::install_default_fonts(h.ctx(), velmora::fonts::default_gui_fonts());
        kit::fonts::install_music_font(h.ctx());
        input.source = source;
        input.zoom_set = 1;
        input.zoom = 1.0f;
    }

    void frame() {
        h.frame([&](gui::Context& ctx) {
            // The root grows with rect: a view 2400 tall gets a root 2400 tall, where 800 would
            // cut it off.
            gui::Ui ui(ctx, gui::WidgetId::from_key("root"), {{0, 0}, {std::max(1100.0f, rect.max.x + 100.0f), std::max(800.0f, rect.max.y)}});
            StaffView::show(ui, id, input, rect, false);
        });
    }

    std::shared_ptr<const StaffLayout> layout() {
        return h.ctx().memory().get_shared<StaffLayout>(id.with(engraving_memory_key));
    }

    // Where the layout's (0, 0) stands on the screen.
    gui::Vec2 origin() {
        const auto l = layout();
        // The layout stands inside the tallest of itself, rect and 120.
        const float height = std::max(StaffView::layout_height(*l), std::max(rect.height(), 120.0f));
        return {rect.min.x, rect.min.y + StaffView::origin_offset(height, StaffView::layout_height(*l))};
    }

    std::vector<const gui::ClippedShape*> shapes(gui::ShapeKind kind) {
        return h.shapes_on(gui::layer_order::kMiddle, kind);
    }
};

}  // namespace velmora::staff::test
