#pragma once

#include <memory>

#include "text_fonts.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/style.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/gui/widgets.hpp"

namespace velmora::gui::test_widgets {

// Every text style at size 10 in the fixed-advance face: each character is 5 wide and a
// row is 12 high, so widget sizes are exact.
inline std::shared_ptr<const Style> exact_style() {
    Style s = *Style::light();
    for (auto& [kind, font] : s.text_styles) font = FontId::proportional(10.0f);
    s.spacing.item_spacing = {6.0f, 6.0f};
    s.spacing.button_padding = {4.0f, 2.0f};
    s.spacing.interact_size = {40.0f, 16.0f};
    return std::make_shared<const Style>(s);
}

inline void use_exact_text(Context& ctx) {
    install_default_fonts(ctx, test_fonts::fixed_advance_defaults());
    set_style(ctx, exact_style());
}

inline Rect screen() { return Rect::from_min_size({0.0f, 0.0f}, {200.0f, 100.0f}); }

}  // namespace velmora::gui::test_widgets
