#pragma once

#include <functional>
#include <string_view>

#include "velmora/gui/color.hpp"
#include "velmora/gui/response.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/vantle/icons.hpp"

namespace velmora::kit {

// An icon in a tinted tile before a title and subtitle, with optional trailing content at
// the right. The colours come from the caller.
struct IconTileRow {
    static constexpr float kTile = 28.0f;
    static constexpr float kGlyph = 14.5f;
    static constexpr float kGap = 5.0f;

    std::string_view title;
    std::string_view subtitle;
    vantle::Icon icon = vantle::icons::kNone;
    bool strong = false;
    gui::Color32 tile_colour;
    gui::Color32 tint_colour;
    gui::Color32 icon_colour;
    gui::Color32 second_icon_colour;
    gui::Color32 title_colour;
    gui::Color32 subtitle_colour;
    std::function<void(gui::Ui&)> trailing;

    gui::Color32 tile_fill() const;
    gui::Color32 highlight() const;
    gui::Color32 glyph_colour() const;

    static gui::Response show(gui::Ui& ui, const IconTileRow& row);
};

}  // namespace velmora::kit
