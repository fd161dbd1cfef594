#include "velmora/staff/pitch_drag.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/gui/context.hpp"
#include "velmora/gui/input.hpp"
#include "velmora/gui/memory.hpp"
#include "velmora/gui/response.hpp"

namespace velmora::staff {
namespace {

struct DragRecord {
    std::uint64_t note_id = 0;
    gui::Vec2 press;
    gui::Vec2 head;
    bool moved = false;
    std::uint8_t cancelled = 0;
};

}  // namespace

PitchDragResult pitch_drag(gui::Context& ctx, const gui::Response& response, bool enabled, float half_space,
                           const StaffLayout& layout, gui::Vec2 origin) {
    gui::Memory& memory = ctx.memory();
    const gui::WidgetId key = response.id.with(pitch_drag_memory_key);
    if (!enabled) {
        memory.remove<DragRecord>(key);
        return PitchDragNothing{};
    }
    const gui::PointerState& pointer = ctx.pointer();
    // The GUI's own press tracking ended (the window took the drag over) or the area is
    // disabled: the drag loses the pointer.
    if (!response.enabled) {
        memory.remove<DragRecord>(key);
        return PitchDragConsumed{};
    }
    constexpr auto primary = gui::PointerButton::Primary;
    // The GUI reports a drag start once the pointer has left the click tolerance, usually a
    // frame or more after the press; the press origin still marks where it went down.
    if (response.drag_started && pointer.press_origin && !memory.contains<DragRecord>(key)) {
        const gui::Vec2 at = *pointer.press_origin;
        const auto& notes = layout.placements.notes;
        if (const auto hit = StaffLayout::note_at(notes, at.x - origin.x, at.y - origin.y, layout.staff_space)) {
            const PlacedNote& n = notes[*hit];
            memory.insert(key, DragRecord{n.note_id, at, {n.head_x + origin.x, n.head_y + origin.y}, false, 0});
        }
    }
    auto record = memory.get<DragRecord>(key);
    if (!record) return PitchDragNothing{};
    // The Escape that cancels the drag is taken so that nothing else closes on it too.
    if (ctx.input().key_pressed(gui::Key::Escape)) {
        record->cancelled = 1;
        ctx.input().consume_if([](const gui::Event& e) {
            const auto* k = std::get_if<gui::KeyEvent>(&e);
            return k != nullptr && k->pressed && k->key == gui::Key::Escape;
        });
    }
    int steps = 0;
    if (std::isfinite(half_space) && half_space > 0.0f && pointer.latest_position) {
        const float raw = std::round((record->press.y - pointer.latest_position->y) / half_space);
        // A NaN quotient compares false both ways and stays 0.
        if (raw >= 127.0f) steps = 127;
        else if (raw <= -127.0f) steps = -127;
        else if (raw == raw) steps = static_cast<int>(raw);
    }
    if (steps != 0) record->moved = true;
    const bool cancelled = record->cancelled != 0;
    if (pointer.was_released(primary)) {
        memory.remove<DragRecord>(key);
        if (steps != 0 && !cancelled) return PitchDragCommit{static_cast<std::int8_t>(steps), record->note_id};
        if (record->moved || cancelled) return PitchDragConsumed{};
        return PitchDragNothing{};
    }
    if (pointer.is_down(primary)) {
        memory.insert(key, *record);
        if (cancelled) return PitchDragConsumed{};
        if (record->moved) {
            return PitchDragPreview{record->head, {record->head.x, record->head.y - half_space * static_cast<float>(steps)}};
        }
        return PitchDragNothing{};
    }
    memory.remove<DragRecord>(key);
    if (record->moved || cancelled) return PitchDragConsumed{};
    return PitchDragNothing{};
}

}  // namespace velmora::staff
