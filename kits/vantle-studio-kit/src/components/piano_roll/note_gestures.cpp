/*
 * Turns one frame of pointer and key input on the note grid into roll events and a preview of the
 * gesture in progress. run builds a Frame that the helpers share, then calls them in a fixed
 * order: a press is recorded first, and that record tells marquee, pan and draw to leave the drag
 * to the note. Gestures last over frames through anchors in the view and records stored in the
 * context under the grid's id, so both must be cleared together. Edits are not applied here; they
 * are appended to the events list, while scroll is written straight to the view.
 */
#include "velmora/gui/context.hpp"
#include "velmora/gui/interaction.hpp"
#include "velmora/gui/popup.hpp"
#include "velmora/piano_roll/gestures.hpp"
#include "velmora/piano_roll/painting.hpp"
#include "velmora/piano_roll/roll_state.hpp"

#include "roll_math.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::piano_roll {

using detail::clamp_fail;

namespace {

NoteHandle handle_of(NoteZone zone) {
    switch (zone) {
    case NoteZone::StartEdge: return NoteHandle::StartEdge;
    case NoteZone::EndEdge: return NoteHandle::EndEdge;
    case NoteZone::Body: break;
    }
    return NoteHandle::Body;
}

// Counts rows up from the bottom edge, which belongs to g.lowest. With the bottom at 400, rows of
// 10 and lowest 36, y 385 gives floor(1.5) + 36 = 37. Negative or NaN rows give 0, and rows above
// 127 give 127.
std::uint8_t pitch_at(const RollGeometry& g, float y) {
    const float rows = std::floor((g.content.max.y - y) / g.row_height) + static_cast<float>(g.lowest);
    return rows >= 0.0f ? static_cast<std::uint8_t>(std::min(rows, 127.0f)) : 0;
}

// Positions outside the content map to the view's start or end, so a drag past the edge gains time
// only through scrolling. The minimum width of 1 prevents a division by zero.
double time_of(const RollGeometry& g, float x) {
    const float w = std::max(g.content.width(), 1.0f);
    return g.view_start + g.span * static_cast<double>(clamp_fail((x - g.content.min.x) / w, 0.0f, 1.0f));
}

RollEvent event(RollEventKind kind, NoteId note = 0) { return RollEvent::of(kind, note); }
RollEvent audition_at(std::uint8_t pitch, std::uint8_t velocity) { return RollEvent::audition_at(pitch, velocity); }
RollEvent add_note(double start, double end, std::uint8_t pitch) { return RollEvent::add_note(start, end, pitch); }

// Tells whether the selection group is still the one captured at press. Two absent groups match;
// an absent and a present one do not. Ids are compared in iteration order.
bool same_group(const std::shared_ptr<const std::vector<NoteId>>& stored, const RollSelection::IdSet* now) {
    if (!stored || now == nullptr) {
        return !stored && now == nullptr;
    }
    return stored->size() == now->size() && std::equal(stored->begin(), stored->end(), now->begin());
}

// Moves the scroll fraction so the content follows `px` points of pointer travel.
void scroll_by_points(PianoRollView& view, const RollGeometry& g, double px) {
    // When everything fits there is nothing to scroll, and this test also keeps the divisor below
    // above zero.
    if (!(g.span < g.length)) {
        return;
    }
    // A NaN scroll is unequal to itself and is read as 0.
    const double scroll = view.scroll == view.scroll ? std::clamp(view.scroll, 0.0f, 1.0f) : 0.0;
    // Points become time, then a fraction of the scrollable rest. With a span of 10, a length of
    // 110 and a width of 1000, 100 points are 1 unit of time and move scroll by 0.01.
    view.scroll = static_cast<float>(std::clamp(
        scroll + px * g.span / ((g.length - g.span) * std::max(g.content.width(), 1.0f)), 0.0, 1.0));
}

// Holds references for the length of one run call. The clip, mode, snap and pixels are filled in
// by run before the helpers use them.
struct Frame {
    gui::Ui& ui;
    gui::Context& ctx;
    const gui::Response& r;
    const RollGeometry& g;
    PianoRollView& view;
    const GestureInputs& in;
    const RollSelection& selection;
    std::vector<RollEvent>& events;
    gui::WidgetId grid;
    gui::Rect clip;
    HitTool mode = HitTool::Select;
    std::optional<SnapGrid> snap;
    std::optional<PixelSnap> pixels;
    GestureOutput out;

