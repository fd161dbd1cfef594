/*
 * Holds the piano roll's state between frames in the gui context's memory and reads the wheel
 * input it reacts to. Records sit under ids derived from the roll, its grid, its velocity lane or
 * a popup, so a load, store and end for one record must be given the same widget id.
 * follow_selection builds on this by comparing the selected note with the one remembered from the
 * previous call and moving the view only when they differ.
 */
#include "velmora/piano_roll/roll_state.hpp"

#include "velmora/gui/context.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmora::piano_roll {

namespace roll_ids {
// The parent id differs between these helpers: some hang from the roll, background_pan from the
// grid and drag_group from the velocity lane. Passing another parent yields a different slot.
gui::WidgetId pitch_viewport(gui::WidgetId roll) { return roll.with("pitch-viewport"); }
gui::WidgetId follow_selection(gui::WidgetId roll) { return roll.with("follow-selection"); }
gui::WidgetId background_pan(gui::WidgetId grid) { return grid.with("bg_pan"); }
gui::WidgetId drag_group(gui::WidgetId velocity_lane) { return velocity_lane.with("drag-group"); }
gui::WidgetId note_grid(gui::WidgetId roll) { return roll.with("note-grid"); }
gui::WidgetId velocity_stems(gui::WidgetId roll) { return roll.with("velocity-stems"); }
}  // namespace roll_ids

std::optional<PitchViewport> load_pitch_viewport(const gui::Context& ctx, gui::WidgetId roll) {
    return ctx.memory().get<PitchViewport>(roll_ids::pitch_viewport(roll));
}

void store_pitch_viewport(gui::Context& ctx, gui::WidgetId roll, const PitchViewport& viewport) {
    ctx.memory().insert(roll_ids::pitch_viewport(roll), viewport);
}

std::optional<FollowedNote> swap_followed(gui::Context& ctx, gui::WidgetId roll, const FollowedNote& now) {
    std::optional<FollowedNote> before;
    ctx.memory().with<std::optional<FollowedNote>>(roll_ids::follow_selection(roll),
                                                   [&](std::optional<FollowedNote>& slot) {
                                                       // Reads the old note and writes the new one in a
                                                       // single visit to the slot.
                                                       before = std::exchange(slot, now);
                                                   });
    return before;
}

FollowStep follow_selection(gui::Context& ctx, gui::WidgetId roll, const RollNotes& notes,
                            const RollSelection& selection, PianoRollView& view, double length,
                            const PitchViewport& viewport) {
    // Stays at its defaults when no single note is selected or the note can't be found, so losing
    // the selection also registers as a change.
    FollowedNote now;
    std::optional<RollNoteView> note;
    if (const std::optional<NoteId> id = selection.single_selected()) {
        note = find_with_pending(notes, *id);
        if (note) now = FollowedNote{true, note->id, note->pitch, note->start};
    }
    // Swapped before the early return, so the slot is up to date even when nothing has to move.
    const std::optional<FollowedNote> before = swap_followed(ctx, roll, now);
    FollowStep step;
    step.changed = !before || !(*before == now);
    if (!step.changed || !note) return step;
    follow_time(view, length, note->start);
    // Pitch 127 is the top row. With rows 16 high, pitch 60 starts at 67 * 16 = 1072.
    const float top = static_cast<float>(127 - note->pitch) * viewport.row_height;
    // A row that is already wholly in view leaves centre_pitch unset, so the roll doesn't jump
    // vertically. With scroll 1000 and height 80, the row above ends at 1088, past 1080, and is
    // centred.
    if (top < viewport.scroll || top + viewport.row_height > viewport.scroll + viewport.height) {
        step.centre_pitch = static_cast<float>(note->pitch);
    }
    return step;
}

std::optional<PanAnchor> load_pan_anchor(const gui::Context& ctx, gui::WidgetId grid) {
    return ctx.memory().get<PanAnchor>(roll_ids::background_pan(grid));
}
void store_pan_anchor(gui::Context& ctx, gui::WidgetId grid, const PanAnchor& anchor) {
    ctx.memory().insert(roll_ids::background_pan(grid), anchor);
}
void end_pan(gui::Context& ctx, gui::WidgetId grid) { ctx.memory().remove<PanAnchor>(roll_ids::background_pan(grid)); }

std::optional<NoteGestureRecord> load_gesture(const gui::Context& ctx, gui::WidgetId grid) {
    // Keyed by the grid's own id, unlike the pan anchor, which has a derived one.
    return ctx.memory().get<NoteGestureRecord>(grid);
}
void store_gesture(gui::Context& ctx, gui::WidgetId grid, const NoteGestureRecord& record) {
    ctx.memory().insert(grid, record);
}
void end_gesture(gui::Context& ctx, gui::WidgetId grid) { ctx.memory().remove<NoteGestureRecord>(grid); }

// Drops both records a grid can hold; edits already made to notes are not touched here.
void cancel_grid(gui::Context& ctx, gui::WidgetId grid) {
    end_pan(ctx, grid);
    end_gesture(ctx, grid);
}

std::optional<double> load_menu_time(const gui::Context& ctx, gui::WidgetId popup) {
    return ctx.memory().get<double>(popup);
}
void store_menu_time(gui::Context& ctx, gui::WidgetId popup, double time) { ctx.memory().insert(popup, time); }
void forget_menu_time(gui::Context& ctx, gui::WidgetId popup) { ctx.memory().remove<double>(popup); }

std::optional<GroupDragSnapshot> load_group_drag(const gui::Context& ctx, gui::WidgetId lane) {
    return ctx.memory().get<GroupDragSnapshot>(roll_ids::drag_group(lane));
}
// Taken by value and moved into memory, so a caller can hand over a large snapshot without a copy.
void store_group_drag(gui::Context& ctx, gui::WidgetId lane, GroupDragSnapshot snapshot) {
    ctx.memory().insert(roll_ids::drag_group(lane), std::move(snapshot));
}
void end_group_drag(gui::Context& ctx, gui::WidgetId lane) {
    ctx.memory().remove<GroupDragSnapshot>(roll_ids::drag_group(lane));
}

bool alt_held(const gui::Context& ctx) { return ctx.input().modifiers().alt; }

// Caps a frame at 50 ms, so a stall of 0.3 s advances time-based motion by 0.05 s only.
float frame_time(const gui::Context& ctx) { return std::min(ctx.dt(), 0.05f); }

WheelRead read_wheel(const gui::Context& ctx) {
    return {ctx.input().wheel_delta(), ctx.input().zoom_delta(), ctx.input().modifiers()};
}

// Movement of 0.1 or less, or NaN, counts as vertical.
WheelAxes axis_used(float horizontal_used) noexcept {
    return std::fabs(horizontal_used) > 0.1f ? WheelAxes::Horizontal : WheelAxes::Vertical;
}

void consume_wheel(gui::Context& ctx, WheelAxes axes) {
    // Each axis is taken unless the other one alone was used, so a value that is neither
    // Horizontal nor Vertical takes both.
    ctx.input().consume_wheel_axes(axes != WheelAxes::Vertical, axes != WheelAxes::Horizontal);
}

}  // namespace velmora::piano_roll
