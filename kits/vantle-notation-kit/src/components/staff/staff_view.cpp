/*
 * Runs one frame of the staff widget and returns at most one event for it. The score is engraved
 * into a layout with its own coordinates, and a single `origin` maps that layout to the screen;
 * painting adds it and hit tests subtract it. Within a frame the order matters: space is allocated
 * first, then the scroll is adjusted for a zoom, then the note menu and pitch drag get the
 * pointer, and only then may the view follow the cursor. Painting comes before clicks are read, so
 * an early return for a menu or drag still leaves the staff drawn.
 */
#include "velmora/staff/staff_view.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>

#include "velmora/gui/context.hpp"
#include "velmora/gui/painter.hpp"
#include "velmora/gui/response.hpp"
#include "velmora/gui/scroll_area.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/staff/engrave_view.hpp"
#include "velmora/staff/pitch_drag.hpp"
#include "velmora/staff/viewport.hpp"
#include "velmora/vantle/theme.hpp"

namespace velmora::staff {
namespace {

constexpr float min_view_height = 120.0f;
constexpr float max_origin_offset = 24.0f;
constexpr float drag_dot_radius = 0.47f;  // staff spaces

// A view outside any scroll area: nothing to move.
class FixedScroll final : public StaffScroll {
public:
    explicit FixedScroll(gui::Rect visible) : visible_(visible) {}
    gui::Rect visible() const override { return visible_; }
    void scroll_by(gui::Vec2) override {}
    void centre_on(gui::Rect, bool) override {}

private:
    gui::Rect visible_;
};

// Moves a shape in place, whichever kind the variant holds. A kind with no branch here stays where
// it is, so a new shape type that carries positions needs its own branch.
void translate(gui::Shape& shape, gui::Vec2 d) {
    std::visit(
        [&](auto& s) {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, gui::RectShape> || std::is_same_v<T, gui::ShadowShape>) {
                s.rect = s.rect.translate(d);
            } else if constexpr (std::is_same_v<T, gui::LineShape>) {
                s.from += d;
                s.to += d;
            } else if constexpr (std::is_same_v<T, gui::CircleShape>) {
                s.centre += d;
            } else if constexpr (std::is_same_v<T, gui::PathShape> || std::is_same_v<T, gui::CubicBezierShape> ||
                                 std::is_same_v<T, gui::QuadraticBezierShape>) {
                for (gui::Vec2& p : s.points) p += d;
            } else if constexpr (std::is_same_v<T, gui::MeshShape>) {
                for (gui::Vertex& v : s.vertices) v.pos += d;
            } else if constexpr (std::is_same_v<T, gui::TextShape>) {
                s.origin += d;
            }
        },
        shape);
}

// Paints in layout space into `target`, moved to `origin`.
template <class Paint>
void paint_at(gui::Painter& target, gui::Rect clip, gui::Vec2 origin, Paint&& paint) {
    // The clip is moved by -origin so that the painter can compare it with layout coordinates.
    // Shape, clip and bounds then all move back by the same amount; if one were left out, the
    // shape would be cut off or culled in the wrong place.
    gui::ShapeList local;
    gui::Painter p(local, clip.translate(-origin));
    paint(p);
    gui::ShapeList& out = target.list();
    for (const gui::ClippedShape& s : local.shapes()) {
        gui::Shape shape = s.shape;
        translate(shape, origin);
        out.add(s.clip.translate(origin), std::move(shape), s.bounds.translate(origin));
    }
}

const score::ScorePart* part_of(const StaffViewInput& input) {
    const score::WrittenScore* score = input.source.score;
    if (score == nullptr || input.part_index >= score->score.parts.size()) return nullptr;
    return &score->score.parts[input.part_index];
}

// Turns a measure of the view into the entry that events report. With a cursor, its view measure
// is the reference for choosing the nearest occurrence; without one, false and 0 are passed.
std::optional<std::uint64_t> entry_at(const StaffViewInput& input, std::optional<std::uint64_t> item,
                                      std::optional<StaffCursor> cursor) {
    if (!item) return std::nullopt;
    return StaffInput::nearest_occurrence(input.source, *item, cursor.has_value(), cursor ? cursor->view_measure : 0);
}


// Tuplet numbers in view, as labels at the place they are painted, so that screen readers and
// window tests find them.
void publish_tuplet_numbers(gui::Context& ctx, gui::WidgetId id, const StaffLayout& layout, gui::Vec2 origin,
                            gui::Rect visible) {
    const float f = layout.staff_space / reference_staff_space;
    const float size = 10.5f * f;
    const auto& tuplets = layout.placements.tuplets;
    for (std::size_t i = 0; i < tuplets.size(); ++i) {
        const TupletPlacement& t = tuplets[i];
        if (t.number.empty()) continue;
        // The number sits `f` above the bracket's y, or `f` below it when the tuplet is below,
        // since y grows downwards.
        const gui::Vec2 centre = origin + gui::Vec2{(t.left_x + t.right_x) / 2.0f, t.y - f * (t.below ? -1.0f : 1.0f)};
        // An estimated text box, not a measured one: 0.6 of the font size per byte. At f = 1 a "3"
        // gets a box 6.3 wide and 10.5 high.
        const gui::Vec2 half{0.3f * size * static_cast<float>(t.number.size()), 0.5f * size};
        const gui::Rect r{centre - half, centre + half};
        if (!visible.intersects(r)) continue;
        // The id uses the index in the full tuplet list, so a label keeps its id when others
        // scroll in or out of view.
        ctx.accessibility().add(id.with("tuplet").with(std::uint64_t{i}), gui::AccessRole::Label, t.number).rect = r;
    }
}

}  // namespace

