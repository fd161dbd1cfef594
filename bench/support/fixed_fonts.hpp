#pragma once

#include <string>
#include <utility>

#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"

namespace velmora::bench {

// Both font families on the fixed-advance face, so a frame measures layout, not a font file.
inline void use_fixed_fonts(gui::Context& ctx) {
    gui::FontDefinitions d;
    d.font_data["fixed"] = gui::FontData::fixed_advance();
    d.families[std::string(gui::kProportional)] = {"fixed"};
    d.families[std::string(gui::kMonospace)] = {"fixed"};
    gui::install_default_fonts(ctx, std::move(d));
}

}  // namespace velmora::bench
