#pragma once

// The velocity lane under the note grid: one stem per visible note, clicks that select,
// drags that change one note's velocity or a selected group's, and a fold toggle. UI thread.

#include "velmora/gui/ui.hpp"
#include "velmora/piano_roll/hit_test.hpp"
#include "velmora/piano_roll/roll_event.hpp"
#include "velmora/piano_roll/view.hpp"

#include <cstddef>
#include <optional>
#include <vector>

namespace velmora::piano_roll {

struct VelocityLaneInputs {
    gui::WidgetId roll;
    RollNotes notes;
    const RollSelection* selection = nullptr;
    float key_width = 48.0f;
    bool editable = true;
    bool velocity_colours = false;
    VisibleRange range;  // the roll's shared time window
    double playhead = 0.0;
    double beat_origin = 0.0;
};

// What the last lane painted, for tests and benchmarks.
struct LaneStats {
    bool dense = false;
    std::size_t stem_quads = 0;  // heads and stems over both batches
};

struct VelocityLane {
    // Allocates the lane (at least 120 px wide) and paints it; pushes what the user did.
    static LaneStats show(gui::Ui& ui, const VelocityLaneInputs& in, PianoRollView& view, float lane_height,
                          std::vector<RollEvent>& events);
    // The plot: the lane's content rect less 6 px at top and bottom.
    static Rect plot_rect(const RollGeometry& lane) noexcept;
    // The stem under a point, nearest head first.
    static std::optional<StemHit> hit_stem(const RollNotes& notes, const RollSelection& selection,
                                           const RollGeometry& lane, float x, float y);
};

}  // namespace velmora::piano_roll
