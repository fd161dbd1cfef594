/*
 * Picks the glyph for a clef and works out where it sits on the staff and how far it reaches past
 * the outer lines. Everything is in staff spaces; vertical_extent scales the reach to pixels when
 * it reserves room around a staff.
 */
#include "velmora/staff/glyphs.hpp"

#include <algorithm>

#include "velmora/staff/system_marks.hpp"

namespace velmora::staff {

ClefGlyph clef_glyph(Clef clef) {
    const int shift = clef.octave_shift;
    switch (clef.kind) {
        case 0:
            switch (shift) {
                case -2: return {U'\uE051', 4.392f, 3.524f};
                case -1: return {U'\uE052', 4.392f, 3.512f};
                case 1: return {U'\uE053', 5.28f, 2.632f};
                case 2: return {U'\uE054', 5.276f, 2.632f};
                default: return {U'\uE050', 4.392f, 2.632f};
            }
        case 1:
            switch (shift) {
                case -2: return {U'\uE063', 1.048f, 2.968f};
                case -1: return {U'\uE064', 1.048f, 2.976f};
                case 1: return {U'\uE065', 1.98f, 2.54f};
                case 2: return {U'\uE066', 1.984f, 2.54f};
                default: return {U'\uE062', 1.048f, 2.54f};
            }
        case 2:
            if (shift == 0) return {U'\uE05C', 2.024f, 2.024f};
            if (shift == -1) return {U'\uE05D', 2.024f, 2.964f};
            // Here the octave is a separate mark over the plain glyph, which is why clef_extents
            // adds a space for it.
            if (shift == 1) return {U'\uE05C', 2.024f, 2.024f, 8, OctaveMark::above};
            return {U'\uE05C', 2.024f, 2.024f, 15, shift > 0 ? OctaveMark::above : OctaveMark::below};
        case 3: return {U'\uE069', 1.0f, 1.0f};
        case 4: return {U'\uE06D', 3.056f, 2.992f};
        default: return {};
    }
}

float clef_position(Clef clef) {
    if (clef.kind > 2) return 2.0f;
    return 5.0f - static_cast<float>(std::clamp<int>(clef.line, 1, 5));
}

std::pair<float, float> clef_extents(Clef clef) {
    const ClefGlyph g = clef_glyph(clef);
    if (!g.code_point) return {0.0f, 0.0f};
    const float p = clef_position(clef);
    const float above = g.ascent + (g.mark == OctaveMark::above ? 1.0f : 0.0f) - p;
    const float below = g.descent + p + (g.mark == OctaveMark::below ? 1.0f : 0.0f) - 4.0f;
    return {std::max(above, 0.0f), std::max(below, 0.0f)};
}

std::string number_text(std::uint8_t n) { return time_signature_digits(std::to_string(n)); }

}  // namespace velmora::staff
