#pragma once

// The row of controls above the roll: tools, snap, time zoom, framing, panning, row
// height, the velocity legend and a hint. It edits the view directly. UI thread.

#include "velmora/gui/ui.hpp"
#include "velmora/kit/i18n/catalog.hpp"
#include "velmora/piano_roll/note_index.hpp"
#include "velmora/piano_roll/view.hpp"

#include <string>

namespace velmora::piano_roll {

struct RollToolbar {
    struct Inputs {
        gui::WidgetId roll;
        double length = 0.1;
        bool editable = true;
        const RollSelection* selection = nullptr;
        bool velocity_colours = false;
    };
    // Lays the strip out in a wrapping row; true when the user asked to frame the selection.
    static bool strip(gui::Ui& ui, PianoRollView& view, const Inputs& in);
    static bool show(gui::Ui& row, PianoRollView& view, const Inputs& in);

    // "Time: Fit" up to 1.02, one decimal below 10, none from 10, then "×"; the decimal mark
    // of the language.
    static std::string zoom_text(double zoom, kit::i18n::Language language);
    // The row height as whole pixels, "16px" (NaN shows 0).
    static std::string row_height_text(float row_height);
    // A kit divider when `width` + 10 px remain on the row's line; true when drawn.
    static bool divider_if_room(gui::Ui& row, float width);
    // Thumb width of the 64 px pan slider: 64 / zoom within 12..64.
    static float pan_thumb_width(double zoom) noexcept;
    static gui::Response pan_slider(gui::Ui& row, gui::WidgetId roll, PianoRollView& view, double zoom);
    static std::string_view hint_key(const PianoRollView& view, bool editable, const RollSelection& selection);
};

}  // namespace velmora::piano_roll
