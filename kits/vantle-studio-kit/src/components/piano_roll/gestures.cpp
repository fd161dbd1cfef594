/*
 * Turns pointer input over the roll into a selection box, a cursor shape and a note's context
 * menu. What must last between calls lives in the caller's PianoRollView: the marquee anchor, the
 * pressed note and the menu's target. The time clicked for the menu is stored in the context under
 * the popup's id. Each function reads the geometry passed in for that call, so boxes and menus
 * follow the notes as the view scrolls or zooms.
 */
#include "velmora/piano_roll/gestures.hpp"

#include "roll_math.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/interaction.hpp"
#include "velmora/gui/popup.hpp"
#include "velmora/piano_roll/painting.hpp"
#include "velmora/piano_roll/roll_state.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::piano_roll {

using detail::clamp_fail;

// The anchor is converted back to pixels with the present geometry. With a view from 2 s, a span
// of 10 s and 1000 px, an anchor at 4.5 s lies 250 px from the left. Only the pointer is clamped
// to the clip, so the box may reach beyond it once the anchor has scrolled out. Without a pointer
// the anchor stands in for it.
Marquee marquee_box(const RollGeometry& g, const MarqueeAnchor& a, std::optional<gui::Vec2> at, const gui::Rect& clip) {
    const gui::Vec2 anchor{
        static_cast<float>(static_cast<double>(g.content.min.x) +
                           (a.time - g.view_start) / g.span * static_cast<double>(g.content.width())),
        g.content.min.y + a.rows * g.row_height};
    const gui::Vec2 pointer = clip.clamp(at.value_or(anchor));
    return Marquee{Rect{{std::min(anchor.x, pointer.x), std::min(anchor.y, pointer.y)},
                        {std::max(anchor.x, pointer.x), std::max(anchor.y, pointer.y)}},
                   a.additive};
}

std::optional<Marquee> marquee_drag(gui::Ui& ui, const gui::Response& response, const RollGeometry& g,
                                    bool enabled, bool start_suppressed, PianoRollView& view) {
    gui::Context& ctx = ui.ctx();
    const gui::Rect clip = g.content.intersect(ui.clip_rect());
    if (!enabled) {
        view.marquee_anchor.reset();
        return std::nullopt;
    }
    const float width = g.content.width();
    // The press origin is used rather than the present position, as the pointer may have moved
    // before the drag was recognised. It must lie in the visible part of the content.
    if (!start_suppressed && response.drag_started && response.drag_button == gui::PointerButton::Primary &&
        response.press_origin && clip.contains(*response.press_origin)) {
        const gui::Vec2 o = *response.press_origin;
        // Shift is read once here, so pressing or releasing it later does not change whether the
        // selection is additive.
        view.marquee_anchor = MarqueeAnchor{
            g.view_start + g.span * static_cast<double>(clamp_fail((o.x - g.content.min.x) / width, 0.0f, 1.0f)),
            (o.y - g.content.min.y) / g.row_height, ctx.input().modifiers().shift};
    }
    if (!view.marquee_anchor) {
        return std::nullopt;
    }
    // Reached only with a marquee under way, so at other times Escape is left for other handlers.
    if (ctx.input().consume_key(gui::Modifiers::none(), gui::Key::Escape) > 0) {
        view.marquee_anchor.reset();
        return std::nullopt;
    }
    const bool primary_drag = response.dragged && response.drag_button == gui::PointerButton::Primary;
    // The anchor survives while any button is down, even if this response no longer reports a
    // primary drag.
    if (!primary_drag && !ctx.pointer().any_down()) {
        view.marquee_anchor.reset();
        return std::nullopt;
    }
    return marquee_box(g, *view.marquee_anchor, ctx.pointer().latest_position, clip);
}

