/*
 * Draws the title and optional description of a settings row, and predicts how tall that pair will
 * be. label_column does the drawing and column_height the measuring; they share the description
 * font, the width clamp and the 2-point gap, so a change to one of these must be made in both.
 */
#include "velmora/kit/components/settings_row.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "velmora/gui/fonts.hpp"
#include "velmora/gui/text_layout.hpp"
#include "velmora/kit/components/label.hpp"

namespace velmora::kit {

namespace {
gui::FontId description_font(const gui::Ui& ui) {
    gui::FontId font = ui.style().font(gui::TextStyle::body);
    font.size = SettingsRow::kDescriptionSize;
    return font;
}
}  // namespace

void SettingsRow::label_column(gui::Ui& ui, std::string_view title, std::string_view description,
                               gui::Color32 description_colour, float column_width) {
    // A non-finite width leaves the Ui's own width in force; column_height then wraps at the
    // available width.
    if (std::isfinite(column_width)) ui.set_fixed_width(std::max(column_width, 0.0f));
    ui.set_item_spacing({ui.item_spacing().x, 2.0f});
    gui::label(ui, title);
    if (description.empty()) return;
    label(ui, description, description_font(ui), description_colour, gui::LabelFit::wrap);
}

float SettingsRow::column_height(gui::Ui& ui, std::string_view title, std::string_view description,
                                 float column_width) {
    gui::Fonts& fonts = gui::fonts(ui.ctx());
    float h = fonts.layout_no_wrap(title, ui.style().font(gui::TextStyle::body))->size().y;
    if (description.empty()) return h;
    const gui::FontId font = description_font(ui);
    const float width = std::isfinite(column_width) ? std::max(column_width, 0.0f) : ui.available_size().x;
    const auto galley = fonts.layout(gui::LayoutJob::simple(std::string(description), font, std::nullopt,
                                                            gui::TextWrapping::wrap_at(width)));
    // A 17-point title over a 30-point description gives 49. The description counts as at least
    // one row high.
    return h + 2.0f + std::max(galley->size().y, fonts.row_height(font));
}

}  // namespace velmora::kit
