#pragma once

#include <cstdint>
#include <string>

#include "velmora/gui/color.hpp"
#include "velmora/gui/geometry.hpp"

namespace velmora::gui {
class Context;
class Painter;
}  // namespace velmora::gui

// Music-font glyph runs drawn in the font family "score-music".
namespace velmora::staff {

enum class GlyphAlign : std::uint8_t { left = 0, centre = 1, right = 2 };

// Paints a run of music-font characters at 4 × `unit` (normally the staff space) with the
// anchor (left edge, centre or right edge) on x and the first glyph's baseline on y. Returns
// the painted rect; the empty rect (+inf, +inf)-(-inf, -inf) when nothing lays out.
gui::Rect draw_music_glyph(gui::Context& ctx, gui::Painter& painter, std::string text, float x, float y, float unit,
                           GlyphAlign align, gui::Color32 colour);

}  // namespace velmora::staff
