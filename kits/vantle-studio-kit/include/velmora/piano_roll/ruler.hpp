#pragma once

// The band above the roll: a units switch over the key column and the time ruler over the
// grid, with ticks, labels, the hover cue and the playhead marker. A click or drag on the
// time ruler seeks. UI thread.

#include "velmora/gui/color.hpp"
#include "velmora/gui/geometry.hpp"
#include "velmora/gui/widget_id.hpp"
#include "velmora/kit/i18n/catalog.hpp"
#include "velmora/piano_roll/snap.hpp"
#include "velmora/piano_roll/view.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::gui {
class Fonts;
class Painter;
class Ui;
}  // namespace velmora::gui
namespace velmora::vantle {
struct Theme;
}

namespace velmora::piano_roll {

struct RulerColors {
    gui::Color32 units_fill;
    gui::Color32 ruler_fill;
    gui::Color32 unused;  // kept for the caller's palette order
    gui::Color32 hover_accent;
    gui::Color32 text;
    gui::Color32 lines;
    gui::Color32 playhead;

    static RulerColors from_theme(const vantle::Theme& theme) noexcept;
};

struct RulerBand {
    gui::Rect units;  // above the key column
    gui::Rect time;   // above the grid
    double view_start = 0.0;
    double span = 1.0;
    double beat_origin = 0.0;
};

// "10.5 s"-style labels need this many decimals for a lattice step (0 means m:ss).
int time_decimals(double step) noexcept;
// A time tick's label: d decimals with the language's decimal mark in "{value} s", or m:ss.
std::string time_label(double t, int decimals, kit::i18n::Language language);
// A beat tick's label, the beat at the origin counting 1: k/6 fractions under triplet snap,
// else up to five decimals with trailing zeros trimmed.
std::string beat_label(double t, double beat_origin, double tempo_bpm, Snap snap, kit::i18n::Language language);

// Left-to-right label placement: centred on the tick, kept `inset` px inside the ruler, and
// dropped when it would start less than 8 px after the previous label.
class LabelRow {
public:
    LabelRow(float left, float right, float inset = 4.0f) noexcept : left_(left + inset), right_(right - inset) {}
    // The label's left edge, or none when it is dropped.
    std::optional<float> place(float x, float width) noexcept;

private:
    float left_;
    float right_;
    std::optional<float> previous_right_;
};

// What one frame paints; `hover_x` while the time ruler is hovered.
struct RulerPaint {
    const RulerColors& colors;
    const RulerBand& band;
    double playhead = 0.0;
    std::optional<float> hover_x;
    bool units_hot = false;
    kit::i18n::Language language = kit::i18n::Language::English;
};

void paint_ruler(gui::Painter& painter, gui::Fonts* fonts, const RulerPaint& what, const PianoRollView& view);

struct Ruler {
    // Child ids "ruler-units" and "time-ruler" come from `id`. A units click flips the
    // view's ruler units before this frame's ticks are laid out. Returns the seek time.
    static std::optional<double> show(gui::Ui& ui, gui::WidgetId id, const RulerColors& colors,
                                      const RulerBand& band, double playhead, PianoRollView& view);
};

}  // namespace velmora::piano_roll
