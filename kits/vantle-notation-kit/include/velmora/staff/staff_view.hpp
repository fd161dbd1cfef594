#pragma once

#include <cstdint>
#include <optional>

#include "velmora/gui/geometry.hpp"
#include "velmora/gui/widget_id.hpp"
#include "velmora/staff/note_menu.hpp"
#include "velmora/staff/staff_layout.hpp"
#include "velmora/staff/staff_paint.hpp"

namespace velmora::gui {
class Ui;
}  // namespace velmora::gui
namespace velmora::kit {
struct FollowState;
}  // namespace velmora::kit

// The staff view widget: engraves the written score (cached), shows it with the playback
// cursor, follows the cursor and turns pointer actions into one event per frame. Items are
// the score's view measures; notes are named by their note ids.
namespace velmora::staff {

// What the caller passes each frame; the view writes `menu_target`.
struct StaffViewInput {
    std::optional<std::uint64_t> cursor_item;  // index into the item list in use
    std::optional<std::uint64_t> menu_target;  // the note whose context menu is open
    std::uint32_t zoom_set = 0;
    float zoom = 1.0f;
    StaffInput source;  // with `occurrences` the cursor item indexes those
    std::uint8_t follow = 0;
    kit::FollowState* follow_state = nullptr;  // the caller's; no follow without one
    std::uint64_t part_index = 0;              // past the score's parts: no part
    std::uint64_t now = 0;                     // ticks
};

enum class StaffViewEventKind : std::uint8_t { NoteClicked, PitchDragged, ItemClicked, ItemDoubleClicked, Nothing };

struct StaffViewEvent {
    StaffViewEventKind kind = StaffViewEventKind::Nothing;
    std::uint64_t index = 0;  // note id for a note, item index for an item
    std::int8_t steps = 0;    // staff steps, up positive (pitch drags)

    static StaffViewEvent nothing() { return {}; }
    friend bool operator==(const StaffViewEvent&, const StaffViewEvent&) = default;
};

struct StaffView {
    // One frame of the view in the space `rect` offers, under `id`. `editable` allows pitch
    // dragging; `menu_body` shows the note context menu (empty: the menu closes at once).
    static StaffViewEvent show(gui::Ui& ui, gui::WidgetId id, StaffViewInput& input, gui::Rect rect, bool editable,
                               const NoteMenuBody& menu_body = {});

    // The item of the hit note, else the item whose region holds the point (layout space).
    static std::optional<std::uint64_t> pick_item(std::optional<std::size_t> hit, const StaffLayout& layout,
                                                  gui::Vec2 point);

    // The height the view shows of a layout: its content height, and at least down to the
    // last system's bottom, where notes below the lowest staff still lie.
    static float layout_height(const StaffLayout& layout);

    // Where the layout's (0, 0) goes in an area of `height` at `top`: centred, at most 24 px
    // down.
    static float origin_offset(float height, float layout_height);

    // The cursor of the input: its view measure and the fraction of its time elapsed at now
    // (an item of no length counts as one tick long); none when the item is not listed.
    static std::optional<StaffCursor> cursor_of(const StaffViewInput& input);
};

}  // namespace velmora::staff
