/*
 * Draws the strip of velocity stems for a piano roll and turns pointer input on it into roll
 * events. VelocityLane::show makes one pass per frame in a fixed order: layout and fold toggle,
 * hit test, press, guard, click, delta, release, painting. The drag in progress lives in the view,
 * while a record of the group it began with is kept in the context under the stems' widget id.
 * Notes are not changed here: a finished drag becomes an event carrying a velocity delta, and
 * until then the delta affects only what is painted.
 */
#include "velmora/piano_roll/velocity.hpp"

#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/text_layout.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/i18n/window.hpp"
#include "velmora/piano_roll/painting.hpp"
#include "velmora/piano_roll/roll_state.hpp"
#include "velmora/vantle/icons.hpp"
#include "velmora/vantle/theme.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <memory>
#include <string>

namespace velmora::piano_roll {

namespace {

namespace i18n = kit::i18n;
using gui::Color32;

constexpr vantle::Icon kChevronOpen = vantle::icons::kChevronDown;
constexpr vantle::Icon kChevronClosed = vantle::icons::kChevronRight;

// The lane works in 1 to 127: a velocity of 0 is raised to 1 and still gets a stem, and a sum such
// as 120 + 20 stops at 127.
std::uint8_t lane_velocity(int v) { return static_cast<std::uint8_t>(std::clamp(v, 1, 127)); }

float stem_x(const RollGeometry& g, double start) {
    return static_cast<float>(static_cast<double>(g.content.min.x) +
                              (start - g.view_start) / g.span * static_cast<double>(g.content.width()));
}

// One mesh of stems and heads: a fixed colour, or the velocity palette.
class StemBatch {
public:
    StemBatch(Color32 colour, std::optional<bool> palette_dark) : colour_(colour), palette_dark_(palette_dark) {}

    void add(float x, std::uint8_t v, const Rect& plot, bool stem, bool head) {
        const float y = stem_top(plot, v);
        const Color32 c = palette_dark_ ? note_palette(v, *palette_dark_) : colour_;
        if (stem) quad(x - 0.8f, y, x + 0.8f, plot.max.y, c);
        if (head) quad(x - 3.0f, y - 1.5f, x + 3.0f, y + 1.5f, c);
    }
    // Counts four vertices to a quad. Read it before paint, which moves the mesh away.
    std::size_t quads() const noexcept { return mesh_.vertices.size() / 4; }
    void paint(gui::Painter& p) {
        if (!mesh_.vertices.empty()) p.mesh(std::move(mesh_));
    }

private:
    void quad(float x0, float y0, float x1, float y1, Color32 c) {
        const auto base = static_cast<std::uint32_t>(mesh_.vertices.size());
        mesh_.vertices.push_back({{x0, y0}, {}, c});
        mesh_.vertices.push_back({{x1, y0}, {}, c});
        mesh_.vertices.push_back({{x1, y1}, {}, c});
        mesh_.vertices.push_back({{x0, y1}, {}, c});
        for (const std::uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) mesh_.indices.push_back(base + k);
    }

    gui::MeshShape mesh_;
    Color32 colour_;
    std::optional<bool> palette_dark_;
};

// Velocities present per physical pixel column of the plot, for one batch.
struct ColumnSets {
    std::vector<std::array<std::uint64_t, 2>> bits;

