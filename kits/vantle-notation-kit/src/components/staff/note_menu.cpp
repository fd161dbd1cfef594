/*
 * Keeps a menu attached to the note under a secondary click and runs the caller's body while its
 * popup is open. The click finds the note and stores the target in GUI memory under a key derived
 * from the response id; later frames have no click and read the target back from there. If the
 * click misses, the layout has been replaced or there is no body, the popup is closed and the
 * record removed.
 */
#include "velmora/staff/note_menu.hpp"

#include "velmora/gui/context.hpp"
#include "velmora/gui/memory.hpp"
#include "velmora/gui/popup.hpp"
#include "velmora/gui/response.hpp"

namespace velmora::staff {
namespace {

struct NoteMenuRecord {
    NoteMenuTarget target;
    // Weak, so that an open menu does not keep a replaced layout alive; an expired pointer locks
    // to null and fails the comparison with the current layout.
    std::weak_ptr<const StaffLayout> layout;
};

}  // namespace

std::optional<NoteMenuTarget> note_menu(gui::Context& ctx, const gui::Response& response,
                                        const std::shared_ptr<const StaffLayout>& layout, const NoteHitContext& hit,
                                        const NoteMenuBody& body) {
    gui::Popups& popups = gui::popups(ctx);
    const gui::WidgetId popup = gui::popup_id_for(response.id);
    const bool was_open = popups.is_open(popup);
    const bool secondary = response.secondary_clicked;
    if (!secondary && !was_open) return std::nullopt;
    const gui::WidgetId key = response.id.with(note_menu_memory_key);
    gui::Memory& memory = ctx.memory();

    const auto give_up = [&]() -> std::optional<NoteMenuTarget> {
        if (was_open) popups.close();
        memory.remove<NoteMenuRecord>(key);
        return std::nullopt;
    };

    NoteMenuTarget target;
    if (secondary) {
        const auto& pointer = ctx.pointer();
        const std::optional<gui::Vec2> at = pointer.interact_position ? pointer.interact_position : pointer.latest_position;
        if (!at || !layout || hit.input == nullptr) return give_up();
        const auto& notes = layout->placements.notes;
        // Notes are placed relative to the layout, so the origin is subtracted for the hit test
        // and added back below to anchor the popup.
        const auto found = StaffLayout::note_at(notes, at->x - hit.origin.x, at->y - hit.origin.y, layout->staff_space);
        if (!found) return give_up();
        const PlacedNote& note = notes[*found];
        const auto occurrence =
            StaffInput::nearest_occurrence(*hit.input, note.view_measure, hit.cursor_present, hit.cursor_measure);
        // The first field tells whether an occurrence was found, because the 0 stored for a
        // missing one could also be a real occurrence.
        target = {occurrence ? 1u : 0u, occurrence.value_or(0), hit.part_index, note.note_id};
        if (!body) return give_up();
        memory.insert(key, NoteMenuRecord{target, layout});
        if (!was_open) {
            const float s = layout->staff_space;
            const gui::Vec2 head{note.head_x + hit.origin.x, note.head_y + hit.origin.y};
            popups.open(popup, gui::Rect::from_center_size(head, {1.18f * s, 1.1f * s}));
        }
    } else {
        const auto record = memory.get<NoteMenuRecord>(key);
        if (!record || !layout || record->layout.lock() != layout || !body) return give_up();
        target = record->target;
    }
    body(ctx, response, target);
    // The body may have closed the popup; the record then goes at once, while the target is still
    // returned for this frame.
    if (!popups.is_open(popup)) memory.remove<NoteMenuRecord>(key);
    return target;
}

}  // namespace velmora::staff
