/*
 * Paints the part of a laid-out staff that crosses the painter's clip rectangle, system by system
 * and then measure by measure. The placements sit in flat lists ordered by measure or by system,
 * and `keyed_range` cuts the needed stretch out of them by binary search. The order of the calls
 * is the layering: the cursor wash goes down before the staff lines, and the playhead after the
 * notes. Repeat barlines, ties and slurs follow once the systems are done; ties and slurs use the
 * range of measures gathered on the way.
 */
#include <algorithm>
#include <cstddef>
#include <vector>

#include "velmora/gui/context.hpp"
#include "velmora/gui/painter.hpp"
#include "velmora/staff/glyph_painters.hpp"
#include "velmora/staff/glyphs.hpp"
#include "velmora/staff/music_glyph.hpp"
#include "velmora/staff/staff_paint.hpp"

namespace velmora::staff {
namespace {

// The entries of a list produced measure by measure whose key lies in [lo, hi).
template <class T, class Key>
std::span<const T> keyed_range(const std::vector<T>& list, std::uint64_t lo, std::uint64_t hi, Key key) {
    // Both searches need the list in ascending key order; in an unsorted list the range would be
    // arbitrary. Passing `v, v + 1` selects a single key, and a key without entries gives an empty
    // range whose data pointer still lies inside the list.
    const auto first = std::partition_point(list.begin(), list.end(), [&](const T& x) { return key(x) < lo; });
    const auto last = std::partition_point(first, list.end(), [&](const T& x) { return key(x) < hi; });
    return {first, last};
}

constexpr auto by_measure = [](const auto& x) { return x.view_measure; };
constexpr auto by_system = [](const auto& x) { return x.system; };

void paint_time_signatures(gui::Context& ctx, gui::Painter& p, const vantle::Theme& t, const StaffLayout& layout,
                           std::uint64_t system, std::span<const StaffLine> staves) {
    const float s = layout.staff_space;
    for (const TimeSignaturePlacement& ts : keyed_range(layout.placements.time_signatures, system, system + 1, by_system)) {
        for (const StaffLine& staff : staves) {
            // A staff is four spaces high, so one and three spaces below its top line are the
            // middles of its upper and lower halves.
            draw_music_glyph(ctx, p, number_text(ts.beats), ts.centre_x, staff.top_y + s, s, GlyphAlign::centre, t.text);
            draw_music_glyph(ctx, p, number_text(ts.beat_type), ts.centre_x, staff.top_y + 3.0f * s, s, GlyphAlign::centre,
                             t.text);
        }
    }
}

// The cursor measure's wash behind its staves (its own height without staves).
void paint_cursor_wash(gui::Painter& p, const vantle::Theme& t, const PlacedMeasure& m, std::span<const StaffLine> staves,
                       float s) {
    float top = m.top_y;
    float bottom = m.bottom_y;
    if (!staves.empty()) {
        top = staves.front().top_y - 0.6f * s;
        // Four spacings lead from the top line to the bottom line; the wash reaches 0.6 space
        // beyond both. With a spacing and `s` of 10 and one staff at y 100, it runs from 94 to
        // 146.
        bottom = staves.back().top_y + 4.0f * staves.back().spacing + 0.6f * s;
    }
    p.rect_filled({{m.left_x, top}, {m.right_x, bottom}}, gui::CornerRadii::same(3), theme::fade(t.accent_wash, 0.24f));
}

void paint_menu_ring(gui::Painter& p, const vantle::Theme& t, const PlacedNote& n, float s) {
    p.circle({n.head_x, n.head_y}, 0.95f * s, theme::fade(t.accent, 0.22f), {1.4f, t.accent_strong});
}

// Whether item i of a list of `count` is covered by a twin (flags not made for the list: none).
bool covered(const std::vector<bool>& flags, std::size_t count, std::size_t i) {
    // The size check also keeps the index in range. `i` counts in the whole list, not in the
    // stretch of one measure.
    return flags.size() == count && flags[i];
}

}  // namespace

void paint_notes(gui::Context& ctx, gui::Painter& p, const StaffPaintInput& in, const StaffLayout& layout,
                 std::optional<StaffCursor> cursor) {
    if (in.theme == nullptr) return;
    const vantle::Theme& t = *in.theme;
    const gui::Rect clip = p.clip();
    const float s = layout.staff_space;
    const StaffPlacements& pl = layout.placements;
    const score::ScorePart* part = layout.part ? &*layout.part : nullptr;
    const std::span<const score::ChordPlacement> chords =
        in.input != nullptr ? in.input->chords : std::span<const score::ChordPlacement>{};
    // Proportional to the staff but at least 14 high: 22 for a staff space of 10, and 14 instead
    // of 11 for a staff space of 5.
    const float chord_row = layout.has_chord_row ? std::max(2.2f * s, 14.0f) : 0.0f;
    const gui::Color32 dim = theme::fade(t.text, 0.88f);
    const auto& systems = layout.systems;
    // Systems run from top to bottom, so those ending above the clip are skipped by binary search
    // and the loop below stops at the first one that starts under it.
    const auto first_system = std::partition_point(systems.begin(), systems.end(),
                                                   [&](const StaffSystem& sys) { return sys.bottom_y < clip.min.y; });
    // The view measures of the systems that get painted, as a half-open range. Both ends grow with
    // the loop and are used for the ties and slurs after it.
    std::optional<std::uint64_t> first_note_measure;
    std::uint64_t end_note_measure = 0;
    for (auto it = first_system; it != systems.end() && it->top_y <= clip.max.y; ++it) {
        const StaffSystem& system = *it;
        if (system.right_x < clip.min.x || system.left_x > clip.max.x) continue;
        // Counted from the first system of the layout, not the first visible one, because braces,
        // prefixes, endings and time signatures are keyed by that number.
        const auto index = static_cast<std::uint64_t>(it - systems.begin());
        const StaffPositions staves = staff_positions(layout, system);
        const auto lines = staves.list();
        const std::uint64_t m0 = system.measures.empty() ? 0 : system.measures.front().view_measure;
        const std::uint64_t m1 = system.measures.empty() ? 0 : system.measures.back().view_measure + 1;
        if (!first_note_measure) first_note_measure = m0;
        end_note_measure = std::max(end_note_measure, m1);

        // The first comparison must come before the subtraction, which is unsigned and would wrap
        // for a cursor in an earlier system. The difference then serves as index, which relies on
        // a system's measures being numbered consecutively.
        if (cursor && cursor->view_measure >= m0 && cursor->view_measure - m0 < system.measures.size()) {
            paint_cursor_wash(p, t, system.measures[cursor->view_measure - m0], lines, s);
        }
        paint_staff_lines(p, t, system, lines);
        for (const TupletPlacement& tp : keyed_range(pl.tuplets, m0, m1, by_measure)) paint_tuplet(ctx, p, tp, s, t.text);
        const auto brace = keyed_range(pl.braces, index, index + 1, by_system);
        if (!brace.empty()) paint_brace(p, t, brace.front(), lines.empty() ? reference_staff_space : lines.front().spacing);
        const auto prefix = keyed_range(pl.system_prefixes, index, index + 1, by_system);
        if (!prefix.empty()) paint_system_prefix(ctx, p, t, prefix.front(), lines);
        for (const EndingPlacement& e : keyed_range(pl.endings, index, index + 1, by_system)) paint_ending(ctx, p, e, s, t.text);
        paint_time_signatures(ctx, p, t, layout, index, lines);
        paint_measure_label(ctx, p, t, layout, system, cursor);

        const auto& ms = system.measures;
        // The same search as for the systems, now from left to right: the first measure that ends
        // inside the clip, then the first one that starts beyond its right edge.
        const auto visible_first = std::partition_point(ms.begin(), ms.end(), [&](const PlacedMeasure& m) { return m.right_x < clip.min.x; });
        const auto visible_last = std::partition_point(visible_first, ms.end(), [&](const PlacedMeasure& m) { return m.left_x <= clip.max.x; });
        for (auto m = visible_first; m != visible_last; ++m) {
            // A placed measure may have no counterpart in the part. Its captions and tempo marks
            // are then left out, while barline, changes and notes are still painted.
            const bool has_measure = part != nullptr && m->score_measure < part->measures.size();
            if (has_measure) {
                paint_chord_captions(ctx, p, layout, chords, *m, t.accent_strong);
                paint_tempo_marks(ctx, p, part->measures[m->score_measure], *m, layout.measures[m->view_measure],
                                  pl.spacing, layout.ticks_per_quarter, s, t.text, chord_row);
            }
            paint_barline(p, t, layout.measures.size(), part, *m, lines);
            const std::uint64_t v = m->view_measure;
            for (const MeasureChange& c : keyed_range(pl.measure_changes, v, v + 1, by_measure)) paint_measure_change(ctx, p, t, c, lines);
            const gui::Color32 ink = cursor && cursor->view_measure == v ? t.text : dim;
            const auto notes = keyed_range(pl.notes, v, v + 1, by_measure);
            // The covered flags are parallel to the full note list, so the offset of this
            // measure's stretch must be added to `i`. The rests below do the same with their own
            // list.
            const auto note_base = static_cast<std::size_t>(notes.data() - pl.notes.data());
            for (std::size_t i = 0; i < notes.size(); ++i) {
                const PlacedNote& n = notes[i];
                // Tested before the covered flags, so the note whose menu is open is highlighted
                // even when a twin covers it.
                if (in.menu_target && *in.menu_target == n.note_id) {
                    paint_menu_ring(p, t, n, s);
                    paint_note(ctx, p, n, s, t.accent_strong);
                } else if (!covered(pl.covered_notes, pl.notes.size(), note_base + i)) {
                    paint_note(ctx, p, n, s, ink);
                }
            }
            for (const BeamPlacement& b : keyed_range(pl.beams, v, v + 1, by_measure)) paint_beam(p, b, s, ink);
            const auto rests = keyed_range(pl.rests, v, v + 1, by_measure);
            const auto rest_base = static_cast<std::size_t>(rests.data() - pl.rests.data());
            for (std::size_t i = 0; i < rests.size(); ++i) {
                if (!covered(pl.covered_rests, pl.rests.size(), rest_base + i)) paint_rest(ctx, p, rests[i], s, ink);
            }
        }
        if (cursor) paint_playhead(p, t, *cursor, pl.spacing, system, lines, s);
    }
    // Repeat barlines of the systems in view (the list runs top to bottom).
    const auto bar_first = std::partition_point(pl.barlines.begin(), pl.barlines.end(),
                                                [&](const BarlinePlacement& b) { return b.bottom_y < clip.min.y; });
    for (auto b = bar_first; b != pl.barlines.end() && b->top_y <= clip.max.y; ++b) paint_repeat_barline(p, *b, s, t.text);
    // No system was painted, so there is no measure range to take ties and slurs from.
    if (!first_note_measure) return;
    // Pairs starting in the measure before the view may end inside it.
    const std::uint64_t from = *first_note_measure == 0 ? 0 : *first_note_measure - 1;
    // With measure 5 as the first in view, the notes are taken from measure 4 on. Measure 0 has no
    // predecessor, and subtracting from it would wrap.
    const auto notes = keyed_range(pl.notes, from, end_note_measure, by_measure);
    const auto lo = static_cast<std::uint64_t>(notes.data() - pl.notes.data());
    // Ties and slurs refer to notes by their index in the full list, so the measure range is
    // turned into a range of such indices.
    const std::uint64_t hi = lo + notes.size();
    paint_ties(p, t, layout, cursor, {lo, hi});
    paint_slurs(p, t, layout, cursor, {lo, hi});
}

}  // namespace velmora::staff
