#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "velmora/gui/color.hpp"
#include "velmora/staff/staff_layout.hpp"
#include "velmora/vantle/theme.hpp"

namespace velmora::gui {
class Context;
class Painter;
}  // namespace velmora::gui

// Painting of the engraved staff view: chrome, barlines, playhead, labels, captions, tempo
// marks, ties and slurs, and the walk over the visible systems. Layout coordinates; the
// painter's clip rect is in the same coordinates.
namespace velmora::staff {

// One staff of a system: its top line and the distance between its lines.
struct StaffLine {
    float top_y = 0.0f;
    float spacing = 0.0f;
};

// The staves of one system, top first.
struct StaffPositions {
    std::array<StaffLine, 2> staves{};
    std::size_t count = 0;
    std::span<const StaffLine> list() const { return {staves.data(), count}; }
};

StaffPositions staff_positions(const StaffLayout& layout, const StaffSystem& system);

// The playback position: a view measure and the fraction of its time span.
struct StaffCursor {
    std::uint64_t view_measure = 0;
    float fraction = 0.0f;
};

// What the painters read besides the layout.
struct StaffPaintInput {
    const vantle::Theme* theme = nullptr;
    const StaffInput* input = nullptr;  // chord captions; may be null
    std::optional<std::uint64_t> menu_target;  // the note id to ring
};

// Colour fades. A fade scales the four stored premultiplied bytes; the renderer converts
// once for blending.
namespace theme {
gui::Color32 fade(gui::Color32 c, float f);
gui::Color32 faint_ink(const vantle::Theme& t);  // staff lines
gui::Color32 soft_ink(const vantle::Theme& t);   // brace, thin barlines
}  // namespace theme

void paint_staff_lines(gui::Painter& p, const vantle::Theme& t, const StaffSystem& system,
                       std::span<const StaffLine> staves);
void paint_brace(gui::Painter& p, const vantle::Theme& t, const BracePlacement& brace, float spacing);
void paint_clef(gui::Context& ctx, gui::Painter& p, const ClefPlacement& clef, float scale, gui::Color32 colour);
void paint_system_prefix(gui::Context& ctx, gui::Painter& p, const vantle::Theme& t, const SystemPrefix& prefix,
                         std::span<const StaffLine> staves);
void paint_measure_change(gui::Context& ctx, gui::Painter& p, const vantle::Theme& t, const MeasureChange& change,
                          std::span<const StaffLine> staves);
void paint_barline(gui::Painter& p, const vantle::Theme& t, std::size_t timeline_measures, const score::ScorePart* part,
                   const PlacedMeasure& measure, std::span<const StaffLine> staves);
void paint_playhead(gui::Painter& p, const vantle::Theme& t, StaffCursor cursor, std::span<const MeasureSpacing> spacing,
                    const StaffSystem& system, std::span<const StaffLine> staves, float s);
void paint_measure_label(gui::Context& ctx, gui::Painter& p, const vantle::Theme& t, const StaffLayout& layout,
                         const StaffSystem& system, std::optional<StaffCursor> cursor);
void paint_chord_captions(gui::Context& ctx, gui::Painter& p, const StaffLayout& layout,
                          std::span<const score::ChordPlacement> chords, const PlacedMeasure& measure, gui::Color32 colour);
void paint_tempo_marks(gui::Context& ctx, gui::Painter& p, const score::ScoreMeasure& score_measure,
                       const PlacedMeasure& measure, const score::TimelineMeasure& timeline,
                       std::span<const MeasureSpacing> spacing, std::uint32_t ticks_per_quarter, float s,
                       gui::Color32 colour, float chord_row_height);
// Notes by index in [first, last): the pairs with an end among them are painted.
struct NoteWindow {
    std::uint64_t first = 0;
    std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
};
void paint_ties(gui::Painter& p, const vantle::Theme& t, const StaffLayout& layout, std::optional<StaffCursor> cursor,
                NoteWindow window = {});
void paint_slurs(gui::Painter& p, const vantle::Theme& t, const StaffLayout& layout, std::optional<StaffCursor> cursor,
                 NoteWindow window = {});

// Everything of the layout that meets the painter's clip, in paint order: per system the
// cursor measure's wash, staff lines, tuplets, brace, clefs and key, endings, time signatures,
// labels, then per visible measure captions, tempo marks, barline, changes, notes (the menu
// target ringed), beams and rests, then the playhead; repeat barlines, ties and slurs last.
// The cursor measure's notes, beams and rests are in full ink, the others slightly dimmed.
void paint_notes(gui::Context& ctx, gui::Painter& p, const StaffPaintInput& in, const StaffLayout& layout,
                 std::optional<StaffCursor> cursor);

}  // namespace velmora::staff
