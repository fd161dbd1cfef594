#pragma once

// The roll's painters: grid, key column, notes (one rect each, or whole physical pixel
// cells when the window is crowded) and the overlays of the gesture in progress. UI thread;
// all in logical pixels, clipped to the content rect.

#include "velmora/gui/color.hpp"
#include "velmora/gui/painter.hpp"
#include "velmora/piano_roll/geometry.hpp"
#include "velmora/piano_roll/note_index.hpp"
#include "velmora/piano_roll/view.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace velmora::gui {
class Fonts;
}
namespace velmora::vantle {
struct Theme;
}

namespace velmora::piano_roll {

// Where the roll paints: the painter, the fonts labels are laid out in (none: no labels)
// and physical pixels per logical pixel.
struct RollCanvas {
    gui::Painter& painter;
    gui::Fonts* fonts = nullptr;
    float pixels_per_point = 1.0f;
};

// c with its premultiplied channels taken as linear light, scaled by f.
gui::Color32 fade(gui::Color32 c, float f) noexcept;
// Each stored byte a × (1 − t) + b × t + 0.5, truncated and clamped.
gui::Color32 blend(gui::Color32 a, gui::Color32 b, float t) noexcept;

// Velocity ramp over four stops per theme; 34 and below the first stop, 124 and up the last.
gui::Color32 note_palette(std::uint8_t velocity, bool dark) noexcept;

// "C", "C♯", … with the octave pitch / 12 − 1: 0 reads C-1, 60 C4, 127 G9.
struct PitchName {
    char text[8] = {};
    std::uint8_t size = 0;
    std::string_view view() const noexcept { return {text, size}; }
};
PitchName pitch_name(std::uint8_t pitch) noexcept;

// Given when more than 3 notes fall on each physical column of the visible window.
std::optional<PixelSnap> pixel_snap_for(const RollNotes& notes, const RollGeometry& g, gui::Rect clip,
                                        float pixels_per_point);

enum class GridLine : std::uint8_t { Step, Beat, Bar };
// The grid's vertical lines in the visible window: snap steps between the beats when they
// are at least 5 px apart, then beats (every fourth a bar); otherwise the ruler's lattice
// as steps.
void for_each_grid_line(const RollGeometry& g, const PianoRollView& view,
                        const std::function<void(double, GridLine)>& visit);
// Their times, in that order: the velocity lane draws its lines at the same places.
std::vector<double> beat_grid_lines(const RollGeometry& g, const PianoRollView& view);

void paint_grid(const RollCanvas& canvas, const vantle::Theme& theme, const RollGeometry& g,
                std::optional<std::uint8_t> hovered_pitch, const PianoRollView& view, std::optional<double> cue);

struct NotePaint {
    RollNoteView note;        // segments and id
    double start = 0.0;       // seconds, already moved by a running drag
    double end = 0.0;
    double time_shift = 0.0;  // seconds the drag moved the note by (its bend curve follows)
    std::uint8_t pitch = 0;   // already moved
    std::uint8_t velocity = 0;
    bool stepped_bends = false;
    bool selected = false;
    bool playing = false;
    bool grips_shown = false;
    bool dragging = false;
    bool velocity_colours = false;
};

void paint_note(const RollCanvas& canvas, const vantle::Theme& theme, const RollGeometry& g, const NotePaint& note);

enum class DragMode : std::uint8_t { Move = 0, Resize = 1, None = 2 };
enum class NoteEdge : std::uint8_t { Start = 0, End = 1 };

struct NotePreview {
    NoteId note = 0;
    double start = 0.0;
    double end = 0.0;
    double time_shift = 0.0;
    std::uint8_t pitch = 0;
};

struct EdgeIndicator {
    Rect rect;
    NoteEdge edge = NoteEdge::Start;
};

struct MarqueeOverlay {
    Rect rect;
    bool additive = false;
};

struct GhostNote {
    double start = 0.0;
    double end = 0.0;
    std::uint8_t pitch = 0;
};

// The grid's gesture state for one frame.
struct GridOverlay {
    DragMode drag_mode = DragMode::None;
    NoteEdge resize_edge = NoteEdge::Start;
    std::int32_t pitch_delta = 0;  // semitones
    double time_delta = 0.0;       // seconds
    std::optional<NotePreview> preview;
    std::optional<EdgeIndicator> edge_indicator;
    std::optional<MarqueeOverlay> marquee;
    std::optional<GhostNote> ghost;
};

struct NoteLayerInputs {
    RollNotes notes;
    RollSelection selection;
    double playhead = 0.0;  // seconds
    bool grips_shown = false;
    bool stepped_bends = false;
    bool velocity_colours = false;
};

// The note layer's buffers, kept by the caller across frames: the pixel cells of the
// crowded path and the mesh buffers. Once warm a frame allocates nothing, provided the
// mesh is handed back with `reclaim` after the frame's shapes are drawn.
class NoteLayerScratch {
public:
    // Takes the mesh buffers back out of `list` (the list the last layer painted into)
    // before the list is cleared.
    void reclaim(gui::ShapeList& list);

    // (state << 8) | velocity per physical column of the last crowded frame, one row per
    // pitch; state 0 is empty.
    std::span<const std::uint16_t> row(std::uint8_t pitch) const noexcept;
    std::size_t row_length() const noexcept { return row_length_; }
    // Quads of the last mesh (fill and top edge count one each).
    std::size_t last_quads() const noexcept { return last_quads_; }

private:
    friend void paint_note_layer(const RollCanvas&, const NoteLayerInputs&, const vantle::Theme&, const RollGeometry&,
                                 const std::optional<PixelSnap>&, const GridOverlay&, NoteLayerScratch&);
    std::vector<std::uint16_t> cells_;
    std::array<bool, 128> used_{};
    std::size_t row_length_ = 0;
    std::size_t last_quads_ = 0;
    gui::MeshShape mesh_;
    const gui::ShapeList* mesh_list_ = nullptr;
    std::size_t mesh_index_ = 0;
};

void paint_note_layer(const RollCanvas& canvas, const NoteLayerInputs& inputs, const vantle::Theme& theme,
                      const RollGeometry& g, const std::optional<PixelSnap>& snap, const GridOverlay& overlay,
                      NoteLayerScratch& scratch);

void paint_key_column(const RollCanvas& canvas, const vantle::Theme& theme, const RollGeometry& g,
                      std::optional<std::uint8_t> hovered_pitch, const RollNotes& notes, double playhead);

// The bend curve of a note from its segments, each one point: bytes 0..7 the time in
// seconds (64-bit float, the note's original place), bytes 8..11 the value in semitones
// (32-bit float), little-endian. Times are moved by `time_shift`. True when a line was drawn.
bool paint_bend(const RollCanvas& canvas, const RollGeometry& g, const Rect& note_rect,
                std::span<const RollSegment> segments, double time_shift, bool stepped, gui::Color32 colour);
RollSegment bend_segment(double time, float semitones) noexcept;

}  // namespace velmora::piano_roll
