#pragma once

// The roll's values kept in the GUI's per-id memory between frames of one widget or one
// gesture, and the small per-frame reads of the GUI's input. A value stored as one type
// reads as none under another; ids come from the widget's id and a fixed string. UI thread.

#include "velmora/gui/geometry.hpp"
#include "velmora/gui/input.hpp"
#include "velmora/gui/widget_id.hpp"
#include "velmora/piano_roll/geometry.hpp"
#include "velmora/piano_roll/hit_test.hpp"
#include "velmora/piano_roll/view.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace velmora::gui {
class Context;
}

namespace velmora::piano_roll {

struct FollowedNote {
    bool present = false;
    NoteId id = 0;
    std::uint8_t pitch = 0;
    double start = 0.0;
    friend bool operator==(const FollowedNote&, const FollowedNote&) = default;
};

struct PanAnchor {
    float scroll = 0.0f;   // scroll fraction as the pan began
    float press_x = 0.0f;  // pointer x as the pan began
    float last_y = 0.0f;   // pointer y of the previous frame
    friend bool operator==(const PanAnchor&, const PanAnchor&) = default;
};

// The note under the press when a note drag began, and the drag's pointer data.
struct NoteGestureRecord {
    NoteId note = 0;
    NoteZone zone = NoteZone::Body;
    double start = 0.0;
    double end = 0.0;
    std::uint8_t pitch = 0;
    gui::Vec2 press;
    bool confirmed = false;
    double start_at_press = 0.0;  // visible start of the roll at the press (seconds)
    float row_at_press = 0.0f;    // (press y - content top) / row height
    // The selected ids when the note belongs to a multi-note selection, else none.
    std::shared_ptr<const std::vector<NoteId>> group;
    friend bool operator==(const NoteGestureRecord&, const NoteGestureRecord&) = default;
};

// The notes a velocity drag of a selected group moves; shared by every holder of the drag.
struct GroupDragRecord {
    std::vector<NoteId> ids;
    VelocityDrag drag;
};
using GroupDragSnapshot = std::optional<std::shared_ptr<const GroupDragRecord>>;

namespace roll_ids {
gui::WidgetId pitch_viewport(gui::WidgetId roll);
gui::WidgetId follow_selection(gui::WidgetId roll);
gui::WidgetId background_pan(gui::WidgetId grid);
gui::WidgetId drag_group(gui::WidgetId velocity_lane);
gui::WidgetId note_grid(gui::WidgetId roll);
// The velocity lane's stems area; its drag group lives under it.
gui::WidgetId velocity_stems(gui::WidgetId roll);
}  // namespace roll_ids

std::optional<PitchViewport> load_pitch_viewport(const gui::Context& ctx, gui::WidgetId roll);
void store_pitch_viewport(gui::Context& ctx, gui::WidgetId roll, const PitchViewport& viewport);

// Stores `now` and returns what was stored before.
std::optional<FollowedNote> swap_followed(gui::Context& ctx, gui::WidgetId roll, const FollowedNote& now);

// What following the selection asks of the roll this frame.
struct FollowStep {
    bool changed = false;                // another note (or nothing stored before)
    std::optional<float> centre_pitch;   // the note's row is not fully inside the viewport
};

// Only a single selected note is followed; none or several store an absent value. A changed
// note brings its start into view; an unchanged one leaves the view alone so the user can
// scroll away from it.
FollowStep follow_selection(gui::Context& ctx, gui::WidgetId roll, const RollNotes& notes,
                            const RollSelection& selection, PianoRollView& view, double length,
                            const PitchViewport& viewport);

std::optional<PanAnchor> load_pan_anchor(const gui::Context& ctx, gui::WidgetId grid);
void store_pan_anchor(gui::Context& ctx, gui::WidgetId grid, const PanAnchor& anchor);
void end_pan(gui::Context& ctx, gui::WidgetId grid);

std::optional<NoteGestureRecord> load_gesture(const gui::Context& ctx, gui::WidgetId grid);
void store_gesture(gui::Context& ctx, gui::WidgetId grid, const NoteGestureRecord& record);
void end_gesture(gui::Context& ctx, gui::WidgetId grid);
// The grid's cancel: the pan anchor and the note gesture go together.
void cancel_grid(gui::Context& ctx, gui::WidgetId grid);

std::optional<double> load_menu_time(const gui::Context& ctx, gui::WidgetId popup);
void store_menu_time(gui::Context& ctx, gui::WidgetId popup, double time);
void forget_menu_time(gui::Context& ctx, gui::WidgetId popup);

// None when no velocity drag runs; an absent snapshot when the note is not in a group.
std::optional<GroupDragSnapshot> load_group_drag(const gui::Context& ctx, gui::WidgetId lane);
void store_group_drag(gui::Context& ctx, gui::WidgetId lane, GroupDragSnapshot snapshot);
void end_group_drag(gui::Context& ctx, gui::WidgetId lane);

// Per-frame reads.
bool alt_held(const gui::Context& ctx);
// Seconds since the last frame, at most 0.05 so a stall does not jump an animation.
float frame_time(const gui::Context& ctx);

struct WheelRead {
    gui::Vec2 delta;  // points
    float zoom = 1.0f;
    gui::Modifiers modifiers;
};
WheelRead read_wheel(const gui::Context& ctx);

enum class WheelAxes : std::uint8_t { Both, Horizontal, Vertical };
// The horizontal axis when the roll used more than 0.1 of it, else the vertical one.
WheelAxes axis_used(float horizontal_used) noexcept;
void consume_wheel(gui::Context& ctx, WheelAxes axes);

}  // namespace velmora::piano_roll
