#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "velmora/gui/geometry.hpp"
#include "velmora/staff/staff_layout.hpp"

namespace velmora::gui {
class Context;
struct Response;
}  // namespace velmora::gui

// The note context menu of the staff view.
namespace velmora::staff {

// The note a context menu is open for.
struct NoteMenuTarget {
    std::uint64_t resolved = 0;  // 1 when the occurrence position is known
    std::uint64_t occurrence = 0;
    std::uint64_t part_index = 0;
    std::uint64_t note_id = 0;
    friend bool operator==(const NoteMenuTarget&, const NoteMenuTarget&) = default;
};

inline constexpr const char* note_menu_memory_key = "note-menu-target";

// What a secondary click is hit-tested against.
struct NoteHitContext {
    gui::Vec2 origin;  // where the layout's (0, 0) is on screen
    const StaffInput* input = nullptr;
    std::uint64_t part_index = 0;
    bool cursor_present = false;
    std::uint64_t cursor_measure = 0;  // view measure index of the playback cursor
};

// Shows the context menu (the response's popup) for the note.
using NoteMenuBody = std::function<void(gui::Context&, const gui::Response&, const NoteMenuTarget&)>;

// A secondary click on a note head opens the response's popup for that note; while it stays
// open the body runs each frame. The record of the target holds only a weak reference to the
// layout it came from: once the view is engraved anew the menu closes without a target.
std::optional<NoteMenuTarget> note_menu(gui::Context& ctx, const gui::Response& response,
                                        const std::shared_ptr<const StaffLayout>& layout, const NoteHitContext& hit,
                                        const NoteMenuBody& body);

}  // namespace velmora::staff
