/*
 * Draws a run of text in the music font with its anchor on a given point and returns the rectangle
 * it covers, or an empty one when the text yields no glyphs.
 */
#include "velmora/staff/music_glyph.hpp"

#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/painter.hpp"
#include "velmora/staff/glyphs.hpp"

namespace velmora::staff {

gui::Rect draw_music_glyph(gui::Context& ctx, gui::Painter& painter, std::string text, float x, float y, float unit,
                           GlyphAlign align, gui::Color32 colour) {
    const gui::FontId font{4.0f * unit, music_font_family};
    const auto galley = gui::fonts(ctx).layout_no_wrap(text, font, colour);
    const auto rows = galley->rows();
    if (rows.empty() || rows.front().glyph_count == 0) return gui::Rect::nothing();
    const gui::Rect r = galley->rect();
    // The horizontal anchor comes from the laid-out box: for a box from 0 to 12, centre alignment
    // puts its 6 on x.
    const float ax = align == GlyphAlign::left ? r.min.x : align == GlyphAlign::centre ? (r.min.x + r.max.x) / 2.0f : r.max.x;
    // The vertical anchor is the first glyph's own position, not the top of the box. Reading it is
    // valid because of the return above.
    const float by = galley->glyphs()[rows.front().first_glyph].pos.y;
    const gui::Vec2 at{x - ax, y - by};
    if (!galley->is_empty()) painter.text(at, galley->paint_glyphs(gui::GalleyColours{colour, colour, false}));
    return {r.min + at, r.max + at};
}

}  // namespace velmora::staff
