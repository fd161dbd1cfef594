#pragma once

#include <string_view>

#include "velmora/gui/font_data.hpp"
#include "velmora/gui/context.hpp"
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

// The kit's font set-up, once before the first frame: the three instances first in their
// families ("vantle-inter-regular" in the proportional family, "vantle-inter-emphasis" in
// kEmphasisFamily, "vantle-inter-button" in kButtonFamily), a copy of each default
// proportional font appended to both role families ("vantle-ui-fallback-" + its name),
// the role families in both GUI styles, then the CJK fallback.
void install_roles(gui::Context& ctx);
// `assign_role_families` on the GUI's light and dark styles, copying a style only where
// it changes.
void assign_role_families_all(gui::Context& ctx);
// Registers "vantle-cjk" last in the proportional, monospace and both role families; does
// nothing when the system has no CJK font.
void install_cjk(gui::Context& ctx);
// Registers the embedded notation font as "score-music", first in the family of that name.
void install_music_font(gui::Context& ctx);

inline constexpr std::string_view kMusicFamily = "score-music";

}  // namespace velmora::kit::fonts
