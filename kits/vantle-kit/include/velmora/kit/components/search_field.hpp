#pragma once

#include <string>
#include <string_view>

#include "velmora/gui/color.hpp"
#include "velmora/gui/response.hpp"
#include "velmora/gui/ui.hpp"

namespace velmora::kit {

struct SearchField {
    // What the field hands its editor for one frame.
    struct EditorLook {
        float text_size = 13.0f;
        gui::Color32 text_colour;
        std::string_view placeholder;
        gui::Color32 placeholder_colour;
    };

    // The edit body inside the field's frame: the GUI's single-line editor on `text` under
    // `input_id`, in a child region over `text_rect`, frameless, as wide as the rectangle.
    // It takes input only while `ui` is enabled and shows the placeholder only while the
    // text is empty. The field handles focus, clearing and composition with the response.
    static gui::Response text_editor(gui::Ui& ui, gui::Rect text_rect, std::string& text, gui::WidgetId input_id,
                                     const EditorLook& look);
};

}  // namespace velmora::kit