// The order of the checks sets the priority: panning, then a pressed note, then whatever lies
// under the pointer. The first two come before the hover test so that their cursor stays when the
// pointer leaves the roll mid-gesture. A rect and zone are returned only over a note's edge.
std::optional<std::pair<Rect, NoteZone>> hover_cursor(gui::Context& ctx, const gui::Response& response,
                                                      const RollGeometry& g, const PianoRollView& view,
                                                      const HoverContext& hit, bool panning, bool editing,
                                                      bool crosshair) {
    if (panning) {
        ctx.set_cursor_icon(gui::CursorIcon::Grabbing);
        return std::nullopt;
    }
    if (view.note_press) {
        ctx.set_cursor_icon(view.note_press->handle == NoteHandle::Body ? gui::CursorIcon::Grabbing
                                                                        : gui::CursorIcon::ResizeHorizontal);
        return std::nullopt;
    }
    const auto& position = ctx.pointer().latest_position;
    if (!response.hovered || !position) {
        return std::nullopt;
    }
    const gui::Vec2 p = *position;
    if (g.key_column.contains({p.x, p.y})) {
        ctx.set_cursor_icon(gui::CursorIcon::PointingHand);
        return std::nullopt;
    }
    if (!editing) {
        return std::nullopt;
    }
    // This empty selection must outlive the reference below, which binds to it when the caller
    // passes none.
    const RollSelection none;
    const RollSelection& selection = hit.selection != nullptr ? *hit.selection : none;
    if (const auto h = hit_at(hit.notes, selection, g, hit.pixel_snap, p.x, p.y, hit.tool)) {
        if (h->zone == NoteZone::Body) {
            ctx.set_cursor_icon(gui::CursorIcon::Grab);
            return std::nullopt;
        }
        ctx.set_cursor_icon(gui::CursorIcon::ResizeHorizontal);
        return std::pair{h->rect, h->zone};
    }
    const bool in_content = g.content.contains({p.x, p.y});
    if (crosshair && in_content) {
        // The crosshair wins over the grab hand, which appears only when zoomed in; the 0.001
        // margin ignores rounding around zoom 1.
        ctx.set_cursor_icon(gui::CursorIcon::Crosshair);
    } else if (view.zoom > 1.001f && in_content) {
        ctx.set_cursor_icon(gui::CursorIcon::Grab);
    }
    return std::nullopt;
}

// Opening and drawing share this call: a secondary click on a note opens the popup, and later
// calls draw it while it is open and has a target. True means the menu is still open at the end of
// the call.
bool note_context_menu(const RollNotes& notes, const RollSelection& selection, const NoteMenuBody& body, gui::Ui& ui,
                       const gui::Response& response, const RollGeometry& g, PianoRollView& view, std::uint8_t extra) {
    gui::Context& ctx = ui.ctx();
    gui::Popups& all = gui::popups(ctx);
    const gui::WidgetId popup = gui::popup_id_for(response.id);
    const auto& pointer = ctx.pointer();
    const std::optional<gui::Vec2> at = pointer.interact_position ? pointer.interact_position : pointer.latest_position;
    // The menu does not open during another gesture. The click is hit-tested without editing
    // zones, and a click that misses every note clears the target.
    if (response.secondary_clicked && !is_interacting(view) && at) {
        const auto hit = hit_at(notes, selection, g, std::nullopt, at->x, at->y, HitTool::NoEditing);
        if (!hit) {
            view.note_menu_target.reset();
            return false;
        }
        view.note_menu_target = hit->note.id;
        const float f = clamp_fail((at->x - g.content.min.x) / g.content.width(), 0.0f, 1.0f);
        // The time is kept from the moment of the click, because the pointer then moves away to
        // the menu. A click at a quarter of the width, with a view from 2 s and a span of 8 s,
        // stores 4 s.
        store_menu_time(ctx, popup, static_cast<double>(f) * g.span + g.view_start);
        all.open(popup, hit->rect);
    } else if (!all.is_open(popup) || !view.note_menu_target) {
        return false;
    }
    const auto close = [&] {
        view.note_menu_target.reset();
        forget_menu_time(ctx, popup);
    };
    // The view holds only the note's id, so the note is looked up again on each call and the menu
    // shows its present values.
    const std::optional<RollNoteView> note = find_with_pending(notes, *view.note_menu_target);
    if (!body) {
        all.close();
        close();
        return false;
    }
    if (note) {
        const double split = load_menu_time(ctx, popup).value_or(note->start);
        const NoteMenuFacts facts = note_menu_facts(notes, selection, *note);
        // A copy of the response carries the note's present rectangle, which places the popup
        // below the note instead of below the whole roll.
        gui::Response anchor = response;
        anchor.rect = note_rect(g, note->pitch, note->start, note->end);
        gui::popup_below(anchor, popup, [&](gui::Ui& inner) { body(inner, *note, facts, split, extra); });
    }
    // The popup can close while its body runs, so it is checked again here and the target and
    // stored time are dropped in the same call.
    if (!all.is_open(popup)) {
        close();
        return false;
    }
    return true;
}

}  // namespace velmora::piano_roll
