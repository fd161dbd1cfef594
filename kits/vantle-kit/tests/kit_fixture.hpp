#pragma once

#include <limits>
#include <memory>
#include <string>

#include "velmora/gui/fonts.hpp"
#include "velmora/gui/style.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/gui/ui.hpp"

namespace kit_test {

namespace gui = velmora::gui;

// The fixed-advance face for both families, every text style at 10 points: a character
// is 0.5 × size wide and a row 1.2 × size high, so sizes are exact.
inline void use_exact_text(gui::Context& ctx) {
    gui::FontDefinitions d;
    d.font_data["fixed"] = gui::FontData::fixed_advance();
    d.families[std::string(gui::kProportional)] = {"fixed"};
    d.families[std::string(gui::kMonospace)] = {"fixed"};
    gui::install_default_fonts(ctx, std::move(d));
    gui::Style s = *gui::Style::light();
    for (auto& [kind, font] : s.text_styles) font.size = 10.0f;
    s.spacing.item_spacing = {6.0f, 6.0f};
    gui::set_style(ctx, std::make_shared<const gui::Style>(s));
}

// Whether the frames so far asked for a repaint; clears the request.
inline bool repaint_asked(gui::testing::Harness& h) {
    const auto& signal = h.ctx().repaint_signal();
    const bool asked = signal->deadline() < std::numeric_limits<double>::infinity();
    signal->take_due(std::numeric_limits<double>::infinity());
    return asked;
}

inline gui::Rect screen() { return gui::Rect::from_min_size({0.0f, 0.0f}, {300.0f, 200.0f}); }

}  // namespace kit_test