    std::optional<gui::Vec2> pointer() const {
        const gui::PointerState& p = ctx.pointer();
        return p.interact_position ? p.interact_position : p.latest_position;
    }
    std::optional<NoteHit> hit(gui::Vec2 at, HitTool tool) const {
        return hit_at(in.notes, selection, g, pixels, at.x, at.y, tool);
    }
    // Besides gating the marquee, this decides in pan whether a primary drag over empty grid is
    // free to pan.
    bool marquee_applies() const {
        return in.editable && view.tool == Tool::Select && selection.ids() != nullptr;
    }
};

// Stores an unconfirmed record at press time. Nothing moves until note_drag sees the drag start,
// so a plain click leaves the note where it is.
void press_on_note(Frame& f) {
    const gui::PointerState& p = f.ctx.pointer();
    const bool pressed = std::any_of(p.pressed.begin(), p.pressed.end(), [](bool b) { return b; });
    if (!f.in.editable || !pressed || !f.r.pressed || !p.press_origin) {
        return;
    }
    const gui::Vec2 o = *p.press_origin;
    const std::optional<NoteHit> h = f.hit(o, f.mode);
    if (!h) {
        return;
    }
    NoteGestureRecord record{h->note.id, h->zone, h->note.start, h->note.end, h->note.pitch, o, false};
    // The view start and the fractional row are kept so that note_drag can work out travel from
    // the press, even if the view scrolls meanwhile.
    record.start_at_press = f.g.view_start;
    record.row_at_press = (o.y - f.g.content.min.y) / f.g.row_height;
    if (const RollSelection::IdSet* group = f.selection.group_of(h->note.id)) {
        // A copy of the ids is taken, because note_drag must notice when the live selection
        // changes during the drag.
        record.group = std::make_shared<const std::vector<NoteId>>(group->begin(), group->end());
    }
    store_gesture(f.ctx, f.grid, record);
}

// The frame in which the drag stops turns the box into one SelectNotes event. Other frames hand
// over to marquee_drag, which gets on_note to tell a note drag apart.
void marquee(Frame& f, bool on_note) {
    const bool enabled = f.marquee_applies();
    const bool stopped = f.r.drag_stopped && f.r.drag_button == gui::PointerButton::Primary;
    if (enabled && stopped && f.view.marquee_anchor) {
        // The box has to be computed before the anchor is reset, since it is built from the
        // anchor.
        const Marquee box = marquee_box(f.g, *f.view.marquee_anchor, f.pointer(), f.clip);
        f.view.marquee_anchor.reset();
        const MarqueeIds ids = marquee_ids(f.in.notes, f.g, f.pixels, box.rect, box.additive);
        RollEvent e = event(RollEventKind::SelectNotes);
        e.notes = ids.ids;
        e.flag = ids.additive;
        f.events.push_back(std::move(e));
        return;
    }
    f.out.marquee = marquee_drag(f.ui, f.r, f.g, enabled, on_note, f.view);
}

// Returns whether a pan runs this frame.
bool pan(Frame& f, bool on_note) {
    // pan runs in place of draw, so a draw anchor left over from a tool change is dropped here.
    f.view.draw_anchor.reset();
    const gui::PointerState& p = f.ctx.pointer();
    std::optional<PanAnchor> anchor = load_pan_anchor(f.ctx, f.grid);
    if (!anchor && !f.view.note_press && f.r.drag_started && f.r.press_origin && f.clip.contains(*f.r.press_origin)) {
        const bool middle = f.r.drag_button == gui::PointerButton::Middle;
        // The middle button can pan over notes too. The primary button pans only where no marquee
        // applies and, if editing is allowed, no note was pressed.
        const bool primary = f.r.drag_button == gui::PointerButton::Primary && !f.marquee_applies() &&
                             (!f.in.editable || !on_note);
        if (middle || primary) {
            const float scroll = f.view.scroll == f.view.scroll ? std::clamp(f.view.scroll, 0.0f, 1.0f) : 0.0f;
            anchor = PanAnchor{scroll, f.r.press_origin->x, f.r.press_origin->y};
        }
    }
    if (!anchor) {
        return false;
    }
    const bool held = p.primary_down() || p.is_down(gui::PointerButton::Middle);
    // A missing button or pointer position ends the pan as well, so a lost release cannot leave it
    // running.
    if (f.r.drag_stopped || f.ctx.input().key_pressed(gui::Key::Escape) || !held || !p.latest_position) {
        end_pan(f.ctx, f.grid);
        return false;
    }
    const gui::Vec2 at = *p.latest_position;
    if (f.g.span < f.g.length) {
        // Horizontal scroll is recomputed from the value at press, so rounding does not build up
        // over frames. Dragging right lowers it: 100 points with a span of 10, a length of 110 and
        // a width of 1000 take off 0.01.
        f.view.scroll = static_cast<float>(std::clamp(
            static_cast<double>(anchor->scroll) - static_cast<double>(at.x - anchor->press_x) * f.g.span /
                                                      ((f.g.length - f.g.span) * std::max(f.g.content.width(), 1.0f)),
            0.0, 1.0));
    }
    // Vertical travel is reported as a step since the last frame, which is why last_y must be
    // stored again each time.
    f.out.pan_dy += at.y - anchor->last_y;
    anchor->last_y = at.y;
    store_pan_anchor(f.ctx, f.grid, *anchor);
    return true;
}

// Keeps the pressed time and pitch as an anchor and previews a note until release. The pitch stays
// that of the press, however far the pointer moves vertically.
void draw(Frame& f, bool on_note) {
    const gui::PointerState& p = f.ctx.pointer();
    if (f.r.drag_started && f.r.drag_button == gui::PointerButton::Primary && f.r.press_origin &&
        f.clip.contains(*f.r.press_origin) && !on_note) {
        f.view.draw_anchor = DrawAnchor{time_of(f.g, f.r.press_origin->x), pitch_at(f.g, f.r.press_origin->y)};
    }
    if (!f.view.draw_anchor) {
        return;
    }
    if (f.ctx.input().key_pressed(gui::Key::Escape)) {
        f.view.draw_anchor.reset();
        return;
    }
    const DrawAnchor a = *f.view.draw_anchor;
    const double length = f.in.length;
    double t1 = p.latest_position ? time_of(f.g, p.latest_position->x) : a.start;
    double start = a.start;
    double fallback_end = std::min(a.start + 0.15, length);
    if (f.snap) {
        // Holding the press back from the very end makes a press at the end fall into a cell that
        // still has room for a note.
        const double t0 = std::min(a.start, std::max(length - shortest_note_seconds, 0.0));
        // The 1e-9 keeps a press on a grid line in the cell that starts there, even if the
        // division lands slightly below a whole number.
        const double k = std::floor((t0 - f.snap->origin) / f.snap->step + 1e-9);
        start = std::max(f.snap->origin + k * f.snap->step, 0.0);
        fallback_end = std::min(f.snap->origin + (k + 1.0) * f.snap->step, length);
        t1 = snap_time(f.snap->origin, f.snap->step, t1, std::max(length, 0.0));
    }
    // The pressed cell stays covered in both directions. With a step of 0.5 and a press at 1.2 the
    // cell is 1.0 to 1.5; t1 at 2.0 gives 1.0 to 2.0, and t1 at 0.5 gives 0.5 to 1.5.
    const double end = t1 >= start ? std::max(fallback_end, t1) : fallback_end;
    start = std::min(start, t1);
    const bool stopped = f.r.drag_stopped && f.r.drag_button == gui::PointerButton::Primary;
    if (stopped || !p.primary_down()) {
        f.view.draw_anchor.reset();
        // A result shorter than the shortest note is dropped without an event, for instance when
        // the roll itself is too short.
        if (end >= start + shortest_note_seconds) {
            f.events.push_back(add_note(start, end, a.pitch));
            f.events.push_back(audition_at(a.pitch, 96));
        }
        return;
    }
    if (end - start >= shortest_note_seconds) {
        f.out.draw = DrawPreview{start, end, a.pitch};
    }
}

void press_audition(Frame& f) {
    const gui::PointerState& p = f.ctx.pointer();
    const bool pressed = std::any_of(p.pressed.begin(), p.pressed.end(), [](bool b) { return b; });
    if (!pressed || !f.r.pressed || !p.press_origin) {
        return;
    }
    const gui::Vec2 o = *p.press_origin;
    // The key column is tested first and sounds the key at that height, whether or not the roll is
    // editable.
    if (f.g.key_column.contains({o.x, o.y})) {
        RollEvent e = event(RollEventKind::Audition);
        e.pitch = pitch_at(f.g, o.y);
        f.events.push_back(e);
        return;
    }
    const std::optional<NoteHit> h = f.hit(o, f.mode);
    // Shift is left silent because clicks uses it to toggle notes. In an editable roll an edge
    // press is silent too, since it may begin a resize.
    if (h && !f.ctx.input().modifiers().shift && (!f.in.editable || h->zone == NoteZone::Body)) {
        f.events.push_back(audition_at(h->note.pitch, h->note.velocity));
    }
}

// Hits are tested with NoEditing and so without slack. With the Select tool, a press 4 points
// beside a wide note can start a resize, yet a plain click there clears the selection.
void clicks(Frame& f) {
    const std::optional<gui::Vec2> at = f.pointer();
    if (!at || f.g.key_column.contains({at->x, at->y})) {
        return;
    }
    const bool shift = f.ctx.input().modifiers().shift;
    const bool set = f.selection.ids() != nullptr;
    const bool inside = f.g.content.contains({at->x, at->y});
    if (f.r.clicked) {
        if (const std::optional<NoteHit> h = f.hit(*at, HitTool::NoEditing)) {
            const bool toggle = f.in.editable && set && shift;
            f.events.push_back(event(toggle ? RollEventKind::ToggleNote : RollEventKind::SelectNote, h->note.id));
        } else if (f.in.editable && f.view.tool == Tool::Draw && inside) {
            NoteGestures::add_note_at(f.g, *at, f.snap, f.in.length, true, f.events);
        } else if (!(f.in.editable && f.view.tool == Tool::Select && set && shift)) {
            // A shift-click on empty grid keeps a set selection, so a near miss while toggling
            // does not lose it.
            f.events.push_back(event(RollEventKind::ClearSelection));
        }
    }
    if (f.r.double_clicked) {
        if (const std::optional<NoteHit> h = f.hit(*at, HitTool::NoEditing)) {
            f.events.push_back(RollEvent::seek(h->note.start));
        } else if (inside && f.view.tool == Tool::Select && f.in.editable) {
            // Double-click adds a note with the Select tool only, because with Draw the single
            // click has already added one.
            NoteGestures::add_note_at(f.g, *at, f.snap, f.in.length, false, f.events);
        }
    }
}

void note_drag(Frame& f) {
    std::optional<NoteGestureRecord> record = load_gesture(f.ctx, f.grid);
    if (!record) {
        return;
    }
    const gui::PointerState& p = f.ctx.pointer();
    const auto cancel = [&] {
        f.view.note_press.reset();
        end_gesture(f.ctx, f.grid);
    };
    // A click is not counted as a release. Unless a drag also stopped, it then falls into the
    // cancel below and ends the stored press without an edit.
    const bool released = p.was_released(gui::PointerButton::Primary) && !f.r.clicked;
    const bool stopped = f.r.drag_stopped && f.r.drag_button == gui::PointerButton::Primary;
    const std::optional<RollNoteView> note = find_with_pending(f.in.notes, record->note);
    if (f.ctx.input().key_pressed(gui::Key::Escape) || !same_group(record->group, f.selection.group_of(record->note)) ||
        !note || (!p.primary_down() && !stopped && !released)) {
        cancel();
        return;
    }
    const NoteHandle handle = handle_of(record->zone);
    if (f.r.drag_started && f.r.drag_button == gui::PointerButton::Primary && p.primary_down()) {
        // From here on the press is a drag. It is mirrored into the view because auto_scroll and
        // the idle checks look there.
        record->confirmed = true;
        f.view.note_press = NotePress{record->note, record->press.x, record->press.y, handle,
                                      record->start,  record->end,     record->pitch};
        store_gesture(f.ctx, f.grid, *record);
    }
    if (!record->confirmed) {
        if (stopped || released) {
            cancel();
        }
        return;
    }

    const gui::Rect reach = f.g.content.intersect(f.ui.clip_rect());
    gui::Vec2 at = record->press;
    if (released || stopped) {
        at = p.interact_position.value_or(p.latest_position.value_or(record->press));
    } else if (p.latest_position) {
        at = *p.latest_position;
    }
    // The height is held to the visible area. The inner max keeps the upper bound from dropping
    // below the lower one when that area is empty, as std::clamp requires.
    at.y = std::clamp(at.y, reach.min.y, std::max(reach.min.y, reach.max.y));
    const bool scrolled = f.g.view_start != record->start_at_press;
    // Scroll since the press counts as travel, so the note keeps moving under a still pointer. If
    // the view start went from 0 to 1 and x is unchanged, dt is 1 + 0 = 1.
    double dt = f.g.view_start - record->start_at_press;
    // Up to 2 points of sideways movement are ignored, so a purely vertical move does not shift
    // the time, unless the view has scrolled.
    if (std::fabs(at.x - record->press.x) > 2.0f || scrolled) {
        dt += time_of(f.g, at.x) - time_of(f.g, record->press.x);
    }
    DragRequest request;
    request.time_delta = dt;
    if (handle == NoteHandle::Body) {
        // Rows count downward, so moving up gives a positive delta: from row 5.5 to row 3.4 is
        // 2.1, rounded to 2 pitches up.
        request.pitch_delta = static_cast<std::int32_t>(
            std::lround(record->row_at_press - (at.y - f.g.content.min.y) / f.g.row_height));
    } else {
        request.resize = true;
        request.end_edge = handle == NoteHandle::EndEdge;
    }
    // Limits are worked out from the note as it was at press, because the deltas are measured from
    // there too.
    RollNoteView pressed = *note;
    pressed.start = record->start;
    pressed.end = record->end;
    pressed.pitch = record->pitch;
    const DragLimits d = constrain_drag(f.in.notes, f.selection, pressed, request, f.in.length, f.snap);
    double start = record->start;
    double end = record->end;
    if (handle == NoteHandle::Body) {
        start += d.time_delta;
        end += d.time_delta;
    } else if (handle == NoteHandle::StartEdge) {
        start += d.time_delta;
    } else {
        end += d.time_delta;
    }
    // Clamped as a wide integer before narrowing, otherwise a sum below 0 would wrap to a high
    // pitch.
    const auto pitch = static_cast<std::uint8_t>(std::clamp<std::int32_t>(record->pitch + d.pitch_delta, 0, 127));

    if (!(stopped || released)) {
        f.out.drag = DragPreview{record->note, start, end, d.pitch_delta, handle, d.group, d.time_delta};
        return;
    }
    // Clears the view and the stored gesture. The local record remains valid for building the
    // events below.
    cancel();
    if (d.group) {
        // A group gets one event with relative deltas, and the flag tells an end-edge resize from
        // a start-edge one.
        RollEvent e = event(handle == NoteHandle::Body ? RollEventKind::MoveSelection : RollEventKind::ResizeSelection);
        e.time = d.time_delta;
        e.pitch_delta = handle == NoteHandle::Body ? d.pitch_delta : 0;
        e.flag = handle == NoteHandle::EndEdge;
        f.events.push_back(e);
        return;
    }
    // A single note is selected before it is edited. Its edit carries absolute values, with the
    // fields that do not apply set to 0.
    f.events.push_back(event(RollEventKind::SelectNote, record->note));
    RollEvent e = event(handle == NoteHandle::Body        ? RollEventKind::MoveNote
                        : handle == NoteHandle::EndEdge ? RollEventKind::SetNoteEnd
                                                        : RollEventKind::SetNoteStart,
                        record->note);
    e.time = handle == NoteHandle::EndEdge ? 0.0 : start;
    e.end = handle == NoteHandle::EndEdge ? end : 0.0;
    e.pitch = handle == NoteHandle::Body ? pitch : 0;
    f.events.push_back(e);
}

// Scrolls while a note, draw or marquee drag is held near an edge. The geometry of this frame
// stays as it is, so the drag picks up the new view start on a later frame.
void auto_scroll(Frame& f) {
    const gui::PointerState& p = f.ctx.pointer();
    const bool active = f.view.note_press || f.view.draw_anchor || f.view.marquee_anchor;
    if (!active || !f.r.dragged || f.r.drag_button != gui::PointerButton::Primary || !p.latest_position ||
        !f.r.press_origin) {
        return;
    }
    const float dt = frame_time(f.ctx);
    const gui::Vec2 at = *p.latest_position;
    const gui::Vec2 o = *f.r.press_origin;
    bool moved = false;
    const float sx = NoteGestures::edge_speed(o.x, at.x, f.clip.min.x, f.clip.max.x);
    if (sx != 0.0f && f.g.span < f.g.length) {
        const float before = f.view.scroll;
        // At full speed, a frame time of 0.02 and a width of 1000 give 0.02 * 1.2 * 1000 = 24
        // points.
        scroll_by_points(f.view, f.g, static_cast<double>(sx * dt * 1.2f * f.g.content.width()));
        moved = f.view.scroll != before;
    }
    // Resizing and drawing keep their pitch, so vertical scrolling is limited to marquee and body
    // drags.
    const bool vertical = f.view.marquee_anchor || (f.view.note_press && f.view.note_press->handle == NoteHandle::Body);
    if (vertical) {
        const float sy = NoteGestures::edge_speed(o.y, at.y, f.clip.min.y, f.clip.max.y);
        if (sy != 0.0f) {
            // The sign matches pan: a pointer near the bottom gives a negative step. Rows of 20 at
            // full speed and a frame time of 0.02 give -4.8.
            f.out.pan_dy += -12.0f * f.g.row_height * sy * dt;
            moved = true;
        }
    }
    if (moved) {
        // A still pointer may bring no new input, so a repaint is requested to keep the scroll
        // going. At the end of the scroll range the value stops changing and no more are requested
        // for it.
        f.ctx.request_repaint_after(0.016);
    }
}

void delete_keys(Frame& f, bool panning) {
    if (!f.in.editable) {
        return;
    }
    const bool set = f.selection.ids() != nullptr;
    // Hovering is enough when the selection is not a set; with a set, the grid needs the focus.
    const bool reached = f.r.has_focus || (!set && f.r.hovered);
    const bool idle = !is_interacting(f.view) && !panning && !load_gesture(f.ctx, f.grid);
    if (!reached || !idle) {
        return;
    }
    gui::InputState& input = f.ctx.input();
    // Both keys are consumed in one sum, so neither is left over for another widget. The checks
    // above come first so that unused keys stay available.
    const std::size_t n = input.consume_key(gui::Modifiers::none(), gui::Key::Delete, gui::ModifierRule::Logical) +
                          input.consume_key(gui::Modifiers::none(), gui::Key::Backspace, gui::ModifierRule::Logical);
    if (n == 0) {
        return;
    }
    if (set && !f.selection.ids()->empty()) {
        f.events.push_back(event(RollEventKind::DeleteSelection));
    } else if (const std::optional<NoteId> one = f.selection.one_id()) {
        f.events.push_back(event(RollEventKind::DeleteNote, *one));
    }
}

}  // namespace

