#pragma once

// The roll's per-frame pointer routines over the GUI's responses. UI thread.

#include "velmora/gui/response.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/piano_roll/hit_test.hpp"
#include "velmora/piano_roll/roll_event.hpp"
#include "velmora/piano_roll/snap.hpp"
#include "velmora/piano_roll/view.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace velmora::piano_roll {

struct Marquee {
    Rect rect;
    bool additive = false;  // Shift was held as the drag started
};

// The anchor back on the screen with this frame's geometry, so it follows scroll and zoom,
// to the pointer (the anchor when none) clamped into `clip`.
Marquee marquee_box(const RollGeometry& g, const MarqueeAnchor& anchor, std::optional<gui::Vec2> pointer,
                    const gui::Rect& clip);

// Starts a box selection on a primary drag from empty content, keeps its anchor in content
// coordinates and returns the box while the drag runs; Escape (consumed) cancels it.
// `start_suppressed`: a note or another gesture claimed this drag.
std::optional<Marquee> marquee_drag(gui::Ui& ui, const gui::Response& response, const RollGeometry& g,
                                    bool enabled, bool start_suppressed, PianoRollView& view);

struct HoverContext {
    RollNotes notes;
    const RollSelection* selection = nullptr;
    std::optional<PixelSnap> pixel_snap;
    HitTool tool = HitTool::Select;
};

// Sets the pointer cursor for the roll; returns the note rect and zone when the pointer is
// over a note edge.
std::optional<std::pair<Rect, NoteZone>> hover_cursor(gui::Context& ctx, const gui::Response& response,
                                                      const RollGeometry& g, const PianoRollView& view,
                                                      const HoverContext& hit, bool panning, bool editing,
                                                      bool crosshair);

// The body of the note context menu, run each frame the menu is open. `split_time` is where
// the secondary click landed (the note's start when unknown); `extra` is the caller's byte.
using NoteMenuBody = std::function<void(gui::Ui&, const RollNoteView& note, const NoteMenuFacts& facts,
                                        double split_time, std::uint8_t extra)>;

// Opens the note menu on a secondary click over a note while the view is idle and shows it
// at the note while it stays open; without a body the menu closes at once. Returns whether
// the menu is open this frame.
bool note_context_menu(const RollNotes& notes, const RollSelection& selection, const NoteMenuBody& body, gui::Ui& ui,
                       const gui::Response& response, const RollGeometry& g, PianoRollView& view, std::uint8_t extra);

// What the painters draw of the gesture in progress.
struct DragPreview {
    NoteId note = 0;
    double start = 0.0;  // the pressed note's new start and end (seconds)
    double end = 0.0;
    std::int32_t pitch_delta = 0;
    NoteHandle handle = NoteHandle::Body;
    bool grouped = false;
    double time_delta = 0.0;
};

struct DrawPreview {
    double start = 0.0;
    double end = 0.0;
    std::uint8_t pitch = 0;
};

struct GestureOutput {
    std::optional<DragPreview> drag;
    std::optional<DrawPreview> draw;
    std::optional<Marquee> marquee;
    std::optional<std::pair<Rect, NoteZone>> hover_edge;
    // Pixels the pitch area is dragged along by: a positive value moves the rows down.
    float pan_dy = 0.0f;
};

struct GestureInputs {
    gui::WidgetId roll;
    RollNotes notes;
    const RollSelection* selection = nullptr;
    bool editable = true;
    const NoteMenuBody* note_menu = nullptr;  // none: the menu closes at once
    double length = 0.1;                      // seconds
    // A long touch over the grid this frame; the platform has no source for it yet.
    bool long_touch = false;
};

// Pointer and keyboard over the note grid: selection by click and box, note moves and
// resizes, drawing, adding, deleting, auditions, panning and scrolling near the edges.
struct NoteGestures {
    // Runs once per frame inside the grid, before the notes are painted.
    static GestureOutput run(gui::Ui& ui, const gui::Response& grid, const RollGeometry& g, PianoRollView& view,
                             const GestureInputs& in, std::vector<RollEvent>& events);
    // -1..1: how fast to scroll when the pointer, moved away from the press, nears an edge.
    static float edge_speed(float press, float pointer, float low, float high) noexcept;
    // Adds the note cell under `point`, auditioned at velocity 96 when asked.
    static void add_note_at(const RollGeometry& g, gui::Vec2 point, const std::optional<SnapGrid>& snap, double length,
                            bool audition, std::vector<RollEvent>& events);
    // Ends the grid's drag and forgets the pan, note drag and velocity drag group: for a
    // document swap.
    static void clear_memory(gui::Context& ctx, gui::WidgetId roll);
};

}  // namespace velmora::piano_roll
