#pragma once

// The roll's per-frame geometry and the pure functions over it. Logical pixels are 32-bit
// floats, times 64-bit seconds; every comparison with NaN fails.

#include "velmora/gui/geometry.hpp"
#include "velmora/piano_roll/note_index.hpp"
#include "velmora/piano_roll/snap.hpp"

#include <cstdint>
#include <optional>
#include <utility>

namespace velmora::piano_roll {

// The roll's rectangles are the GUI's: edges inclusive, `min` the top left.
using gui::Rect;

struct RollGeometry {
    Rect key_column;
    Rect content;  // all 128 rows; most of it may lie outside the clip
    double view_start = 0.0;
    double span = 0.1;
    double length = 0.1;
    double beat_origin = 0.0;
    float row_height = 16.0f;
    std::uint8_t lowest = 0;
    std::uint8_t highest = 127;

    double time_at(float x) const noexcept;  // pointer time, clamped into the view
};

// Given when notes are painted on whole physical pixels.
struct PixelSnap {
    double time = 0.0;                // seconds at the grid's left edge
    double pixels_per_second = 0.0;   // physical
    float pixels_per_logical = 1.0f;  // physical px per logical px
};

// Whole physical columns [c0, c1) of a note under a pixel snap.
struct PixelColumns {
    std::int64_t first = 0;
    std::int64_t end = 0;
};
PixelColumns pixel_columns(const PixelSnap& snap, double start, double end) noexcept;
// A note narrower than 3 physical px takes the column path of the hit and marquee tests.
bool is_thin(const PixelSnap& snap, double start, double end) noexcept;

// Never narrower than 3 px; rows keep a 1 px gap.
Rect note_rect(const RollGeometry& g, std::uint8_t pitch, double start, double end) noexcept;
std::pair<std::uint8_t, std::uint8_t> pitch_range_in_rect(const RollGeometry& g, const Rect& rect) noexcept;
// The rect's times widened by 4.5 px and its rows widened by 1.5 px on every side.
RollWindow window_for_rect(const RollGeometry& g, const Rect& rect) noexcept;
bool marquee_hits_note(const RollNoteView& note, const RollGeometry& g, const std::optional<PixelSnap>& snap,
                       const Rect& marquee) noexcept;

// Equally spaced grid or ruler times; ticks before the origin are skipped.
struct TickLattice {
    double step = 1.0;
    double origin = 0.0;
    std::int64_t first = 0;
    std::int64_t last = -1;
    bool done = false;

    // Beats by the 58 px rule, time by the 74 px rule.
    static TickLattice make(bool beats, const RollGeometry& g, double tempo_bpm, Snap snap) noexcept;
    std::optional<double> next() noexcept;
};

// Time under a screen x: offset + x × scale.
struct TimeAxis {
    double offset = 0.0;
    double scale = 1.0;

    double map(float x) const noexcept { return offset + static_cast<double>(x) * scale; }
};

// The vertical pitch viewport, kept across frames.
struct PitchViewport {
    static constexpr std::uint8_t never_stored = 2;

    float scroll = 0.0f;  // px from the top
    float height = 0.0f;
    float row_height = 16.0f;
    std::uint8_t has_notes = 0;

    // Offset that centres the requested pitch, the notes when the viewport is not yet placed
    // for this document (`initialised` clear: a document change clears it), or keeps the
    // centre pitch when the viewport or the rows change size; none when nothing changed.
    static std::optional<float> scroll_for(const PitchViewport& now, const std::optional<PitchViewport>& stored,
                                           bool initialised, const RollNotes& notes,
                                           std::optional<float> centre_pitch);
};

}  // namespace velmora::piano_roll
