/*
 * Draws the parts of a laid-out staff system with the gui painter: lines, brace, clefs and keys,
 * barlines, playhead, measure labels, chord captions, tempo marks, ties and slurs. Positions come
 * from the placements made by the layout, and sizes mostly scale with the staff space. Whatever is
 * placed by time, such as captions, tempo marks and the playhead, becomes a fraction of its
 * measure and goes through LinearCurve::sample on that measure's spacing, the same spacing the
 * notes were placed with, so they line up. The functions keep no state between calls, and y grows
 * downwards throughout.
 */
#include "velmora/staff/staff_paint.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/painter.hpp"
#include "velmora/gui/text_layout.hpp"
#include "velmora/staff/glyph_painters.hpp"
#include "velmora/staff/glyphs.hpp"
#include "velmora/staff/music_glyph.hpp"
#include "velmora/staff/spacing.hpp"
#include "velmora/vantle/text.hpp"

namespace velmora::staff {
namespace theme {
gui::Color32 fade(gui::Color32 c, float f) { return c.scaled(f); }
gui::Color32 faint_ink(const vantle::Theme& t) { return theme::fade(t.text, 0.4f); }
gui::Color32 soft_ink(const vantle::Theme& t) { return theme::fade(t.text, 0.6f); }
}  // namespace theme

namespace {

// Callers size marks that span the system by the first staff; the reference size stands in when
// there is no staff to ask.
float first_spacing(std::span<const StaffLine> staves) {
    return staves.empty() ? reference_staff_space : staves.front().spacing;
}

// Vertical extent of the staves, or the fallback when there are none.
std::pair<float, float> staff_extent(std::span<const StaffLine> staves, float top, float bottom) {
    if (staves.empty()) return {top, bottom};
    return {staves.front().top_y, staves.back().top_y + 4.0f * staves.back().spacing};
}

// Rounds half up a non-negative quotient of ticks.
std::uint64_t ticks_of(std::uint64_t divisions_from_start, std::uint32_t ticks_per_quarter, std::uint32_t divisions) {
    const std::uint64_t d = divisions <= 1 ? 1 : divisions;
    // Adding half the divisor before the integer division does the rounding: 1 division of 7 at
    // 480 ticks is 68.57, and (480 + 3) / 7 gives 69. A divisor of 0 is taken as 1.
    return (divisions_from_start * ticks_per_quarter + d / 2) / d;
}

std::uint64_t tick_length(const score::TimelineMeasure& m) {
    // An empty or reversed measure counts as one tick long, so that time_x can divide by the
    // result.
    return m.end_tick <= m.start_tick ? 1 : m.end_tick - m.start_tick;
}

float time_x(const MeasureSpacing& spacing, std::uint64_t time, std::uint64_t length) {
    // Times past the end of the measure are held at its end.
    return LinearCurve::sample(spacing, std::min(static_cast<float>(time) / static_cast<float>(length), 1.0f));
}

void paint_keys(gui::Context& ctx, gui::Painter& p, std::span<const GlyphPlacement> glyphs, float s, gui::Color32 colour) {
    for (const GlyphPlacement& g : glyphs) paint_accidental(ctx, p, g.x, g.y, g.sign, s, GlyphAlign::left, colour);
}

std::shared_ptr<const gui::Galley> layout_text(gui::Context& ctx, const std::string& text, const gui::FontId& font,
                                               gui::Color32 colour) {
    return gui::fonts(ctx).layout_no_wrap(text, font, colour);
}

// The beat-unit word's metronome note, none for other words.
std::optional<char32_t> metronome_glyph(const std::string& word) {
    static constexpr std::pair<const char*, char32_t> table[] = {
        {"breve", U'\uECA0'},  {"double-whole", U'\uECA0'}, {"whole", U'\uECA2'}, {"half", U'\uECA3'},
        {"quarter", U'\uECA5'}, {"eighth", U'\uECA7'},       {"16th", U'\uECA9'},  {"32nd", U'\uECAB'},
        {"64th", U'\uECAD'},    {"128th", U'\uECAF'},        {"256th", U'\uECB1'}, {"512th", U'\uECB3'},
        {"1024th", U'\uECB5'},
    };
    // The match is exact and case-sensitive. For a word outside the table, paint_tempo_marks
    // writes the word itself.
    for (const auto& [name, c] : table)
        if (word == name) return c;
    return std::nullopt;
}

// Shared body of ties and slurs: end offsets (dx, dy) in staff spaces, the bulge scale, and
// whether the second end takes its own direction on another staff.
void paint_pairs(gui::Painter& p, const vantle::Theme& t, const StaffLayout& layout, std::optional<StaffCursor> cursor,
                 std::span<const NotePair> pairs, NoteWindow window, float dx, float dy, float bulge, bool own_direction) {
    const float s = layout.staff_space;
    const auto& notes = layout.placements.notes;
    const gui::Color32 faded = theme::fade(t.text, 0.72f);
    // The window is half open, and one end inside is enough, so a curve is still drawn when its
    // other note is out of the window.
    const auto inside = [&](std::uint64_t i) { return i >= window.first && i < window.last; };
    for (const NotePair& pair : pairs) {
        if (!inside(pair.first) && !inside(pair.second)) continue;
        const PlacedNote& a = notes[pair.first];
        const PlacedNote& b = notes[pair.second];
        // The measure of the first note alone decides the colour, so a curve leading into the
        // cursor's measure stays faded.
        const gui::Color32 colour = cursor && a.view_measure == cursor->view_measure ? t.text : faded;
        // With the stem up the curve goes below the heads, away from the stem, and with the stem
        // down above them.
        const float da = a.stem_up ? 1.0f : -1.0f;
        const float db = own_direction && a.staff != b.staff ? (b.stem_up ? 1.0f : -1.0f) : da;
        const gui::Vec2 start{a.head_x + dx * s, a.head_y + dy * s * da};
        const gui::Vec2 end{b.head_x - dx * s, b.head_y + dy * s * db};
        // A pair broken across two systems becomes two curves. The first runs level from its note
        // to 6 short of the right end of its system, and the second starts 6 past the left end of
        // the next staff, level with its own note.
        if (a.system != b.system) {
            paint_curve(p, start, {a.system_right_x - 6.0f, start.y}, bulge, colour, da);
            paint_curve(p, {b.staff_left_x + 6.0f, end.y}, end, bulge, colour, db);
        } else {
            paint_curve(p, start, end, bulge, colour, da);
        }
    }
}

}  // namespace

// Stacks the staves downwards, each starting four staff spaces plus the gap below the one before:
// with a staff space of 10 and a gap of 60, the second is 100 lower. The count is held to 1 or 2.
StaffPositions staff_positions(const StaffLayout& layout, const StaffSystem& system) {
    StaffPositions out;
    const float s = layout.staff_space;
    out.count = std::clamp<std::size_t>(layout.staff_count, 1, 2);
    for (std::size_t k = 0; k < out.count; ++k) {
        out.staves[k] = {system.top_y + system.first_staff_offset + static_cast<float>(k) * (4.0f * s + system.staff_gap), s};
    }
    return out;
}

void paint_staff_lines(gui::Painter& p, const vantle::Theme& t, const StaffSystem& system,
                       std::span<const StaffLine> staves) {
    // The lines stop at the last measure rather than at the system's edge, so a system that is not
    // filled gets no empty staff after its music.
    const float right = system.measures.empty() ? system.right_x : system.measures.back().right_x;
    const float left = system.left_x + 44.0f;
    const gui::Stroke stroke{1.0f, theme::faint_ink(t)};
    for (const StaffLine& staff : staves) {
        for (int k = 0; k < 5; ++k) {
            const float y = staff.top_y + static_cast<float>(k) * staff.spacing;
            p.line({left, y}, {right, y}, stroke);
        }
    }
}

// Draws two mirrored curves that meet at the left in a point halfway down. Both have a level
// tangent there, which makes the tip sharp. The depth is 7 for a staff space of 8.5 and scales
// with it.
void paint_brace(gui::Painter& p, const vantle::Theme& t, const BracePlacement& b, float g) {
    const float e = g * 7.0f / 8.5f;
    const float mid = (b.top_y + b.bottom_y) / 2.0f;
    const gui::Stroke stroke{1.4f, theme::soft_ink(t)};
    p.cubic_bezier({gui::Vec2{b.x + e, b.top_y}, {b.x + e - 0.55f * e, b.top_y}, {b.x + 0.55f * e, mid}, {b.x, mid}}, false,
                   gui::Color32{}, stroke);
    p.cubic_bezier({gui::Vec2{b.x, mid}, {b.x + 0.55f * e, mid}, {b.x + e - 0.55f * e, b.bottom_y}, {b.x + e, b.bottom_y}},
                   false, gui::Color32{}, stroke);
}

void paint_clef(gui::Context& ctx, gui::Painter& p, const ClefPlacement& c, float scale, gui::Color32 colour) {
    const ClefGlyph g = clef_glyph(c.clef);
    if (!g.code_point) return;
    // The scale shrinks the glyph only. The height on the staff below uses the full line spacing,
    // so a small clef still sits on its proper line.
    const float u = scale * c.line_spacing;
    const float y = c.staff_top_y + clef_position(c.clef) * c.line_spacing;
    const gui::Rect r = draw_music_glyph(ctx, p, glyph_text(*g.code_point), c.x, y, u, GlyphAlign::left, colour);
    // The octave digits hang on the rectangle the clef was drawn in, so they are left out when
    // that rectangle is inverted or NaN.
    if (g.mark == OctaveMark::none || !(r.min.x <= r.max.x)) return;
    const float digits_y = g.mark == OctaveMark::below ? r.max.y + 0.6f * u : r.min.y - 0.6f * u;
    draw_music_glyph(ctx, p, number_text(g.octave_digits), (r.min.x + r.max.x) / 2.0f, digits_y, 0.45f * u,
                     GlyphAlign::centre, colour);
}

void paint_system_prefix(gui::Context& ctx, gui::Painter& p, const vantle::Theme& t, const SystemPrefix& prefix,
                         std::span<const StaffLine> staves) {
    for (const ClefPlacement& c : prefix.clefs) paint_clef(ctx, p, c, 1.0f, t.text);
    paint_keys(ctx, p, prefix.key_signature, first_spacing(staves), theme::fade(t.text, 0.8f));
}

void paint_measure_change(gui::Context& ctx, gui::Painter& p, const vantle::Theme& t, const MeasureChange& change,
                          std::span<const StaffLine> staves) {
    // A clef that changes inside a system is drawn at 0.78 of the size used at the start of a
    // system.
    for (const ClefPlacement& c : change.clefs) paint_clef(ctx, p, c, 0.78f, t.text);
    const gui::Color32 key = theme::fade(t.text, 0.8f);
    paint_keys(ctx, p, change.cancelling_naturals, first_spacing(staves), key);
    paint_keys(ctx, p, change.key_signature, first_spacing(staves), key);
}

// Draws the right barline of one measure. A style given in the score decides alone; style 0, which
// also stands for a measure without score content, leaves the choice to the measure's place in the
// timeline.
void paint_barline(gui::Painter& p, const vantle::Theme& t, std::size_t timeline_measures, const score::ScorePart* part,
                   const PlacedMeasure& m, std::span<const StaffLine> staves) {
    const auto [y0, y1] = staff_extent(staves, m.top_y, m.bottom_y);
    const float g = first_spacing(staves);
    const float x1 = m.right_x;
    // At a staff space of 8.5 the lines reach 2 beyond the staves and the two strokes of a double
    // line are 5 apart; both scale with the staff.
    const float o = 2.0f * g / 8.5f;
    const float d = 5.0f * g / 8.5f;
    const gui::Stroke thin{1.0f, theme::soft_ink(t)};
    const gui::Stroke heavy{2.2f, theme::fade(t.text, 0.75f)};
    const auto line = [&](float x, gui::Stroke stroke, float over) { p.line({x, y0 - over}, {x, y1 + over}, stroke); };
    const std::uint8_t style = part != nullptr && m.score_measure < part->measures.size()
                                   ? part->measures[m.score_measure].barlines.right_bar_style
                                   : 0;
    switch (style) {
        case 0: break;
        case 1: line(x1 - d, thin, o), line(x1, thin, o); return;
        // A heavy stroke is 2.2 wide and centred 1 to the left of the edge, so its right side ends
        // at about x1 + 0.1 instead of spilling over it.
        case 2: line(x1 - d, thin, o), line(x1 - 1.0f, heavy, o); return;
        case 3: line(x1 - d, heavy, o), line(x1, thin, o); return;
        case 4: line(x1 - d, heavy, o), line(x1 - 1.0f, heavy, o); return;
        case 8: return;
        default: line(x1, thin, o); return;
    }
    // The last measure of the timeline closes with a thin and a heavy line, the others with a
    // single thin one.
    if (m.view_measure + 1 == timeline_measures) {
        line(x1 - d, thin, o);
        line(x1 - 1.0f, heavy, o);
    } else {
        line(x1, thin, 2.0f);
    }
}

void paint_playhead(gui::Painter& p, const vantle::Theme& t, StaffCursor cursor, std::span<const MeasureSpacing> spacing,
                    const StaffSystem& system, std::span<const StaffLine> staves, float s) {
    const auto it = std::find_if(system.measures.begin(), system.measures.end(),
                                 [&](const PlacedMeasure& m) { return m.view_measure == cursor.view_measure; });
    // Does nothing when the cursor is in another system, so it can be called for each system in
    // turn.
    if (it == system.measures.end() || cursor.view_measure >= spacing.size()) return;
    const float x = LinearCurve::sample(spacing[cursor.view_measure], cursor.fraction);
    const auto [top, bottom] = staff_extent(staves, it->top_y, it->bottom_y);
    const gui::Vec2 from{x, top - 6.0f};
    const gui::Vec2 to{x, bottom + 6.0f + 0.5f * s};
    // The wide faint stroke goes first, so that the narrow strong one lies on top of it as a glow.
    p.line(from, to, {4.0f, theme::fade(t.accent, 0.18f)});
    p.line(from, to, {1.5f, t.accent_strong});
    const std::array<gui::Vec2, 3> tip{gui::Vec2{x - 3.5f, top - 8.5f}, gui::Vec2{x + 3.5f, top - 8.5f},
                                       gui::Vec2{x, top - 3.5f}};
    p.path(tip, true, t.accent_strong, {});
}

// Labels the leftmost visible measure and keeps that label pinned to the clip's left edge while
// the measure scrolls out. Once the view has moved past the system's start, the cursor's measure
// gets a label of its own in the accent colour, if its left edge is visible.
void paint_measure_label(gui::Context& ctx, gui::Painter& p, const vantle::Theme& t, const StaffLayout& layout,
                         const StaffSystem& system, std::optional<StaffCursor> cursor) {
    const gui::Rect clip = p.clip();
    const auto& measures = system.measures;
    const std::size_t i = StaffSystem::measure_at_x(measures, clip.min.x);
    if (i >= measures.size()) return;
    const float s = layout.staff_space;
    const gui::FontId font = gui::FontId::monospace(9.0f);
    const PlacedMeasure& m = measures[i];
    // Moves the label below the chord row when there is one, so that it does not run into the
    // captions.
    const float y = system.top_y + (layout.has_chord_row ? std::max(2.2f * s, 14.0f) : 0.0f) + 1.0f;
    const float x = std::max(clip.min.x, m.left_x) + 3.0f;
    const auto label = layout_text(ctx, layout.measures[m.view_measure].label, font, t.muted_text);
    if (cursor && clip.min.x > measures.front().left_x + 3.0f) {
        const std::uint64_t first = measures.front().view_measure;
        // The first comparison keeps the unsigned difference from wrapping. Using that difference
        // as an index requires the view measures of a system to be consecutive.
        if (cursor->view_measure >= first && cursor->view_measure - first < measures.size() &&
            cursor->view_measure != m.view_measure) {
            const PlacedMeasure& c = measures[cursor->view_measure - first];
            if (c.left_x >= clip.min.x && c.left_x <= clip.max.x) {
                const auto current = layout_text(ctx, layout.measures[c.view_measure].label, font, t.accent_strong);
                gui::paint_galley_in(p, {c.left_x + 3.0f, y}, *current, t.accent_strong);
                // The pinned label gives way when the two would touch. Pinned at 103 and 12 wide
                // it needs the space up to 119, so a cursor label at 113 leaves only itself.
                if (c.left_x + 3.0f < x + label->size().x + 4.0f) return;
            }
        }
    }
    gui::paint_galley_in(p, {x, y}, *label, t.muted_text);
}

void paint_chord_captions(gui::Context& ctx, gui::Painter& p, const StaffLayout& layout,
                          std::span<const score::ChordPlacement> chords, const PlacedMeasure& m, gui::Color32 colour) {
    // Both searches need the chords sorted by measure index; together they cut out the run that
    // belongs to this measure.
    const auto first = std::partition_point(chords.begin(), chords.end(), [&](const score::ChordPlacement& c) {
        return c.measure_index < m.score_measure;
    });
    const auto last = std::partition_point(first, chords.end(), [&](const score::ChordPlacement& c) {
        return c.measure_index == m.score_measure;
    });
    if (first == last || m.view_measure >= layout.placements.spacing.size()) return;
    const MeasureSpacing& spacing = layout.placements.spacing[m.view_measure];
    const std::uint64_t length = tick_length(layout.measures[m.view_measure]);
    const float s = layout.staff_space;
    const gui::FontId font = gui::FontId::proportional(std::max(1.8f * s, 11.0f));
    gui::Fonts& fonts = gui::fonts(ctx);
    for (auto it = first; it != last; ++it) {
        // Caption offsets are ticks from the measure start already.
        const float x = time_x(spacing, it->offset, length);
        // Each caption may run up to the next one, or to the barline for the last. Of two captions
        // at the same offset the first has no room and is skipped, so only the later one shows.
        const float limit = std::next(it) != last ? time_x(spacing, std::next(it)->offset, length) : m.right_x;
        const float room = std::max(limit - x - 3.0f, 0.0f);
        if (room < 5.0f) continue;
        const auto fitted = vantle::text::fit_with_ellipsis(fonts, it->text, font, room);
        vantle::text::paint_fitted(p, {x, m.top_y + 1.0f}, *fitted.galley, colour);
    }
}

// Writes the measure's metronome marks as beat unit, dots and number. Marks above stack downwards
// from the top and marks below stack upwards from the bottom, one row each, so that several in one
// measure do not overlap.
void paint_tempo_marks(gui::Context& ctx, gui::Painter& p, const score::ScoreMeasure& sm, const PlacedMeasure& m,
                       const score::TimelineMeasure& timeline, std::span<const MeasureSpacing> spacing,
                       std::uint32_t ticks_per_quarter, float s, gui::Color32 colour, float chord_row_height) {
    if (m.view_measure >= spacing.size()) return;
    const float q = std::max(3.1f * s, 14.0f) + 3.0f;
    const std::uint64_t length = tick_length(timeline);
    const gui::FontId text_font = gui::FontId::proportional(std::max(1.65f * s, 9.0f));
    const gui::FontId music_font{2.8f * s, music_font_family};
    int above = 0;
    int below = 0;
    for (const score::TempoDirection& mark : sm.directions) {
        if (!mark.print_object || !mark.beat_unit) continue;
        // The mark's position is in score divisions and has to become ticks first, because length
        // is in ticks.
        const std::uint64_t time = ticks_of(mark.placed_position(), ticks_per_quarter, sm.attributes.divisions);
        const float xt = time_x(spacing[m.view_measure], time, length);
        float y = 0.0f;
        if (mark.placed_below) {
            // With a staff space of 10 a row is 31 + 3 = 34 high, so the first two marks are
            // centred 17 and 51 above the bottom.
            y = m.bottom_y - (static_cast<float>(below) + 0.5f) * q;
            ++below;
        } else {
            y = (static_cast<float>(above) + 0.5f) * q + m.top_y + chord_row_height + 11.0f;
            ++above;
        }
        const auto glyph = metronome_glyph(*mark.beat_unit);
        const auto head = glyph ? layout_text(ctx, glyph_text(*glyph), music_font, colour)
                                : layout_text(ctx, *mark.beat_unit, text_font, colour);
        const auto open = layout_text(ctx, mark.parentheses ? "(" : "", text_font, colour);
        const auto rest = layout_text(ctx, "= " + mark.per_minute + (mark.parentheses ? ")" : ""), text_font, colour);
        const float e = std::max(0.54f * s, 2.5f);
        // Has to add up the same advances as the drawing below, since the clamp on x depends on
        // it. A new element needs its width in both places.
        const float width = open->size().x + head->size().x + static_cast<float>(mark.beat_unit_dots) * e + 0.4f * s +
                            rest->size().x;
        // Shifts a late mark to the left so that it ends inside the measure. The left bound is
        // applied last, so a mark wider than the measure starts at its left edge and runs over on
        // the right.
        float x = std::max(m.left_x + 2.0f, std::min(xt, m.right_x - width - 2.0f));
        if (mark.parentheses) gui::paint_galley_in(p, {x, y - open->size().y / 2.0f}, *open, colour);
        x += open->size().x;
        const float head_top = y - head->size().y / 2.0f;
        gui::paint_galley_in(p, {x, head_top}, *head, colour);
        x += head->size().x;
        for (std::uint8_t d = 0; d < mark.beat_unit_dots; ++d) {
            x += e;
            // Dots sit near the bottom of the beat unit, and the minimum radius keeps them visible
            // on a very small staff.
            p.circle_filled({x - 0.3f * e, head_top + head->size().y - 0.31f * s}, std::max(0.13f * s, 0.7f), colour);
        }
        gui::paint_galley_in(p, {x + 0.4f * s, y - rest->size().y / 2.0f}, *rest, colour);
    }
}

// A tie to a note on another staff places its second end by that note's own stem. Within one
// system the bulge still follows the first note.
void paint_ties(gui::Painter& p, const vantle::Theme& t, const StaffLayout& layout, std::optional<StaffCursor> cursor,
                NoteWindow window) {
    paint_pairs(p, t, layout, cursor, layout.placements.ties, window, 0.9f, 0.55f, layout.staff_space, true);
}

// Slurs take the side of the first note at both ends, even across staves. They start nearer to the
// head's centre sideways and further from it vertically than ties, and bulge 0.55 as much.
void paint_slurs(gui::Painter& p, const vantle::Theme& t, const StaffLayout& layout, std::optional<StaffCursor> cursor,
                 NoteWindow window) {
    paint_pairs(p, t, layout, cursor, layout.placements.slurs, window, 0.7f, 0.7f, 0.55f * layout.staff_space, false);
}

}  // namespace velmora::staff
