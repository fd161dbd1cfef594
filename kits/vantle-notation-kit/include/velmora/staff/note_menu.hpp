#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "velmora/gui/color.hpp"
#include "velmora/gui/geometry.hpp"
#include "velmora/staff/staff_layout.hpp"

namespace velmora::gui {
class Context;
class Painter;
struct Response;
}  // namespace velmora::gui

// The staff's GUI side: music-font glyph runs and the note context menu.
namespace velmora::staff {

enum class GlyphAlign : std::uint8_t { left = 0, centre = 1, right = 2 };

// Paints a run of music-font characters at 4 × `unit` (normally the staff space) with the
// anchor (left edge, centre or right edge) on x and the first glyph's baseline on y. Returns
// the painted rect; the empty rect (+inf, +inf)-(-inf, -inf) when nothing lays out.
gui::Rect draw_music_glyph(gui::Context& ctx, gui::Painter& painter, std::string text, float x, float y, float unit,
                           GlyphAlign align, gui::Color32 colour);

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
