#pragma once

// The roll's per-frame pointer routines over the GUI's responses. UI thread.

#include "velmora/gui/response.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/piano_roll/hit_test.hpp"
#include "velmora/piano_roll/view.hpp"

#include <optional>
#include <utility>

namespace velmora::piano_roll {

struct Marquee {
    Rect rect;
    bool additive = false;  // Shift was held as the drag started
};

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

}  // namespace velmora::piano_roll
