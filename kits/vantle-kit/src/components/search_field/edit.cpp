/*
 * Runs a frameless text editor centred vertically in the given rectangle and returns its response.
 * Row height comes from the font or the minimum interaction height, whichever is larger.
 */
#include "velmora/kit/components/search_field.hpp"

#include <algorithm>
#include <string>

#include "velmora/gui/fonts.hpp"
#include "velmora/gui/text_edit.hpp"

namespace velmora::kit {

gui::Response SearchField::text_editor(gui::Ui& ui, gui::Rect text_rect, std::string& text, gui::WidgetId input_id,
                                       const EditorLook& look) {
    // The editor sits at the top of its region; centre its row in the rectangle.
    const float row = std::max(gui::fonts(ui.ctx()).row_height(gui::FontId{look.text_size, std::string(gui::kProportional)}),
                               ui.spacing().interact_size.y);
    // A 28-point rectangle with an 18-point row starts the editor 5 points down; a row taller than
    // the rectangle starts at its top and not above it.
    const float top = text_rect.min.y + std::max(0.0f, (text_rect.height() - row) * 0.5f);
    gui::Ui child = ui.child_in_rect("search-edit", gui::Rect{{text_rect.min.x, top}, text_rect.max},
                                     gui::Layout::left_to_right());
    gui::TextEdit editor(text, input_id);
    // An empty label is not passed on, so it cannot replace the editor's own default.
    if (!look.accessible_label.empty()) editor.access_label(look.accessible_label);
    return editor
        .frame(false)
        .desired_width(text_rect.width())
        .font_size(look.text_size)
        .text_colour(look.text_colour)
        .hint_text(look.placeholder)
        .hint_colour(look.placeholder_colour)
        .show(child);
}

}  // namespace velmora::kit