    // Word 0 holds velocities 0 to 63 and word 1 holds 64 to 127, so 100 sets bit 36 of word 1.
    // Repeats in a column fold into one bit. The column is not checked here; the caller must keep
    // it below bits.size().
    void set(std::size_t column, std::uint8_t v) { bits[column][v >> 6] |= std::uint64_t{1} << (v & 63); }
    // Draws one stem per occupied column, up to its highest velocity, then a head for each
    // distinct velocity; the shorter stems would lie on the same line.
    void flush(StemBatch& batch, const Rect& plot, float pixels_per_point) const {
        for (std::size_t c = 0; c < bits.size(); ++c) {
            const auto& b = bits[c];
            if ((b[0] | b[1]) == 0) continue;
            const float x = static_cast<float>(c) / pixels_per_point + plot.min.x;
            // The highest set bit gives the top: for velocity 100, bit 36 of word 1 has 27 zeros
            // above it, and 127 - 27 = 100.
            const int top = b[1] != 0 ? 127 - std::countl_zero(b[1]) : 63 - std::countl_zero(b[0]);
            batch.add(x, static_cast<std::uint8_t>(top), plot, true, false);
            for (int v = 1; v <= top; ++v)
                if ((b[static_cast<std::size_t>(v >> 6)] >> (v & 63)) & 1u)
                    batch.add(x, static_cast<std::uint8_t>(v), plot, false, true);
        }
    }
};

std::size_t note_count(const RollNotes& notes) {
    return notes.index() != nullptr ? notes.index()->size() : notes.views().size();
}

// True while the selection still matches the group recorded at the press: both absent, or the same
// ids in the iteration order they were copied in.
bool same_group(const std::optional<GroupDragSnapshot>& stored, const RollSelection::IdSet* now) {
    const GroupDragRecord* record = stored && *stored ? stored->value().get() : nullptr;
    if (record == nullptr || now == nullptr) return record == nullptr && now == nullptr;
    return record->ids.size() == now->size() && std::equal(record->ids.begin(), record->ids.end(), now->begin());
}

RollEvent lane_event(RollEventKind kind, NoteId note) { return RollEvent::of(kind, note); }
RollEvent audition(std::uint8_t pitch, std::uint8_t velocity) { return RollEvent::audition_at(pitch, velocity); }

void paint_text(gui::Painter& p, gui::Fonts& fonts, std::string_view text, float size, gui::Vec2 at, float align,
                Color32 colour) {
    const auto galley = fonts.layout_no_wrap(text, gui::FontId::proportional(size));
    const gui::Vec2 s = galley->size();
    gui::paint_galley_in(p, {at.x - s.x * align, at.y - s.y / 2.0f}, *galley, colour);
}

}  // namespace

// Freezes the press position and starting velocity, so later deltas are measured from the press
// and do not add up frame by frame. For a note in a group, low and high become the group's
// extremes; otherwise, or when no range is found, both are the note's own velocity.
VelocityDrag VelocityDrag::begin(const RollSelection& selection, const RollNotes& notes, const StemHit& hit,
                                 float press_y) {
    VelocityDrag d;
    d.note = hit.note.id;
    d.press_y = press_y;
    d.velocity = lane_velocity(hit.note.velocity);
    d.low = d.high = d.velocity;
    if (selection.group_of(hit.note.id) != nullptr) {
        d.mode = VelocityDragMode::Group;
        if (const auto span = velocity_range(selection, notes)) {
            d.low = span->first;
            d.high = span->second;
        }
    }
    return d;
}

// Dragging over the full plot height covers 126 steps, the distance from 1 to 127; upward is
// positive because y grows downward. On a plot 63 high, moving up 10 points gives 10 * 126 / 63 =
// 20.
std::int16_t VelocityDrag::delta(float y, float plot_height) const noexcept {
    if (!std::isnormal(plot_height) || plot_height < 0.0f) return 0;
    // These limits keep the lowest and highest dragged notes inside 1 to 127, so a group keeps its
    // spacing. With low 40 and high 100 the delta stays within -39 and 27.
    const int lo = 1 - static_cast<int>(lane_velocity(low));
    const int hi = 127 - static_cast<int>(lane_velocity(high));
    const float raw = std::round((press_y - y) * 126.0f / plot_height);
    // NaN fails raw == raw; without this test it would pass through std::clamp and reach the
    // integer cast, which is undefined for it.
    if (lo > hi || !(raw == raw)) return 0;
    return static_cast<std::int16_t>(std::clamp(raw, static_cast<float>(lo), static_cast<float>(hi)));
}

// Painting, hit testing and the delta scale share this rectangle, so the pointer and the drawn
// stems agree.
Rect VelocityLane::plot_rect(const RollGeometry& lane) noexcept {
    return Rect{{lane.content.min.x, lane.content.min.y + 6.0f}, {lane.content.max.x, lane.content.max.y - 6.0f}};
}

std::optional<StemHit> VelocityLane::hit_stem(const RollNotes& notes, const RollSelection& selection,
                                              const RollGeometry& lane, float x, float y) {
    return best_stem_hit(notes, StemProbe{&lane, &selection, plot_rect(lane), x, y});
}

LaneStats VelocityLane::show(gui::Ui& ui, const VelocityLaneInputs& in, PianoRollView& view, float lane_height,
                             std::vector<RollEvent>& events) {
    gui::Context& ctx = ui.ctx();
    const RollSelection none;
    const RollSelection& selection = in.selection != nullptr ? *in.selection : none;
    LaneStats stats;

    // 1. Layout.
    const gui::Rect whole = ui.allocate_exact_space({std::fmax(ui.available_size().x, 120.0f), lane_height});
    const RollGeometry g = band_geometry({whole.min.x, whole.min.y, whole.max.x, whole.max.y}, in.key_width, in.range,
                                         in.beat_origin, lane_height / 128.0f);
    const vantle::Theme t = vantle::theme::current(ui);
    gui::Painter p = ui.painter().with_clip(whole.intersect(ui.clip_rect()));
    gui::Fonts& fonts = gui::fonts(ctx);
    const i18n::Catalog catalog = i18n::Catalog::kit_for(i18n::active_language(ctx));

    // 2. Background.
    p.rect_filled(whole, {}, t.panel_surface);
    p.line(whole.min, {whole.max.x, whole.min.y}, {1.0f, t.border});

    // 3. Fold toggle.
    const gui::Rect column = g.key_column;
    // Folded, the whole strip is the button; open, only the key column is, which leaves the
    // content to the stems.
    const gui::Response toggle = ui.interact(view.lane_collapsed ? whole : column, in.roll.with("velocity-toggle"),
                                             gui::Sense::click_focus());
    gui::AccessNode& node = ctx.accessibility().add(toggle.id, gui::AccessRole::Button, catalog.lookup("roll.velocity"));
    node.rect = toggle.rect;
    if (toggle.has_focus) node.state |= gui::access_state::kFocused;
    if (toggle.clicked) {
        // lane_height was passed in before this flip, so this frame paints the new state at the
        // old height; the repaint gives the next one a fresh layout.
        view.lane_collapsed = !view.lane_collapsed;
        view.velocity_drag.reset();
        ctx.request_repaint();
    }
    toggle.on_hover_cursor(gui::CursorIcon::PointingHand);
    gui::hover_tooltip(toggle, catalog.lookup(view.lane_collapsed ? "roll.show_velocity" : "roll.hide_velocity"));

    // 4. Column: chevron and name.
    const float middle = whole.center().y;
    vantle::icons::paint(view.lane_collapsed ? kChevronClosed : kChevronOpen, p,
                         gui::Rect::from_center_size({column.max.x - 6.0f, middle}, {10.0f, 10.0f}), t.muted_text);
    paint_text(p, fonts, catalog.lookup("roll.velocity"), 10.0f, {column.min.x + 2.0f, middle}, 0.0f, t.text);

    // 5. Folded: nothing more.
    const gui::WidgetId stems_id = roll_ids::velocity_stems(in.roll);
    if (view.lane_collapsed) {
        view.velocity_drag.reset();
        end_group_drag(ctx, stems_id);
        return stats;
    }

    // 6. Column edge and scale labels.
    p.line({column.max.x, whole.min.y}, {column.max.x, whole.max.y}, {1.0f, t.border});
    const Rect plot = plot_rect(g);
    if (lane_height >= 58.0f) {
        paint_text(p, fonts, "127", 9.0f, {column.max.x - 6.0f, plot.min.y + 3.0f}, 1.0f, t.muted_text);
        paint_text(p, fonts, "1", 9.0f, {column.max.x - 6.0f, plot.max.y - 3.0f}, 1.0f, t.muted_text);
    }

    // 7. Beat lines and the middle line.
    gui::Painter plot_p = p.with_clip(g.content.intersect(p.clip()));
    for (const double time : beat_grid_lines(g, view)) {
        const float x = stem_x(g, time);
        plot_p.line({x, plot.min.y}, {x, plot.max.y}, {1.0f, t.border});
    }
    const float mid = (plot.min.y + plot.max.y) / 2.0f;
    plot_p.line({plot.min.x, mid}, {plot.max.x, mid}, {1.0f, t.border});

    // 8. The stems area.
    const gui::Response r = ui.interact(g.content, stems_id,
                                        gui::Sense::click_and_drag() | gui::Sense::focusable());
    ctx.accessibility().add(stems_id, gui::AccessRole::Canvas, catalog.lookup("roll.velocity")).rect = plot;
    const bool window_focus = ctx.input().window_focused();
    // Losing one of these mid-drag drops the drag without an event. Clicks in step 13 do not need
    // in.editable, so a read-only roll can still select and audition.
    const bool editing = in.editable && ui.enabled() && window_focus;
    if (!editing) view.velocity_drag.reset();

    // 9. Hover.
    const gui::PointerState& pointer = ctx.pointer();
    std::optional<gui::Vec2> probe;
    if (r.pressed && pointer.interact_position) {
        probe = pointer.interact_position;
    } else if (r.hovered) {
        probe = pointer.latest_position;
    }
    std::optional<StemHit> hovered;
    if (probe) hovered = hit_stem(in.notes, selection, g, probe->x, probe->y);

    // 10. Press.
    const bool pressed_now = std::any_of(pointer.pressed.begin(), pointer.pressed.end(), [](bool b) { return b; });
    if (editing && pressed_now && r.pressed && pointer.press_origin) {
        const gui::Vec2 o = *pointer.press_origin;
        if (const auto hit = hit_stem(in.notes, selection, g, o.x, o.y)) {
            view.velocity_drag = VelocityDrag::begin(selection, in.notes, *hit, o.y);
            // Stays empty for a note outside a group and is stored even so, replacing what an
            // earlier drag left; step 11 then matches empty against no group.
            GroupDragSnapshot snapshot;
            if (const RollSelection::IdSet* group = selection.group_of(hit->note.id))
                snapshot = std::make_shared<const GroupDragRecord>(
                    GroupDragRecord{std::vector<NoteId>(group->begin(), group->end()), *view.velocity_drag});
            store_group_drag(ctx, stems_id, std::move(snapshot));
        }
    }

    // 11. Guard: a changed group or Escape cancels.
    if (view.velocity_drag) {
        // If a group of three loses a member mid-drag, the sizes 3 and 2 differ and the drag ends,
        // because its low and high no longer describe the notes that would move.
        if (!same_group(load_group_drag(ctx, stems_id), selection.group_of(view.velocity_drag->note)) ||
            ctx.input().key_pressed(gui::Key::Escape))
            view.velocity_drag.reset();
    }

    // 12. Dragging a note that is not selected selects it.
    const bool primary_drag = r.drag_button == gui::PointerButton::Primary;
    // Checked at both ends of the drag, so a note still unselected when it stops is asked for
    // again. The selection itself is not changed here.
    if (view.velocity_drag && primary_drag && (r.drag_started || r.drag_stopped) &&
        !selection.contains(view.velocity_drag->note))
        events.push_back(lane_event(RollEventKind::SelectNote, view.velocity_drag->note));

    // 13. Click.
    if (ui.enabled() && window_focus && r.clicked && hovered) {
        if (selection.ids() != nullptr && ctx.input().modifiers().shift) {
            events.push_back(lane_event(RollEventKind::ToggleNote, hovered->note.id));
        } else {
            events.push_back(lane_event(RollEventKind::SelectNote, hovered->note.id));
            events.push_back(audition(hovered->note.pitch, lane_velocity(hovered->note.velocity)));
        }
    }

    // 14. Delta.
    std::int16_t delta = 0;
    const bool released = pointer.was_released(gui::PointerButton::Primary);
    const std::optional<gui::Vec2> at = released && pointer.interact_position ? pointer.interact_position
                                                                              : pointer.latest_position;
    if (view.velocity_drag && at) delta = view.velocity_drag->delta(at->y, plot.height());

    // 15. Release.
    std::optional<VelocityDrag> drawn = view.velocity_drag;
    if (view.velocity_drag && r.drag_stopped && primary_drag) {
        const VelocityDrag d = *view.velocity_drag;
        view.velocity_drag.reset();
        // A drag that ends where it began sends nothing. Otherwise the event carries the change,
        // not a velocity; a note at 90 with delta 20 is auditioned at 110.
        if (delta != 0) {
            RollEvent e = lane_event(RollEventKind::NudgeVelocity, d.note);
            e.velocity_delta = delta;
            events.push_back(e);
            if (const auto note = find_with_pending(in.notes, d.note))
                events.push_back(audition(note->pitch, lane_velocity(lane_velocity(note->velocity) + delta)));
        }
    } else if (view.velocity_drag && !pointer.primary_down()) {
        // The primary button is up without a primary drag stop: no event is sent, and clearing
        // drawn keeps the delta from being painted.
        view.velocity_drag.reset();
        drawn.reset();
    }
    if (!view.velocity_drag) end_group_drag(ctx, stems_id);

    // 16. Value label and cursor.
    if (hovered || drawn) {
        const int value = drawn ? lane_velocity(drawn->velocity + delta) : lane_velocity(hovered->note.velocity);
        paint_text(p, fonts, std::to_string(value), 10.0f, {column.center().x, middle + 13.0f}, 0.5f, t.muted_text);
        if (editing) ctx.set_cursor_icon(gui::CursorIcon::ResizeVertical);
    }

    // 17. Stems: the normal batch under the highlighted one.
    const float ppp = ctx.input().pixels_per_point() > 0.0f ? ctx.input().pixels_per_point() : 1.0f;
    // Columns are physical pixels: 400 points at 2 pixels per point make 800.
    const std::size_t columns = static_cast<std::size_t>(std::max(std::ceil(plot.width() * ppp), 1.0f));
    const double share = in.range.length > 0.0 ? in.range.span / in.range.length : 1.0;
    // Estimates the visible notes as if they were spread evenly over the length. With 100000
    // notes, a tenth of the length in view and 1600 columns, 10000 exceeds 4800, so stems are
    // merged per pixel column.
    stats.dense = static_cast<double>(note_count(in.notes)) * share > 3.0 * static_cast<double>(columns);
    StemBatch normal(t.muted_text, in.velocity_colours ? std::optional<bool>(t.dark) : std::nullopt);
    StemBatch lit(in.velocity_colours ? t.text : t.accent, std::nullopt);
    std::array<ColumnSets, 2> sets;
    if (stats.dense)
        for (ColumnSets& s : sets) s.bits.assign(columns, {0, 0});
    const bool group_drag = drawn && drawn->mode == VelocityDragMode::Group;
    const double end = in.range.start + in.range.span;
    WindowWalk walk = in.notes.in_window(RollWindow{in.range.start, end, 0, 255});
    while (const auto note = walk.next()) {
        // A stem marks a note's start, so a note that began before the window and only reaches
        // into it gets none.
        if (note->start < in.range.start || note->start > end) continue;
        const bool selected = selection.contains(note->id);
        const bool dragged = drawn && drawn->note == note->id;
        const bool high = selected || dragged || (hovered && hovered->note.id == note->id);
        int v = lane_velocity(note->velocity);
        // In a group drag each selected note shifts by the same delta; otherwise only the grabbed
        // one does.
        if (dragged || (group_drag && selected)) v = lane_velocity(v + delta);
        const float x = stem_x(g, note->start);
        if (!stats.dense) {
            (high ? lit : normal).add(x, static_cast<std::uint8_t>(v), plot, true, true);
            continue;
        }
        // Snaps to the nearest column: 10.3 points at 2 pixels per point is 20.6, so column 21,
        // drawn at 10.5. At the right edge rounding can reach `columns`, one past the array, hence
        // the bounds test.
        const float c = std::round((x - plot.min.x) * ppp);
        if (c >= 0.0f && c < static_cast<float>(columns))
            sets[high ? 1 : 0].set(static_cast<std::size_t>(c), static_cast<std::uint8_t>(v));
    }
    if (stats.dense) {
        sets[0].flush(normal, plot, ppp);
        sets[1].flush(lit, plot, ppp);
    }
    // Counted before painting, which moves the meshes out of the batches.
    stats.stem_quads = normal.quads() + lit.quads();
    normal.paint(plot_p);
    lit.paint(plot_p);

    // 18. Playhead.
    if (in.playhead >= in.range.start && in.playhead <= end) {
        const float x = stem_x(g, in.playhead);
        p.line({x, whole.min.y}, {x, whole.max.y}, {1.0f, t.accent});
    }
    return stats;
}

}  // namespace velmora::piano_roll
