#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "velmora/gui/painter.hpp"
#include "velmora/gui/response.hpp"
#include "velmora/gui/text_layout.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/vantle/icons.hpp"
#include "velmora/vantle/theme.hpp"

namespace velmora::kit {

// 0 normal, 1 success, 2 warning, 3 error.
using FieldState = std::uint8_t;

// The room the owning field gives its text and marks.
struct FieldLayout {
    float text_inset = 10.0f;
    float trailing_reserve = 0.0f;
    float status_mark_reserve = 0.0f;
    float suffix_min_x = 0.0f;
};

// Placeholders the field adds to its painter before its editor runs; the frame fills
// them so that it lies behind the text.
struct FieldSlots {
    gui::ShapeSlot glow;
    gui::ShapeSlot fill;
    gui::ShapeSlot bottom_line;
    gui::ShapeSlot border;
    static FieldSlots reserve(gui::Painter& painter);
};

struct FieldFrame {
    FieldState state = 0;
    FieldLayout layout;
    gui::Response response;
    gui::WidgetId field_id;
    gui::Rect rect;
    FieldSlots slots;
    std::shared_ptr<const gui::Galley> prefix;
    std::shared_ptr<const gui::Galley> suffix;
    vantle::Theme theme;
    vantle::Icon leading_icon = vantle::icons::kNone;
    std::uint8_t corner_radius = 5;
};

// The colours and widths a frame is drawn with.
struct FieldFrameLook {
    gui::Color32 fill;
    gui::Color32 border;
    float border_width = 1.0f;
    std::uint8_t glow_alpha = 0;  // 0 for no glow
    friend bool operator==(const FieldFrameLook&, const FieldFrameLook&) = default;
};

struct InputField {
    static FieldFrameLook frame_look(const vantle::Theme& theme, FieldState state, bool enabled, bool focused,
                                     float focus_amount);
    static void paint_frame(gui::Ui& ui, const FieldFrame& frame);
    // The eye button at the field's right end; flips `revealed` on a click and keeps it
    // under the field's "reveal-secret" key. Returns the button's response.
    static gui::Response reveal_toggle(gui::Ui& ui, gui::Rect field_rect, gui::WidgetId field_id,
                                       const vantle::Theme& theme, std::string_view show_label,
                                       std::string_view hide_label, bool& revealed);
    static gui::WidgetId reveal_key(gui::WidgetId field_id) { return field_id.with("reveal-secret"); }
};

}  // namespace velmora::kit