// Gives -1 to 1 depending on how far the pointer is into an edge zone. With a range of 0 to 400
// the zone is 32, so pointer 384 gives 0.5 and 16 gives -0.5.
float NoteGestures::edge_speed(float press, float pointer, float low, float high) noexcept {
    const float zone = std::min((high - low) * 0.25f, 32.0f);
    // The pointer must have moved over 2 points towards the edge, so a press that begins inside
    // the zone does not scroll at once.
    if (pointer > press + 2.0f) {
        const float s = clamp_fail((pointer - high + zone) / zone, 0.0f, 1.0f);
        // A range of zero size can divide 0 by 0. NaN is unequal to itself and becomes 0 here.
        return s == s ? s : 0.0f;
    }
    if (pointer < press - 2.0f) {
        const float s = clamp_fail((pointer - low - zone) / zone, -1.0f, 0.0f);
        return s == s ? s : 0.0f;
    }
    return 0.0f;
}

// Adds one note at a point, or nothing when new_note_extent finds no room. The optional audition
// follows the add event.
void NoteGestures::add_note_at(const RollGeometry& g, gui::Vec2 point, const std::optional<SnapGrid>& snap,
                               double length, bool audition, std::vector<RollEvent>& events) {
    const std::uint8_t pitch = pitch_at(g, point.y);
    const std::optional<std::pair<double, double>> cell = new_note_extent(time_of(g, point.x), snap, g.span, length);
    if (!cell) {
        return;
    }
    events.push_back(add_note(cell->first, cell->second, pitch));
    if (audition) {
        events.push_back(audition_at(pitch, 96));
    }
}

