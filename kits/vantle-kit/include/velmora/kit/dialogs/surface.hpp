#pragma once

#include <string_view>

#include "velmora/gui/color.hpp"
#include "velmora/gui/response.hpp"
#include "velmora/gui/ui.hpp"

namespace velmora::kit {

// The two-line cell at the left of a dialog sheet's row: a title over a monospace detail
// line. The texts are borrowed for the frame.
struct SheetDetailCell {
    static constexpr float kTitleSize = 11.2f;
    static constexpr float kDetailSize = 11.3f;

    std::string_view title;
    gui::Color32 title_colour;
    std::string_view detail;
    gui::Color32 detail_colour;
    // Shown as the detail's tooltip (its whole text).
    std::string_view hover_text;

    // Lays the cell out top-down in `ui`: item spacing 2, the title, then the detail on one
    // line cut at the region's right edge. Returns the detail's response.
    gui::Response show(gui::Ui& ui) const;
};

}  // namespace velmora::kit
