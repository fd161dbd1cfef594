/*
 * Runs a frameless text editor in a child region covering the given text rectangle, as wide as
 * that rectangle, and returns the editor's response so the caller can draw its own frame around
 * it.
 */
#include "velmora/kit/components/search_field.hpp"

#include "velmora/gui/text_edit.hpp"

namespace velmora::kit {

gui::Response SearchField::text_editor(gui::Ui& ui, gui::Rect text_rect, std::string& text, gui::WidgetId input_id,
                                       const EditorLook& look) {
    gui::Ui child = ui.child_in_rect("search-edit", text_rect, gui::Layout::left_to_right());
    return gui::TextEdit(text, input_id)
        .frame(false)
        .desired_width(text_rect.width())
        .font_size(look.text_size)
        .text_colour(look.text_colour)
        .hint_text(look.placeholder)
        .hint_colour(look.placeholder_colour)
        .show(child);
}

}  // namespace velmora::kit
