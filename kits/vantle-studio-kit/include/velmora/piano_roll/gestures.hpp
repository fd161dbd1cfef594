#pragma once

// The roll's per-frame pointer routines over the GUI's responses. UI thread.

#include "velmora/gui/response.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/piano_roll/hit_test.hpp"
#include "velmora/piano_roll/view.hpp"

#include <cstdint>
#include <functional>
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

// The body of the note context menu, run each frame the menu is open. `split_time` is where
// the secondary click landed (the note's start when unknown); `extra` is the caller's byte.
using NoteMenuBody = std::function<void(gui::Ui&, const RollNoteView& note, const NoteMenuFacts& facts,
                                        double split_time, std::uint8_t extra)>;

// Opens the note menu on a secondary click over a note while the view is idle and shows it
// at the note while it stays open; without a body the menu closes at once. Returns whether
// the menu is open this frame.
bool note_context_menu(const RollNotes& notes, const RollSelection& selection, const NoteMenuBody& body, gui::Ui& ui,
                       const gui::Response& response, const RollGeometry& g, PianoRollView& view, std::uint8_t extra);

}  // namespace velmora::piano_roll
