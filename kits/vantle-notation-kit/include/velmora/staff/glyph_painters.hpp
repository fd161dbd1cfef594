#pragma once

#include <cstdint>
#include <string>

#include "velmora/gui/color.hpp"
#include "velmora/gui/geometry.hpp"
#include "velmora/staff/music_glyph.hpp"
#include "velmora/staff/staff_layout.hpp"

namespace velmora::gui {
class Context;
class Painter;
}  // namespace velmora::gui

// Painters of single placements of the staff layout, in layout coordinates. `s` is the staff
// space in pixels; constants are for the reference space of 8.5 pixels and scale with it.
namespace velmora::staff {

// UTF-8 of one music-font code point (U+E000..U+FFFF).
std::string glyph_text(char32_t code_point);

// SMuFL code points chosen by the painters.
char32_t accidental_code_point(int alteration);
char32_t flag_code_point(std::uint8_t flags, bool stem_up);  // flags 1..4
char32_t rest_code_point(std::uint8_t value);

// Ledger lines, head, stem, flag, dots and accidental of one note.
void paint_note(gui::Context& ctx, gui::Painter& p, const PlacedNote& note, float s, gui::Color32 colour);
void paint_rest(gui::Context& ctx, gui::Painter& p, const PlacedRest& rest, float s, gui::Color32 colour);
// `count` augmentation dots starting at x.
void paint_dots(gui::Context& ctx, gui::Painter& p, std::uint8_t count, float x, float y, float s, gui::Color32 colour);
void paint_accidental(gui::Context& ctx, gui::Painter& p, float x, float y, int alteration, float s, GlyphAlign align,
                      gui::Color32 colour);
void paint_beam(gui::Painter& p, const BeamPlacement& beam, float s, gui::Color32 colour);
void paint_tuplet(gui::Context& ctx, gui::Painter& p, const TupletPlacement& tuplet, float s, gui::Color32 colour);
void paint_ending(gui::Context& ctx, gui::Painter& p, const EndingPlacement& ending, float s, gui::Color32 colour);
void paint_repeat_barline(gui::Painter& p, const BarlinePlacement& barline, float s, gui::Color32 colour);
void paint_repeat_dots(gui::Painter& p, float x, float top_y, float bottom_y, float s, gui::Color32 colour);
// A tie or slur: a quadratic curve through 13 points bowing by 1.1 × bulge towards
// `direction` (+1 down the screen); nothing when the ends are under 1 pixel apart
// horizontally or the curve is outside the clip.
void paint_curve(gui::Painter& p, gui::Vec2 from, gui::Vec2 to, float bulge, gui::Color32 colour, float direction);

}  // namespace velmora::staff
