#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "velmora/gui/font_data.hpp"

namespace velmora::fonts {

// The variable UI font (Inter, roman, with a "wght" axis) carried in the program.
std::span<const std::uint8_t> embedded_ui_font();

// DejaVu Sans and DejaVu Sans Mono, carried in the program for the GUI's default font set.
std::span<const std::uint8_t> embedded_sans_font();
std::span<const std::uint8_t> embedded_mono_font();

// The GUI's default font set: DejaVu Sans as the proportional family and DejaVu Sans Mono
// as the monospace family, each the only font of its family.
gui::FontDefinitions default_gui_fonts();

// Whether face 0 of the font has a variation axis with this four-letter tag.
bool has_variation_axis(std::span<const std::uint8_t> font, std::string_view tag);

}  // namespace velmora::fonts
