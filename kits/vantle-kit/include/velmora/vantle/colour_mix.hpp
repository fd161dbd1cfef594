#pragma once

#include <cstdint>

#include "velmora/gui/color.hpp"

// Every rounding here is to nearest with halves away from zero on 32-bit floats, and every
// clamp to 0..255 comes after the rounding.
namespace velmora::vantle::theme {

using gui::Color32;

// `a` moved toward `b` by t (clamped to 0..1), on the stored premultiplied bytes; a
// mixed alpha of 0 gives the transparent colour, a partial one is converted as
// unmultiplied components.
Color32 mix(Color32 a, Color32 b, float t);
// The same on red, green and blue only, t as given, the result opaque.
Color32 mix_opaque(Color32 a, Color32 b, float t);
// `a` moved toward the gray level (code − 1) mod 256 on red, green and blue: code 0 toward
// white, code 1 toward black; alpha kept.
Color32 mix_toward_gray(Color32 a, std::uint8_t code, float t);
// Premultiplied "over": `lower` scaled by 255 − upper alpha, then `upper` added.
Color32 over(Color32 upper, Color32 lower);
// Every channel, alpha included, × f + 0.5, truncated and clamped.
Color32 scale_bytes(Color32 c, float f);
// The colour's red, green and blue (unmultiplied) at alpha `a`.
Color32 with_alpha(Color32 c, std::uint8_t a);

}  // namespace velmora::vantle::theme
