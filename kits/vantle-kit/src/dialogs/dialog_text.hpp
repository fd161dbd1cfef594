#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "velmora/gui/fonts.hpp"

// Fonts and alpha bytes the about and shortcuts dialogs share.
namespace velmora::kit::dialog_text {

inline gui::FontId proportional(float size) { return {size, std::string(gui::kProportional)}; }
inline gui::FontId monospace(float size) { return {size, std::string(gui::kMonospace)}; }
// `v` rounded to a byte, clamped to 0..255.
inline std::uint8_t alpha_byte(float v) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

}  // namespace velmora::kit::dialog_text
