#pragma once

#include <string_view>

#include "velmora/gui/color.hpp"
#include "velmora/gui/font_data.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/gui/widgets.hpp"

namespace velmora::kit {

// A label in a given font and colour (the GUI's own label takes a text style and the
// style's text colour). Reported to the accessibility tree as a label with the whole text.
gui::Response label(gui::Ui& ui, std::string_view text, const gui::FontId& font, gui::Color32 colour,
                    gui::LabelFit fit = gui::LabelFit::single_line);

}  // namespace velmora::kit
