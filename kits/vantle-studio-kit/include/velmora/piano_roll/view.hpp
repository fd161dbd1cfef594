#pragma once

// The roll view state the caller keeps across frames, and the view maths over it.

#include "velmora/piano_roll/geometry.hpp"
#include "velmora/piano_roll/note_index.hpp"
#include "velmora/piano_roll/snap.hpp"

#include <cstdint>
#include <optional>

namespace velmora::piano_roll {

enum class RulerUnits : std::uint8_t { Time, Beats };
enum class Tool : std::uint8_t { Select, Draw };
enum class NoteHandle : std::uint8_t { StartEdge, EndEdge, Body };

struct DrawAnchor {
    double start = 0.0;
    std::uint8_t pitch = 0;
};

// Kept in content coordinates so it stays with the notes while the view scrolls or zooms.
struct MarqueeAnchor {
    double time = 0.0;
    float rows = 0.0f;  // from the content top
    bool additive = false;
};

struct StemHit;

enum class VelocityDragMode : std::uint8_t { Single, Group };

struct VelocityDrag {
    NoteId note = 0;
    float press_y = 0.0f;
    std::uint8_t low = 1;       // lowest velocity of the dragged notes
    std::uint8_t high = 127;    // highest
    std::uint8_t velocity = 1;  // the pressed note's, read as 1..127
    VelocityDragMode mode = VelocityDragMode::Single;

    // Group when the hit note belongs to a multi-note selection: low and high then span the
    // selected notes the source holds.
    static VelocityDrag begin(const RollSelection& selection, const RollNotes& notes, const StemHit& hit,
                              float press_y);
    // round((press_y - y) × 126 / plot height) clamped so no dragged note leaves 1..127;
    // 0 when no delta fits or the height is not a positive normal number.
    std::int16_t delta(float y, float plot_height) const noexcept;
};

struct NotePress {
    NoteId note = 0;
    float press_x = 0.0f;
    float press_y = 0.0f;
    NoteHandle handle = NoteHandle::Body;
    double start = 0.0;
    double end = 0.0;
    std::uint8_t pitch = 0;
};

// Zoom, scroll and row height are clamped where they are read.
struct PianoRollView {
    std::optional<NoteId> note_menu_target;
    std::optional<DrawAnchor> draw_anchor;
    std::optional<MarqueeAnchor> marquee_anchor;
    std::optional<VelocityDrag> velocity_drag;
    std::optional<NotePress> note_press;
    double tempo = 120.0;  // BPM
    float zoom = 1.0f;     // 1..65536
    float scroll = 0.0f;   // 0..1
    float row_height = 16.0f;
    bool lane_collapsed = false;
    RulerUnits ruler_units = RulerUnits::Time;
    Tool tool = Tool::Select;
    bool viewport_ready = false;
    Snap snap = Snap::Sixteenth;
};

struct VisibleRange {
    double start = 0.0;
    double span = 0.1;
    double length = 0.1;
};

bool is_interacting(const PianoRollView& view) noexcept;
VisibleRange visible_range(const PianoRollView& view, double length) noexcept;
// Brings a time outside [start, start + span) to 15 % of the span from the left edge.
void follow_time(PianoRollView& view, double length, double time) noexcept;

// Zooms to `zoom` (clamped to 1..65536, and never to a span under 0.1 s) keeping the time
// under `anchor` (a fraction of the view's width) in place.
void set_zoom_around(PianoRollView& view, double length, double zoom, double anchor) noexcept;
// The zoom the view shows: length / span, at most length / 0.1.
double effective_zoom(const PianoRollView& view, double length) noexcept;

// Zooms and scrolls onto the selected notes and fits the rows (never enlarging them);
// returns the centre pitch, or none with the view unchanged.
std::optional<float> frame_selection(const RollNotes& notes, const RollSelection& selection, PianoRollView& view,
                                     double length, float available_height);

// The geometry of a band of the roll (grid or lane) over `whole`: the key column on the
// left, the content from its right edge to 4 px before the band's right edge (at least
// 40 px wide), pitches 0..127.
RollGeometry band_geometry(const Rect& whole, float key_width, const VisibleRange& range, double beat_origin,
                           float row_height) noexcept;

TickLattice grid_lattice(const RollGeometry& g, const PianoRollView& view) noexcept;

}  // namespace velmora::piano_roll