// The last system may reach below `content_height`, so the larger of the two is used.
float StaffView::layout_height(const StaffLayout& layout) {
    return layout.systems.empty() ? layout.content_height : std::max(layout.content_height, layout.systems.back().bottom_y);
}

// Centres a short layout in the view, but never moves it down by more than `max_origin_offset`.
// Height 400 with a layout of 380 gives 10; with a layout of 300 the half gap is 50 and the result
// is 24. A layout taller than the view starts at 0.
float StaffView::origin_offset(float height, float layout_height) {
    const float d = (height - layout_height) * 0.5f;
    return d > 0.0f ? std::min(d, max_origin_offset) : 0.0f;  // NaN gives 0
}

// `cursor_item` indexes the played occurrences when the source has them, and the view's measures
// otherwise. The ticks come from that item, while the returned measure is the one on screen, so a
// repeated measure gets a cursor on each pass. An index out of range, or a measure that the view
// does not show, gives no cursor.
std::optional<StaffCursor> StaffView::cursor_of(const StaffViewInput& input) {
    if (!input.cursor_item) return std::nullopt;
    const std::uint64_t index = *input.cursor_item;
    const auto& measures = input.source.measures;
    const score::TimelineMeasure* item = nullptr;
    std::uint64_t view_measure = index;
    if (input.source.occurrences) {
        const auto& played = *input.source.occurrences;
        if (index >= played.size()) return std::nullopt;
        item = &played[index];
        // The view measure that shows the occurrence's written measure.
        const std::uint64_t key = item->measure_index;
        // When the view starts at the first measure without gaps, the index is the key itself and
        // the search is skipped.
        if (key < measures.size() && measures[key].measure_index == key) {
            view_measure = key;
        } else {
            const auto it = std::find_if(measures.begin(), measures.end(),
                                         [&](const score::TimelineMeasure& m) { return m.measure_index == key; });
            if (it == measures.end()) return std::nullopt;
            view_measure = static_cast<std::uint64_t>(it - measures.begin());
        }
    } else {
        if (index >= measures.size()) return std::nullopt;
        item = &measures[index];
    }
    // At least 1, so the division below is defined for an empty measure. The comparison comes
    // before the subtraction because the ticks are unsigned and would wrap.
    const std::uint64_t duration = std::max<std::uint64_t>(item->end_tick > item->start_tick ? item->end_tick - item->start_tick : 0, 1);
    // Before the start this is 0, and past the end it is capped at `duration`, so the fraction
    // stays within 0 and 1. From tick 480 to 960 with `now` at 600 it is 120 / 480 = 0.25.
    const std::uint64_t elapsed = input.now > item->start_tick ? input.now - item->start_tick : 0;
    const float fraction =
        static_cast<float>(static_cast<double>(std::min(elapsed, duration)) / static_cast<double>(duration));
    return StaffCursor{view_measure, fraction};
}

