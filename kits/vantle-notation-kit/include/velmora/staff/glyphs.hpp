#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "velmora/staff/staff_layout.hpp"

// Music-font symbols of the staff: clefs with their size and octave marking, and the
// time-signature digits. Sizes are in staff spaces; one em of the font is 4 staff spaces.
namespace velmora::staff {

inline constexpr const char* music_font_family = "score-music";

enum class OctaveMark : std::uint8_t { below = 0, above = 1, none = 2 };

struct ClefGlyph {
    std::optional<char32_t> code_point;  // none for "no clef"
    float ascent = 0.0f;                 // above the glyph origin
    float descent = 0.0f;                // below it
    std::uint8_t octave_digits = 0;      // 8 or 15 with a mark
    OctaveMark mark = OctaveMark::none;
    friend bool operator==(const ClefGlyph&, const ClefGlyph&) = default;
};

ClefGlyph clef_glyph(Clef clef);

// Where the clef's origin sits, in staff spaces below the staff's top line.
float clef_position(Clef clef);

// How far the clef with its octave digits reaches above the top line and below the bottom
// line, in staff spaces; 0 where it stays inside.
std::pair<float, float> clef_extents(Clef clef);

// The decimal digits of n as the font's time-signature digits (U+E080 + d), UTF-8.
std::string number_text(std::uint8_t n);

}  // namespace velmora::staff