void NoteGestures::clear_memory(gui::Context& ctx, gui::WidgetId roll) {
    const gui::WidgetId grid = roll_ids::note_grid(roll);
    gui::Interaction& i = gui::interaction(ctx);
    // Tracking is stopped only if this grid is the active widget, so another widget's drag goes
    // on.
    if (i.active() == grid) {
        i.stop_tracking(grid);
    }
    cancel_grid(ctx, grid);
    end_group_drag(ctx, roll_ids::velocity_stems(roll));
}

GestureOutput NoteGestures::run(gui::Ui& ui, const gui::Response& grid, const RollGeometry& g, PianoRollView& view,
                                const GestureInputs& in, std::vector<RollEvent>& events) {
    gui::Context& ctx = ui.ctx();
    const RollSelection none;
    // The selection is held by reference, so the empty fallback has to be declared before the
    // Frame and outlive it.
    Frame f{ui, ctx, grid, g, view, in, in.selection != nullptr ? *in.selection : none, events, grid.id, {}};

    // 1. Reset.
    const bool pending = view.note_press || view.marquee_anchor || view.draw_anchor || view.velocity_drag;
    // Losing focus, being disabled, or becoming read-only during a gesture drops view anchors and
    // stored records together. Clearing just one side would let a half-finished drag resume.
    if (!ctx.input().window_focused() || !grid.enabled || (!in.editable && pending)) {
        view.note_menu_target.reset();
        view.note_press.reset();
        view.velocity_drag.reset();
        view.marquee_anchor.reset();
        view.draw_anchor.reset();
        clear_memory(ctx, in.roll);
        return {};
    }

    // 2. The note context menu takes the frame whenever it opens, shows or closes.
    gui::Response menu = grid;
    menu.secondary_clicked = grid.secondary_clicked || in.long_touch;
    const gui::WidgetId popup = gui::popup_id_for(grid.id);
    // Read before the menu call, which may close the popup. The closing frame must still count, or
    // the click that dismisses the menu would also act on the grid.
    const bool was_open = gui::popups(ctx).is_open(popup);
    bool opening = false;
    if (menu.secondary_clicked && !is_interacting(view)) {
        const gui::PointerState& p = ctx.pointer();
        if (const auto at = p.interact_position ? p.interact_position : p.latest_position) {
            opening = hit_at(in.notes, f.selection, g, std::nullopt, at->x, at->y, HitTool::NoEditing).has_value();
        }
    }
    static const NoteMenuBody no_body;
    const bool open = note_context_menu(in.notes, f.selection, in.note_menu != nullptr ? *in.note_menu : no_body, ui,
                                        menu, g, view, 0);
    if (open || was_open || opening) {
        return {};
    }

    // 3. Tool mode and snap.
    f.mode = !in.editable ? HitTool::NoEditing : view.tool == Tool::Draw ? HitTool::Draw : HitTool::Select;
    // Holding Alt leaves the snap empty, so drawing, adding and dragging run unsnapped for as long
    // as it is held.
    if (!alt_held(ctx)) {
        if (const std::optional<double> step = step_seconds(view.snap, view.tempo)) {
            f.snap = SnapGrid{g.beat_origin, *step};
        }
    }
    f.clip = g.content.intersect(ui.clip_rect());
    // Needs the clip from the line above and must be set before the first hit test, since
    // Frame::hit passes it on.
    f.pixels = pixel_snap_for(in.notes, g, f.clip, ctx.input().pixels_per_point());

    // 4. to 7.
    press_on_note(f);
    // Read after press_on_note, so a press in this frame already counts. The value is kept because
    // note_drag may end the gesture later in the frame.
    const bool on_note = load_gesture(ctx, f.grid).has_value();
    marquee(f, on_note);
    bool panning = false;
    if (view.tool == Tool::Select || !in.editable) {
        panning = pan(f, on_note);
    } else {
        draw(f, on_note);
    }

    // 8. Hover.
    const HoverContext hover{in.notes, &f.selection, f.pixels, f.mode};
    f.out.hover_edge = hover_cursor(ctx, grid, g, view, hover, panning, in.editable,
                                    f.marquee_applies() || (in.editable && view.tool == Tool::Draw));

    // 9. to 14.
    press_audition(f);
    clicks(f);
    if (in.editable) {
        note_drag(f);
    }
    // Runs after the gestures, so a drag that ended in this frame has already cleared its anchor
    // and no longer scrolls.
    auto_scroll(f);
    delete_keys(f, panning);
    return f.out;
}

}  // namespace velmora::piano_roll