std::optional<std::uint64_t> StaffView::pick_item(std::optional<std::size_t> hit, const StaffLayout& layout,
                                                  gui::Vec2 point) {
    const auto& notes = layout.placements.notes;
    if (hit && *hit < notes.size()) return notes[*hit].view_measure;
    const auto m = StaffLayout::measure_at_point(layout.systems, point.x, point.y);
    if (!m) return std::nullopt;
    return m->view_measure;
}

StaffViewEvent StaffView::show(gui::Ui& ui, gui::WidgetId id, StaffViewInput& input, gui::Rect rect, bool editable,
                               const NoteMenuBody& menu_body) {
    gui::Context& ctx = ui.ctx();
    const score::ScorePart* part = part_of(input);
    // The same floor is used for engraving and for the allocated size, so a flat rect still gets a
    // usable view.
    const float h0 = std::max(rect.height(), min_view_height);
    const EngravedView engraved =
        engrave_view(ctx, id, input.source, part, rect.width(), h0, input.zoom_set != 0, input.zoom);
    const StaffLayout& layout = *engraved.layout;
    const float s = layout.staff_space;

    gui::Sense sense = gui::Sense::click_focus();
    if (editable) sense = sense | gui::Sense::drags();
    const float height = layout_height(layout);
    const gui::Vec2 size{layout.content_width, std::max(height, h0)};
    const gui::Response response = ui.allocate_rect({rect.min, rect.min + size}, sense, id);
    const gui::Rect visible = ui.clip_rect().intersect(response.rect);
    // The space is already allocated at this point, so the surrounding layout and scroll range
    // stay right even when nothing is visible.
    if (!ui.clip_rect().intersects(response.rect) || !visible.is_positive()) return StaffViewEvent::nothing();

    const gui::Vec2 origin{response.rect.min.x,
                           response.rect.min.y + origin_offset(response.rect.height(), height)};
    // Without a scroll area tag the fixed scroll is used, whose moves do nothing, so the code
    // below needs no separate case.
    const gui::WidgetId* area = ui.tag<gui::WidgetId>(gui::kScrollAreaTag);
    GuiStaffScroll area_scroll(ctx, area != nullptr ? *area : gui::WidgetId{}, ui.clip_rect());
    FixedScroll fixed(ui.clip_rect());
    StaffScroll& scroll = area != nullptr ? static_cast<StaffScroll&>(area_scroll) : fixed;

    // The old systems are placed with the offset that their own height gives. Using the new origin
    // would mix the change of centring into the comparison of old and new positions.
    std::optional<PlacedSystems> previous;
    if (engraved.previous) {
        const float prev_height = layout_height(*engraved.previous);
        previous = PlacedSystems{engraved.previous->systems,
                                 {response.rect.min.x,
                                  response.rect.min.y + origin_offset(std::max(prev_height, h0), prev_height)}};
    }
    zoom_anchor(ctx, id, scroll, previous, {layout.systems, origin});

    const std::optional<StaffCursor> cursor = cursor_of(input);

    const NoteHitContext hit{origin, &input.source, input.part_index, cursor.has_value(),
                             cursor ? cursor->view_measure : 0};
    // Runs before the pitch drag, because an open menu turns dragging off.
    const auto target = note_menu(ctx, response, engraved.layout, hit, menu_body);
    const bool menu_open = target.has_value();
    input.menu_target = target ? std::optional{target->note_id} : std::nullopt;

    // Called even when dragging is not allowed, with the flag false. Half a staff space is the
    // distance between neighbouring staff positions.
    const PitchDragResult drag = pitch_drag(ctx, response, editable && !menu_open, 0.5f * s, layout, origin);
    const bool dragging = std::holds_alternative<PitchDragPreview>(drag) || std::holds_alternative<PitchDragConsumed>(drag);

    // Following stops while a menu is open or a note is held, as scrolling would move the staff
    // away under the pointer.
    if (input.follow != 0 && input.follow_state != nullptr && !menu_open && !dragging && cursor) {
        follow_cursor(ctx, id, scroll, *input.follow_state, cursor->view_measure, cursor->fraction, layout, origin,
                      engraved.previous != nullptr);
    }

    const vantle::Theme theme = vantle::theme::current(ui);
    gui::Painter& painter = ui.painter();
    paint_at(painter, visible, origin, [&](gui::Painter& p) {
        paint_notes(ctx, p, {&theme, &input.source, input.menu_target}, layout, cursor);
    });
    publish_tuplet_numbers(ctx, id, layout, origin, visible);

    if (menu_open) return StaffViewEvent::nothing();
    // Drawn after the notes, so the guide line and dot lie on top of them.
    if (const auto* preview = std::get_if<PitchDragPreview>(&drag)) {
        gui::Painter p = painter.with_clip(visible);
        p.line(preview->from, preview->to, {1.0f, theme.accent_strong});
        p.circle_filled(preview->to, drag_dot_radius * s, theme.accent_strong);
        ctx.set_cursor_icon(gui::CursorIcon::ResizeVertical);
        return StaffViewEvent::nothing();
    }
    if (const auto* commit = std::get_if<PitchDragCommit>(&drag)) {
        return {StaffViewEventKind::PitchDragged, commit->note_id, commit->steps};
    }
    // What remains here is a drag that used up the input without a result; returning keeps it from
    // also counting as a click.
    if (!std::holds_alternative<PitchDragNothing>(drag)) return StaffViewEvent::nothing();

    const auto& notes = layout.placements.notes;
    const gui::PointerState& pointer = ctx.pointer();
    if (response.hovered && pointer.latest_position) {
        const gui::Vec2 at = *pointer.latest_position - origin;
        if (StaffLayout::note_at(notes, at.x, at.y, s)) {
            ctx.set_cursor_icon(editable ? gui::CursorIcon::ResizeVertical : gui::CursorIcon::PointingHand);
        }
    }
    // The interaction position is preferred, with the latest pointer position as the fallback.
    const std::optional<gui::Vec2> position = pointer.interact_position ? pointer.interact_position : pointer.latest_position;
    if (!position) return StaffViewEvent::nothing();
    if (!response.clicked && !response.double_clicked) return StaffViewEvent::nothing();
    const gui::Vec2 at = *position - origin;
    const std::optional<std::size_t> head = StaffLayout::note_at(notes, at.x, at.y, s);
    // Tested before the single click, so a response with both flags set reports the double click.
    // It reports an entry even when a note head was hit, whereas a single click on a head reports
    // the note.
    if (response.double_clicked) {
        const auto entry = entry_at(input, pick_item(head, layout, at), cursor);
        if (!entry) return StaffViewEvent::nothing();
        return {StaffViewEventKind::ItemDoubleClicked, *entry, 0};
    }
    if (head) return {StaffViewEventKind::NoteClicked, notes[*head].note_id, 0};
    const auto entry = entry_at(input, pick_item(std::nullopt, layout, at), cursor);
    if (!entry) return StaffViewEvent::nothing();
    return {StaffViewEventKind::ItemClicked, *entry, 0};
}

}  // namespace velmora::staff
