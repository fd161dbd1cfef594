/*
 * Paints the marks of an engraved staff from coordinates that the layout has already settled,
 * adding just the small offsets that belong to a mark's own shape. Sizes follow the staff space
 * `s`, directly or through its ratio `f` to the reference staff space for dimensions given in
 * pixels. Symbols go through one glyph helper whose returned rectangle lets notes and rests put
 * dots and accidentals beside what was drawn. Beams, brackets, barlines and curves are plain
 * painter shapes, and no state is kept between calls. Screen y grows downwards throughout.
 */
#include "velmora/staff/glyph_painters.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "velmora/base/utf8.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/painter.hpp"
#include "velmora/gui/text_layout.hpp"

namespace velmora::staff {
namespace {

gui::Rect glyph(gui::Context& ctx, gui::Painter& p, char32_t c, float x, float y, float s, GlyphAlign align,
                gui::Color32 colour) {
    return draw_music_glyph(ctx, p, glyph_text(c), x, y, s, align, colour);
}

// Text in the proportional family centred on (x, y).
void centred_text(gui::Context& ctx, gui::Painter& p, const std::string& text, gui::Vec2 at, float size,
                  gui::Color32 colour) {
    const auto galley = gui::fonts(ctx).layout_no_wrap(text, gui::FontId::proportional(size), colour);
    gui::paint_galley_in(p, at - galley->size() * 0.5f, *galley, colour);
}

}  // namespace

// Music symbols live in the Basic Multilingual Plane's private use area: three bytes each.
std::string glyph_text(char32_t c) {
    std::string text;
    base::utf8::append(text, c);
    return text;
}

// Alterations beyond two semitones share the double glyphs: -3 draws a double flat and 3 a double
// sharp.
char32_t accidental_code_point(int a) {
    return a <= -2 ? U'\uE264' : a == -1 ? U'\uE260' : a == 0 ? U'\uE261' : a == 1 ? U'\uE262' : U'\uE263';
}

// The glyphs come in pairs, stem up and then stem down, so two flags on a downward stem give
// 0xE240 + 2 + 1 = 0xE243.
char32_t flag_code_point(std::uint8_t flags, bool stem_up) {
    const int n = std::clamp<int>(flags, 1, 4);
    return static_cast<char32_t>(0xE240 + 2 * (n - 1) + (stem_up ? 0 : 1));
}

// The value is the power of two of the note's denominator, so 2 gives 0xE4E5, a quarter rest.
// Values above 6 fall back to the whole rest.
char32_t rest_code_point(std::uint8_t value) {
    return value == 0 || value > 6 ? U'\uE4E3' : static_cast<char32_t>(0xE4E3 + value);
}

// The head is drawn before dots and accidentals because its rectangle fixes where they start.
void paint_note(gui::Context& ctx, gui::Painter& p, const PlacedNote& n, float s, gui::Color32 colour) {
    const int step = n.staff_step;
    const int size = std::abs(step);
    // Ledger lines run from the head towards the staff: down for notes above it, up below.
    const float towards = step > 0 ? 1.0f : -1.0f;
    // Steps are half staff spaces from the middle line, so the first ledger line is at 6. Step 7
    // draws one line half a space towards the staff; step 8 draws that line a full space away and
    // another through the head.
    for (int k = 6; k <= size; k += 2) {
        const float y = n.head_y + towards * static_cast<float>(size - k) * s / 2.0f;
        p.line({n.head_x - s, y}, {n.head_x + s, y}, {1.0f, colour});
    }
    const HeadStyle& h = n.head_style;
    // Hollow without a stem is a whole note, hollow with one a half note, and the rest are filled.
    const char32_t head = h.hollow && !h.stem ? U'\uE0A2' : h.hollow ? U'\uE0A3' : U'\uE0A4';
    const gui::Rect r = glyph(ctx, p, head, n.head_x, n.head_y, s, GlyphAlign::centre, colour);
    if (h.stem) {
        // An upward stem starts slightly above the head's centre and a downward one slightly
        // below. A displaced head touches the stem with its other side, which flips the sign.
        const float sign = (n.stem_up != 0) == (n.displaced != 0) ? 1.0f : -1.0f;
        p.line({n.stem_x, n.head_y + 0.168f * s * sign}, {n.stem_x, n.stem_end_y}, {0.12f * s, colour});
    }
    // Beamed notes get their strokes from paint_beam instead. The 0.06 offset is half the stem's
    // width, which lines the flag up with the stem's left edge.
    if (!n.beamed && h.flags >= 1 && h.flags <= 4) {
        glyph(ctx, p, flag_code_point(h.flags, n.stem_up != 0), n.stem_x - 0.06f * s, n.stem_end_y, s, GlyphAlign::left,
              colour);
    }
    // An empty rect (nothing laid out) falls back to the head position.
    const bool laid_out = r.min.x <= r.max.x;
    const float right = laid_out ? r.max.x : n.head_x;
    const float left = laid_out ? r.min.x : n.head_x;
    if (h.dots > 0) {
        // Even steps lie on a line, so the dots move up half a space to stay clear of it.
        const float y = (step % 2 != 0) ? n.head_y : n.head_y - s / 2.0f;
        paint_dots(ctx, p, h.dots, right, y, s, colour);
    }
    if (n.accidental_shown) {
        // Columns count outwards from the head: column 0 ends 0.23 spaces to its left and column 1
        // ends 2.08 spaces to its left.
        const float x = left - (static_cast<float>(n.accidental_column) * 1.85f + 0.23f) * s;
        paint_accidental(ctx, p, x, n.head_y, n.accidental, s, GlyphAlign::right, colour);
    }
}

void paint_rest(gui::Context& ctx, gui::Painter& p, const PlacedRest& rest, float s, gui::Color32 colour) {
    // This must be the same test as in rest_code_point, because the whole rest glyph hangs from
    // the line one space higher and needs the shift that the others do not.
    const bool whole = rest.value == 0 || rest.value > 6;
    const gui::Rect r = glyph(ctx, p, rest_code_point(rest.value), rest.x, whole ? rest.y - s : rest.y, s,
                              GlyphAlign::centre, colour);
    if (rest.dots > 0) paint_dots(ctx, p, rest.dots, r.min.x <= r.max.x ? r.max.x : rest.x, rest.y - s / 2.0f, s, colour);
}

void paint_dots(gui::Context& ctx, gui::Painter& p, std::uint8_t count, float x, float y, float s, gui::Color32 colour) {
    for (std::uint8_t i = 0; i < count; ++i) {
        // Counted from the mark's right edge, the first dot starts at 0.28 spaces and the second
        // at 0.83.
        glyph(ctx, p, U'\uE1E7', x + (0.55f * static_cast<float>(i) + 0.28f) * s, y, s, GlyphAlign::left, colour);
    }
}

void paint_accidental(gui::Context& ctx, gui::Painter& p, float x, float y, int alteration, float s, GlyphAlign align,
                      gui::Color32 colour) {
    glyph(ctx, p, accidental_code_point(alteration), x, y, s, align, colour);
}

void paint_beam(gui::Painter& p, const BeamPlacement& b, float s, gui::Color32 colour) {
    const float f = s / reference_staff_space;
    // The first beam lies on the stem ends and further levels stack towards the heads, which is
    // downwards for upward stems.
    const float away = b.stem_up ? 1.0f : -1.0f;
    const int levels = std::max<int>(b.levels, 1);
    for (int i = 0; i < levels; ++i) {
        const float dy = static_cast<float>(i) * 6.0f * f * away;
        // Half the beam's thickness: 4.4 thick at a pitch of 6 leaves a gap of 1.6 between levels,
        // all scaled by `f`.
        const float h = 2.2f * f;
        const std::array<gui::Vec2, 4> corners{gui::Vec2{b.start_x, b.start_y + dy - h}, gui::Vec2{b.end_x, b.end_y + dy - h},
                                               gui::Vec2{b.end_x, b.end_y + dy + h},
                                               gui::Vec2{b.start_x, b.start_y + dy + h}};
        p.path(corners, true, colour, {});
    }
}

void paint_tuplet(gui::Context& ctx, gui::Painter& p, const TupletPlacement& t, float s, gui::Color32 colour) {
    const float f = s / reference_staff_space;
    // Points from the bracket towards the notes, so the hooks turn that way and the number shifts
    // slightly the other way.
    const float c = t.below ? -1.0f : 1.0f;
    if (t.bracket) {
        const gui::Stroke stroke{1.0f, colour};
        p.line({t.left_x, t.y}, {t.right_x, t.y}, stroke);
        if (!t.open_left) p.line({t.left_x, t.y}, {t.left_x, t.y + 4.0f * f * c}, stroke);
        if (!t.open_right) p.line({t.right_x, t.y}, {t.right_x, t.y + 4.0f * f * c}, stroke);
    }
    if (!t.number.empty()) centred_text(ctx, p, t.number, {(t.left_x + t.right_x) / 2.0f, t.y - f * c}, 10.5f * f, colour);
}

void paint_ending(gui::Context& ctx, gui::Painter& p, const EndingPlacement& e, float s, gui::Color32 colour) {
    const gui::Stroke stroke{1.2f, colour};
    p.line({e.left_x, e.y}, {e.right_x, e.y}, stroke);
    if (!e.open_left) p.line({e.left_x, e.y}, {e.left_x, e.y + 0.9f * s}, stroke);
    if (!e.open_right) p.line({e.right_x, e.y}, {e.right_x, e.y + 0.9f * s}, stroke);
    if (!e.text.empty()) {
        const float f = s / reference_staff_space;
        const auto galley = gui::fonts(ctx).layout_no_wrap(e.text, gui::FontId::proportional(10.5f * f), colour);
        // Left-aligned, its middle on the anchor line.
        gui::paint_galley_in(p, {e.left_x + 0.6f * s, e.y - 0.15f * s - galley->size().y * 0.5f}, *galley, colour);
    }
}

void paint_repeat_barline(gui::Painter& p, const BarlinePlacement& b, float s, gui::Color32 colour) {
    const float f = s / reference_staff_space;
    const gui::Stroke thick{3.0f * f, colour};
    const gui::Stroke thin{f, colour};
    const auto line = [&](float x, gui::Stroke stroke) { p.line({x, b.top_y}, {x, b.bottom_y}, stroke); };
    const float x = b.x;
    // The thick line is 3 units wide and centred 1.5 units in, so its outer edge falls exactly on
    // `x`. Kind 1 mirrors this to the left.
    if (b.kind == 0) {
        line(x + 1.5f * f, thick);
        line(x + 6.0f * f, thin);
        paint_repeat_dots(p, x + 6.0f * f + 0.55f * s, b.top_y, b.bottom_y, s, colour);
    } else if (b.kind == 1) {
        line(x - 1.5f * f, thick);
        line(x - 6.0f * f, thin);
        paint_repeat_dots(p, x - 6.0f * f - 0.55f * s, b.top_y, b.bottom_y, s, colour);
    } else {
        line(x - 7.0f * f, thin);
        line(x - 3.0f * f, thick);
        line(x + 7.0f * f, thick);
        paint_repeat_dots(p, x - 7.0f * f - 0.55f * s, b.top_y, b.bottom_y, s, colour);
        paint_repeat_dots(p, x + 7.0f * f + 0.55f * s, b.top_y, b.bottom_y, s, colour);
    }
}

void paint_repeat_dots(gui::Painter& p, float x, float top_y, float bottom_y, float s, gui::Color32 colour) {
    // Between the outer lines of a single five-line staff, the dots land in the two spaces beside
    // the middle line.
    const float mid = (top_y + bottom_y) / 2.0f;
    p.circle_filled({x, mid - s / 2.0f}, 0.18f * s, colour);
    p.circle_filled({x, mid + s / 2.0f}, 0.18f * s, colour);
}

void paint_curve(gui::Painter& p, gui::Vec2 from, gui::Vec2 to, float bulge, gui::Color32 colour, float direction) {
    // Written as a negation so that a NaN end point is rejected along with curves narrower than a
    // pixel.
    if (!(std::abs(to.x - from.x) >= 1.0f)) return;
    // A quadratic curve rises half as far as its control point: a bulge of 20 puts the control 22
    // pixels off the chord's midpoint and the curve 11.
    const gui::Vec2 control{(from.x + to.x) / 2.0f, (from.y + to.y) / 2.0f + direction * 1.1f * bulge};
    // The curve stays within the hull of its three defining points, so their bounding box is
    // enough to cull it without computing the samples.
    const gui::Rect box{{std::min({from.x, to.x, control.x}), std::min({from.y, to.y, control.y})},
                        {std::max({from.x, to.x, control.x}), std::max({from.y, to.y, control.y})}};
    const gui::Rect clip = p.clip();
    if (box.max.x < clip.min.x || box.min.x > clip.max.x || box.max.y < clip.min.y || box.min.y > clip.max.y) return;
    std::array<gui::Vec2, 13> points;
    for (int k = 0; k <= 12; ++k) {
        const float t = static_cast<float>(k) / 12.0f;
        const float u = 1.0f - t;
        points[static_cast<std::size_t>(k)] = from * (u * u) + control * (2.0f * u * t) + to * (t * t);
    }
    const bool transparent = colour.r == 0 && colour.g == 0 && colour.b == 0 && colour.a == 0;
    p.path(points, false, gui::Color32{}, {transparent ? 0.0f : 1.2f, colour});
}

}  // namespace velmora::staff
