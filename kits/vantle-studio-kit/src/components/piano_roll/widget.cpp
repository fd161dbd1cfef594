/*
 * Lays out and runs a whole piano roll for one frame: ruler, scrolling note grid and velocity
 * lane, sharing one key column width and one visible time range. PianoRoll::show first applies
 * view changes from the tempo, toolbar, framing, following and wheel, then computes the range, and
 * only then draws, so the bands agree within the frame. The PianoRollView and the pitch viewport
 * stored in the context carry state between frames. Events from the ruler, grid and lane are
 * collected in one list and returned.
 */
#include "velmora/piano_roll/widget.hpp"

#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/interaction.hpp"
#include "velmora/gui/popup.hpp"
#include "velmora/gui/scroll_area.hpp"
#include "velmora/gui/text_layout.hpp"
#include "velmora/kit/i18n/window.hpp"
#include "velmora/piano_roll/painting.hpp"
#include "velmora/piano_roll/roll_state.hpp"
#include "velmora/piano_roll/ruler.hpp"
#include "velmora/piano_roll/toolbar.hpp"
#include "velmora/piano_roll/velocity.hpp"
#include "velmora/vantle/theme.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

namespace velmora::piano_roll {

namespace {

namespace i18n = kit::i18n;

// A NaN height becomes 16; without the test std::clamp would hand the NaN on.
float clamp_rows(float h) { return h == h ? std::clamp(h, 10.0f, 30.0f) : 16.0f; }

// The pointer over `rect` and inside the region's clip.
std::optional<gui::Vec2> pointer_over(const gui::Ui& ui, gui::Rect rect) {
    const std::optional<gui::Vec2> at = ui.ctx().pointer().latest_position;
    if (!at || !rect.contains(*at) || !ui.clip_rect().contains(*at)) return std::nullopt;
    return at;
}

RollGeometry geometry(gui::Rect whole, float key_width, const VisibleRange& range, double beat_origin, float row) {
    return band_geometry({whole.min.x, whole.min.y, whole.max.x, whole.max.y}, key_width, range, beat_origin, row);
}

// Holds references to the roll, the view and show's event list, so it must not outlive that call.
struct GridFrame {
    const PianoRoll& roll;
    PianoRollView& view;
    std::vector<RollEvent>& events;
    VisibleRange range;
    float width;
    float content_height;
    float key_width;
};

GridOverlay overlay_of(const GestureOutput& out, const PianoRollView& view) {
    GridOverlay o;
    if (const auto& d = out.drag) {
        if (d->grouped) {
            o.drag_mode = d->handle == NoteHandle::Body ? DragMode::Move : DragMode::Resize;
            o.resize_edge = d->handle == NoteHandle::EndEdge ? NoteEdge::End : NoteEdge::Start;
            o.pitch_delta = d->pitch_delta;
            o.time_delta = d->time_delta;
        } else {
            const double shift = d->handle == NoteHandle::Body ? d->time_delta : 0.0;
            const int pitch = view.note_press ? view.note_press->pitch : 0;
            // The previewed pitch is the pressed one plus the rows moved, held in range: 125 + 5
            // shows as 127.
            o.preview = NotePreview{d->note, d->start, d->end, shift,
                                    static_cast<std::uint8_t>(std::clamp(pitch + d->pitch_delta, 0, 127))};
        }
    }
    if (const auto& e = out.hover_edge)
        o.edge_indicator = EdgeIndicator{e->first, e->second == NoteZone::StartEdge ? NoteEdge::Start : NoteEdge::End};
    if (out.marquee) o.marquee = MarqueeOverlay{out.marquee->rect, out.marquee->additive};
    if (out.draw) o.ghost = GhostNote{out.draw->start, out.draw->end, out.draw->pitch};
    return o;
}

// Returns the gestures' vertical pan of the pitch area.
float grid_body(gui::Ui& ui, const GridFrame& f) {
    gui::Context& ctx = ui.ctx();
    const gui::WidgetId grid_id = f.roll.id.with("note-grid");
    const gui::Response r = ui.allocate_exact_size({f.width, f.content_height},
                                                   gui::Sense::click_and_drag() | gui::Sense::focusable(), grid_id);
    // The F shortcut in show works only while the grid has focus, so a primary click or drag
    // requests it.
    if (r.clicked_by(gui::PointerButton::Primary) || (r.drag_started && r.drag_button == gui::PointerButton::Primary))
        r.request_focus();
    const RollGeometry g = geometry(r.rect, f.key_width, f.range, f.roll.beat_origin, f.content_height / 128.0f);
    // Row 0 is at the bottom, so the pitch counts up from the lower edge: 100 points above it with
    // 16-point rows is 6.25, pitch 6. The clamp catches the top edge, which gives 128.
    std::optional<std::uint8_t> hover;
    if (r.hovered)
        if (const auto at = pointer_over(ui, r.rect))
            hover = static_cast<std::uint8_t>(std::clamp(std::floor((r.rect.max.y - at->y) / g.row_height), 0.0f, 127.0f));

    // The notes' area over all 128 rows, so that a reader of the tree can place a note.
    const i18n::Catalog catalog = i18n::Catalog::kit_for(i18n::active_language(ctx));
    ctx.accessibility().add(grid_id, gui::AccessRole::Canvas, catalog.lookup("roll.select_hint")).rect =
        gui::Rect{{g.content.min.x, g.content.min.y}, {g.content.max.x, g.content.max.y}};
    const GestureInputs in{f.roll.id, f.roll.notes, &f.roll.selection, f.roll.editable, nullptr, f.roll.length, false};
    // Gestures run before painting, so the overlay shows this frame's input, and before the
    // visibility test, so a drag goes on even when nothing is drawn.
    const GestureOutput gestures = NoteGestures::run(ui, r, g, f.view, in, f.events);
    const GridOverlay overlay = overlay_of(gestures, f.view);

    gui::Painter& p = ui.painter();
    if (!p.is_visible()) return gestures.pan_dy;
    const vantle::Theme t = vantle::theme::current(ui);
    const RollCanvas canvas{p, &gui::fonts(ctx), ctx.input().pixels_per_point()};
    p.rect_filled(r.rect, gui::CornerRadii::same(6),
                  t.dark ? gui::Color32::from_rgb(0x09, 0x0B, 0x10) : gui::Color32::from_rgb(0xF6, 0xF8, 0xFC));
    paint_grid(canvas, t, g, hover, f.view, std::nullopt);
    // The note layer's buffers stay with the grid from frame to frame.
    const gui::WidgetId scratch_id = grid_id.with("note-layer");
    // The pointer in memory and the local one share a single scratch object, so what painting
    // leaves in it is there next frame.
    auto scratch = ctx.memory().get_or_default<std::shared_ptr<NoteLayerScratch>>(scratch_id);
    if (!scratch) {
        scratch = std::make_shared<NoteLayerScratch>();
        ctx.memory().insert(scratch_id, scratch);
    }
    const NoteLayerInputs inputs{f.roll.notes, f.roll.selection, f.roll.playhead, f.roll.editable, f.roll.stepped_bends,
                                 f.roll.velocity_colours};
    paint_note_layer(canvas, inputs, t, g, pixel_snap_for(f.roll.notes, g, p.clip(), canvas.pixels_per_point),
                     overlay, *scratch);
    // Painted after the notes, so the keys lie on top where they overlap.
    paint_key_column(canvas, t, g, hover, f.roll.notes, f.roll.playhead);
    p.rect_stroke(r.rect, gui::CornerRadii::same(6), {1.0f, t.border}, gui::StrokeKind::inside);
    return gestures.pan_dy;
}

}  // namespace

// The length is at least 0.1, also for NaN, which fails the comparison. origin relies on this: it
// clamps to 0..length, and std::clamp needs ordered bounds.
PianoRoll PianoRoll::create(gui::WidgetId id, RollNotes notes, double length) {
    return PianoRoll{id, notes, length > 0.1 ? length : 0.1};
}

PianoRoll& PianoRoll::tempo(double bpm) {
    if (std::isfinite(bpm)) tempo_bpm = std::clamp(bpm, 20.0, 300.0);
    return *this;
}

PianoRoll& PianoRoll::origin(double t) {
    if (std::isfinite(t)) beat_origin = std::clamp(t, 0.0, length);
    return *this;
}

PianoRoll& PianoRoll::min_height(float h) {
    // fmax drops a NaN, so the result is at least 80.
    min_height_px = std::fmax(h, 80.0f);
    return *this;
}

float keyboard_column_width(gui::Context& ctx, bool show_velocity) {
    gui::Fonts& fonts = gui::fonts(ctx);
    const gui::FontId font{10.0f, std::string(gui::kProportional)};
    float widest = 0.0f;
    for (const char* key : {"roll.time", "roll.beats", "roll.velocity"}) {
        if (!show_velocity && std::string_view(key) == "roll.velocity") continue;
        widest = std::max(widest, fonts.layout_no_wrap(i18n::kit_text(ctx, key), font)->size().x);
    }
    // Adds 16 points to the widest label and rounds up: 50.3 gives 67. Without the lane its label
    // does not count, so hiding it can narrow the column.
    return std::max(std::ceil(widest + 16.0f), 48.0f);
}

// Pans or zooms time under the pointer and returns whether the view changed. Input it uses is
// consumed, so that the scroll area shown later does not act on it too.
bool handle_wheel(PianoRollView& view, gui::Ui& ui, gui::Rect rect, gui::Rect content, double length) {
    gui::Context& ctx = ui.ctx();
    const std::optional<gui::Vec2> at = pointer_over(ui, rect);
    if (!at) return false;
    const gui::PointerState& pointer = ctx.pointer();
    const bool pressed_inside =
        pointer.primary_down() && pointer.press_origin && rect.contains(*pointer.press_origin);
    // During a press that began inside, or a gesture, the wheel is swallowed on both axes so the
    // roll does not shift under the drag.
    if (pressed_inside || is_interacting(view)) {
        consume_wheel(ctx, WheelAxes::Both);
        return false;
    }
    const float before_zoom = view.zoom;
    const float before_scroll = view.scroll;
    const double anchor = std::clamp((at->x - content.min.x) / std::max(content.width(), 1.0f), 0.0f, 1.0f);
    const WheelRead wheel = read_wheel(ctx);
    const bool ctrl = wheel.modifiers.ctrl_or_command();
    const VisibleRange r = visible_range(view, length);
    // Starts from the zoom in effect, not view.zoom, which may exceed what the shortest span of
    // 0.1 allows; steps would otherwise seem lost there.
    const double zoom = r.length / r.span;
    if (std::fabs(wheel.zoom - 1.0f) > 0.0001f) {
        // The power strengthens the gesture: 1.1 becomes about 1.14. One frame scales by 0.4 to
        // 2.5 at most.
        const double factor = std::clamp(std::pow(static_cast<double>(wheel.zoom), 1.35), 0.4, 2.5);
        set_zoom_around(view, length, zoom * factor, anchor);
        if (ctrl) consume_wheel(ctx, WheelAxes::Vertical);
    } else if (ctrl && std::fabs(wheel.delta.y) > 0.1f) {
        // A wheel delta of 50 gives 1 + 0.3, a zoom factor of 1.3.
        const double factor = std::clamp(1.0 + wheel.delta.y * 0.006, 0.4, 2.5);
        set_zoom_around(view, length, zoom * factor, anchor);
        consume_wheel(ctx, WheelAxes::Vertical);
    } else if (r.span < r.length) {
        const bool horizontal = std::fabs(wheel.delta.x) > 0.1f;
        const bool shifted = wheel.modifiers.shift && std::fabs(wheel.delta.y) > 0.1f;
        if (horizontal || shifted) {
            const double d = horizontal ? wheel.delta.x : wheel.delta.y;
            const double scroll = view.scroll == view.scroll ? std::clamp(view.scroll, 0.0f, 1.0f) : 0.0;
            // Turns wheel points into time, then into a share of the hidden time: with length 100,
            // span 25 and width 500, a delta of -30 is 1.5 and adds 1.5 / 75 = 0.02. The test
            // r.span < r.length keeps the divisor above 0.
            view.scroll = static_cast<float>(std::clamp(
                scroll - d * r.span / ((r.length - r.span) * std::max(content.width(), 1.0f)), 0.0, 1.0));
            consume_wheel(ctx, horizontal ? WheelAxes::Horizontal : WheelAxes::Vertical);
        }
    }
    return view.zoom != before_zoom || view.scroll != before_scroll;
}

bool handle_row_wheel(PianoRollView& view, gui::Ui& ui, gui::Rect rect) {
    gui::Context& ctx = ui.ctx();
    if (!pointer_over(ui, rect)) return false;
    const WheelRead wheel = read_wheel(ctx);
    // Needs Alt; the negated comparison also refuses a NaN delta.
    if (!wheel.modifiers.alt || !(std::fabs(wheel.delta.y) > 0.1f)) return false;
    const float before = view.row_height;
    view.row_height = std::clamp(clamp_rows(view.row_height) + wheel.delta.y * 0.05f, 10.0f, 30.0f);
    consume_wheel(ctx, WheelAxes::Vertical);
    return view.row_height != before;
}

RollOutput PianoRoll::show(gui::Ui& ui, PianoRollView& view) const {
    gui::Context& ctx = ui.ctx();
    RollOutput out;
    // Written first because framing and the grid lattice read the tempo from the view.
    if (tempo_bpm) view.tempo = *tempo_bpm;
    const gui::WidgetId grid_id = id.with("note-grid");
    bool frame = false;
    if (show_tools) {
        frame = RollToolbar::strip(ui, view, {id, length, editable, &selection, velocity_colours});
        ui.add_space(4.0f);
    }
    // consume_key stands last, so F is taken only when the other conditions hold and is otherwise
    // left for other widgets.
    if (ui.enabled() && !selection.empty() && !is_interacting(view) && !gui::popups(ctx).any_open() &&
        gui::interaction(ctx).has_focus(grid_id) &&
        ctx.input().consume_key(gui::Modifiers::none(), gui::Key::F) > 0)
        frame = true;

    const gui::Vec2 avail = ui.available_size();
    const float width = std::fmax(avail.x, 120.0f);
    float lane_total = 0.0f;
    if (show_velocity) {
        // Open, the lane takes 15% of the free height within its limits: 400 points give 60.
        const float lane = view.lane_collapsed ? 20.0f : std::clamp(avail.y * 0.15f, 42.0f, 82.0f);
        lane_total = lane + ui.item_spacing().y;
    } else {
        // With the lane hidden nothing else here would end a velocity drag, and is_interacting
        // would go on blocking the wheel and following.
        view.velocity_drag.reset();
    }
    // At least three rows, then the larger of the minimum and the free height less 24 for the
    // ruler and the lane's share; with 400 free and lane_total 64 that is 312. NaN terms are
    // skipped.
    float height = 3.0f * clamp_rows(view.row_height);
    for (const float term : {min_height_px - lane_total, std::floor(avail.y - 24.0f - lane_total)})
        if (term == term) height = std::max(height, term);

    const float key_width = keyboard_column_width(ctx, show_velocity);
    std::optional<float> centre;
    // Framing wins over following. Both can move the view, so they run before the range is read.
    if (frame) {
        centre = frame_selection(notes, selection, view, length, height);
    } else if (follow_selection && !is_interacting(view)) {
        const PitchViewport stored = load_pitch_viewport(ctx, id).value_or(PitchViewport{});
        centre = piano_roll::follow_selection(ctx, id, notes, selection, view, length, stored).centre_pitch;
    }

    const gui::Vec2 top_left = ui.cursor();
    const gui::Rect whole = gui::Rect::from_min_size(top_left, {width, 24.0f + height + lane_total});
    const VisibleRange before = visible_range(view, length);
    const RollGeometry wheel_g = geometry(whole, key_width, before, beat_origin, whole.height() / 128.0f);
    const gui::Rect content{{wheel_g.content.min.x, whole.min.y}, {wheel_g.content.max.x, whole.max.y}};
    // Row height is tried only when the time view did not change. Both run before the range below
    // is computed, so the bands are drawn with the new view in this same frame.
    if (!handle_wheel(view, ui, whole, content, length)) handle_row_wheel(view, ui, whole);

    const VisibleRange range = visible_range(view, length);
    // When 128 rows do not fill the height they are stretched: rows of 10 make 1280, but a height
    // of 1536 draws rows of 12 and leaves view.row_height alone.
    const float content_height = std::max(height, clamp_rows(view.row_height) * 128.0f);

    const gui::Rect ruler = ui.allocate_exact_space({width, 24.0f});
    // Takes back the item spacing, so the grid starts right under the ruler.
    ui.add_space(-std::round(ui.item_spacing().y * 32.0f) / 32.0f);
    const vantle::Theme t = vantle::theme::current(ui);
    const RulerBand band{{{ruler.min.x, ruler.min.y}, {ruler.min.x + key_width, ruler.max.y}},
                         {{ruler.min.x + key_width, ruler.min.y}, {wheel_g.content.max.x, ruler.max.y}},
                         range.start,
                         range.span,
                         beat_origin};
    gui::Ui ruler_ui = ui.child_in_rect("ruler", ruler, gui::Layout::left_to_right());
    if (const auto seek = Ruler::show(ruler_ui, id, RulerColors::from_theme(t), band, playhead, view))
        out.events.push_back(RollEvent::seek(*seek));

    const bool has_notes = notes.has_notes();
    const PitchViewport now{0.0f, height, content_height / 128.0f, static_cast<std::uint8_t>(has_notes ? 1 : 0)};
    const std::optional<PitchViewport> stored = load_pitch_viewport(ctx, id);
    const std::optional<float> target = centre;
    const gui::WidgetId area_id = id.with("scroll");
    gui::ScrollArea area = gui::ScrollArea::vertical_only(area_id);
    area.max_height(height).shrink_to_content(false, false);
    // Reads viewport_ready before it is set below, so the first pass can be told from later ones.
    const std::optional<float> offset = PitchViewport::scroll_for(now, stored, view.viewport_ready, notes, target);
    if (offset) {
        area.scroll_offset({0.0f, *offset});
        ctx.request_repaint();
    }
    view.viewport_ready = true;
    const GridFrame f{*this, view, out.events, range, width, content_height, key_width};
    float pan_dy = 0.0f;
    const gui::ScrollOutput shown = area.show(ui, [&](gui::Ui& inner) { pan_dy = grid_body(inner, f); });
    float placed = shown.offset.y;
    // A requested offset wins over a pan made in the same pass.
    if (pan_dy != 0.0f && !offset) {
        // Rows follow the pointer: moving it down brings the higher rows into view.
        placed = std::clamp(placed - pan_dy, 0.0f, std::max(content_height - height, 0.0f));
        gui::scroll_to(ctx, area_id, {0.0f, placed});
    }
    if (offset) {
        // The area clamps to the content it knew before this pass, which is nothing on the
        // first one: place it again now that the content is measured.
        const float wanted = std::clamp(*offset, 0.0f, std::max(content_height - height, 0.0f));
        if (std::fabs(placed - wanted) > 0.5f) {
            gui::scroll_to(ctx, area_id, {0.0f, wanted});
            placed = wanted;
        }
    }
    // Stores the corrected offset rather than shown.offset, because the next pass starts from this
    // record.
    store_pitch_viewport(ctx, id, {placed, height, content_height / 128.0f, now.has_notes});

    if (show_velocity) {
        const float lane = lane_total - ui.item_spacing().y;
        // The same key width and range as the grid keep stems under their notes. The lane runs
        // last, so its events follow those of the ruler and grid.
        const VelocityLaneInputs lane_in{id, notes, &selection, key_width, editable, velocity_colours, range,
                                         playhead, beat_origin};
        VelocityLane::show(ui, lane_in, view, lane, out.events);
    }

    out.visible_start = range.start;
    out.visible_end = range.start + range.span;
    out.key_column_width = key_width;
    return out;
}

}  // namespace velmora::piano_roll
