#pragma once

#include <string>
#include <vector>

#include "velmora/app/state/commands.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"

namespace velmora::app::test {

// Both font families on the fixed-advance test face, so widths do not depend on a font file.
inline void use_fixed_fonts(gui::Context& ctx) {
    gui::FontDefinitions d;
    d.font_data["fixed"] = gui::FontData::fixed_advance();
    d.families[std::string(gui::kProportional)] = {"fixed"};
    d.families[std::string(gui::kMonospace)] = {"fixed"};
    gui::install_default_fonts(ctx, std::move(d));
}

// The commands of one kind among a frame's, in order.
template <class C>
std::vector<C> pushed(const std::vector<WorkspaceCommand>& commands) {
    std::vector<C> out;
    for (const WorkspaceCommand& c : commands)
        if (const auto* got = std::get_if<C>(&c)) out.push_back(*got);
    return out;
}

}  // namespace velmora::app::test
