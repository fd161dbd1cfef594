#include "velmora/kit/components/settings_row.hpp"

#include <cmath>

#include "velmora/gui/fonts.hpp"
#include "velmora/kit/components/label.hpp"

namespace velmora::kit {

void SettingsRow::label_column(gui::Ui& ui, std::string_view title, std::string_view description,
                               gui::Color32 description_colour, float column_width) {
    if (std::isfinite(column_width)) ui.set_fixed_width(std::max(column_width, 0.0f));
    ui.set_item_spacing({ui.item_spacing().x, 2.0f});
    gui::label(ui, title);
    if (description.empty()) return;
    gui::FontId font = ui.style().font(gui::TextStyle::body);
    font.size = kDescriptionSize;
    label(ui, description, font, description_colour, gui::LabelFit::wrap);
}

}  // namespace velmora::kit
