/*
 * Draws a title with a smaller-spaced monospace detail line under it, and returns the response of
 * the detail, which is also where the tooltip hangs, so hovering or clicking the title does not
 * show in the result.
 */
#include "velmora/kit/dialogs/surface.hpp"

#include "velmora/gui/widgets.hpp"
#include "velmora/kit/components/label.hpp"

namespace velmora::kit {

gui::Response SheetDetailCell::show(gui::Ui& ui) const {
    ui.set_item_spacing({ui.item_spacing().x, 2.0f});
    gui::FontId title_font = ui.style().font(gui::TextStyle::body);
    title_font.size = kTitleSize;
    label(ui, title, title_font, title_colour);
    gui::FontId detail_font = ui.style().font(gui::TextStyle::monospace);
    detail_font.size = kDetailSize;
    const gui::Response r = label(ui, detail, detail_font, detail_colour, gui::LabelFit::elide);
    if (!hover_text.empty()) gui::hover_tooltip(r, hover_text);
    return r;
}

}  // namespace velmora::kit
