#pragma once

// The piano-roll widget: tool strip, ruler, the scrolling pitch grid with its key column,
// and what the user did as a list of events. The caller keeps the `PianoRollView`; the
// widget never changes a document. UI thread.
//
// Byte codes of the roll's painters and stores map onto the view's types: gesture zone 0..3
// with 2 for none is `DragMode`/`NoteZone`, ruler mode 0/1 is `RulerUnits::Time`/`Beats`,
// snap 0..7 is `Snap` in table order (3 is 1/16).

#include "velmora/gui/response.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/piano_roll/geometry.hpp"
#include "velmora/piano_roll/gestures.hpp"
#include "velmora/piano_roll/note_index.hpp"
#include "velmora/piano_roll/roll_event.hpp"
#include "velmora/piano_roll/view.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::piano_roll {

struct RollOutput {
    std::vector<RollEvent> events;
    double visible_start = 0.0;
    double visible_end = 0.1;
    float key_column_width = 48.0f;
};

struct PianoRoll {
    gui::WidgetId id;
    RollNotes notes;
    double length = 0.1;
    std::optional<double> tempo_bpm;
    RollSelection selection;
    double playhead = 0.0;
    double beat_origin = 0.0;
    float min_height_px = 120.0f;
    bool editable = true;
    bool show_tools = true;
    bool show_velocity = false;
    bool velocity_colours = false;
    bool stepped_bends = false;
    bool follow_selection = false;

    PianoRoll(gui::WidgetId roll_id, RollNotes roll_notes, double roll_length)
        : id(roll_id), notes(roll_notes), length(roll_length) {}
    // The length raised to 0.1 s when it is not above 0.1 (NaN too).
    static PianoRoll create(gui::WidgetId id, RollNotes notes, double length);
    // Finite values only: tempo clamped to 20..300, the origin to [0, length].
    PianoRoll& tempo(double bpm);
    PianoRoll& origin(double t);
    // At least 80 (NaN gives 80).
    PianoRoll& min_height(float h);

    RollOutput show(gui::Ui& ui, PianoRollView& view) const;
};

// The widest of the "roll.time", "roll.beats" (and with the lane "roll.velocity") texts at
// 10 px plus 16, rounded up; at least 48.
float keyboard_column_width(gui::Context& ctx, bool show_velocity);

// The wheel over `rect`: pinch and Ctrl+wheel zoom around the pointer, a horizontal (or
// Shift+vertical) wheel scrolls time pixel for pixel. True when zoom or scroll changed.
bool handle_wheel(PianoRollView& view, gui::Ui& ui, gui::Rect rect, gui::Rect content, double length);
// Alt+vertical wheel over `rect` changes the row height within 10..30.
bool handle_row_wheel(PianoRollView& view, gui::Ui& ui, gui::Rect rect);

}  // namespace velmora::piano_roll
