#pragma once

#include <string_view>

#include "velmora/gui/font_data.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/style.hpp"

namespace velmora::kit::fonts {

// The families the kit's button labels and headings are drawn in.
inline constexpr std::string_view kButtonFamily = "vantle-button";
inline constexpr std::string_view kEmphasisFamily = "vantle-emphasis";

// The weights of the kit's three instances of the UI font, and the optical size all use.
inline constexpr float kRegularWeight = 400.0f;
inline constexpr float kEmphasisWeight = 600.0f;
inline constexpr float kButtonWeight = 500.0f;
inline constexpr float kOpticalSize = 14.0f;

// Points the button text style at kButtonFamily and the heading style at kEmphasisFamily;
// sizes stay. A text style the style does not define stays undefined.
void assign_role_families(gui::Style& style);

// The embedded variable UI font as one instance: face 0, default adjustments, "wght" =
// weight and "opsz" = kOpticalSize. The bytes are the program's own; nothing is copied.
gui::FontData ui_font_data(float weight);

// The CJK fallback font (found on disk once per process), face as found, default
// adjustments, no axis values. Its bytes may be empty when the system has no CJK font.
gui::FontData cjk_font_data();

// Registers the three instances, each first in its family ("vantle-inter-regular" in the
// proportional family, "vantle-inter-emphasis" in kEmphasisFamily, "vantle-inter-button"
// in kButtonFamily), and "vantle-cjk" last in those and the monospace family when the
// system has a CJK font.
void register_text_style_fonts(gui::Fonts& fonts);

}  // namespace velmora::kit::fonts
