/*
 * Scrolls the staff view for two reasons: to hold one point of the music still while the layout
 * changes scale, and to bring the cursor's system and measure into view. Both functions read the
 * visible rectangle from a StaffScroll, remember what they need between calls in the context's
 * memory under a key derived from the widget id, and then ask the StaffScroll to move.
 * GuiStaffScroll carries that out on a gui scroll area.
 */
#include "velmora/staff/viewport.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "velmora/base/fatal.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/memory.hpp"
#include "velmora/gui/scroll_area.hpp"
#include "velmora/kit/scroll_paging.hpp"
#include "velmora/staff/geometry.hpp"
#include "velmora/staff/spacing.hpp"

namespace velmora::staff {
namespace {

gui::Rect rect_of(const PlacedMeasure& m) { return {{m.left_x, m.top_y}, {m.right_x, m.bottom_y}}; }

// Where `value` lies between lo and hi; 0 when the extent is not positive.
float fraction_in(float value, float lo, float hi) { return hi - lo > 0.0f ? (value - lo) / (hi - lo) : 0.0f; }

}  // namespace

// Here delta is how far the content moves on screen; the gui call takes the opposite sign.
void GuiStaffScroll::scroll_by(gui::Vec2 delta) { gui::scroll_by(*ctx_, area_, -delta); }

void GuiStaffScroll::centre_on(gui::Rect target, bool animated) {
    const gui::Vec2 delta = visible_.center() - target.center();
    if (animated) {
        gui::scroll_by_animated(*ctx_, area_, -delta);
    } else {
        scroll_by(delta);
    }
}

// Finds the measure under the probe in the previous layout, then scrolls so that the same fraction
// of that measure in the current layout lands on the same spot. Without a previous layout the
// stored anchor is dropped.
void zoom_anchor(gui::Context& ctx, gui::WidgetId id, StaffScroll& scroll, std::optional<PlacedSystems> previous,
                 PlacedSystems current) {
    gui::Memory& memory = ctx.memory();
    const gui::WidgetId key = id.with(zoom_anchor_memory_key);
    if (!previous) {
        memory.remove<ZoomAnchor>(key);
        return;
    }
    const gui::Rect view = scroll.visible();
    const auto hover = ctx.pointer().latest_position;
    const gui::Vec2 probe = hover && view.min.x <= hover->x && hover->x <= view.max.x && view.min.y <= hover->y &&
                                    hover->y <= view.max.y
                                ? *hover
                                : view.center();
    std::optional<ZoomAnchor> anchor = memory.get<ZoomAnchor>(key);
    // While the probe stays within 1 px the stored anchor is reused, so successive zoom steps aim
    // at one fixed point and do not drift. The negated test also renews the anchor when the
    // distance is NaN.
    if (!anchor || !(std::hypot(anchor->probe.x - probe.x, anchor->probe.y - probe.y) < 1.0f)) {
        const auto systems = previous->systems;
        const gui::Vec2 p = probe - previous->origin;
        if (systems.empty()) return;
        // Needs the systems ordered by bottom edge. A probe between two systems takes the lower
        // one, a probe below them all the last.
        auto sys = std::partition_point(systems.begin(), systems.end(), [&](const StaffSystem& s) { return s.bottom_y < p.y; });
        if (sys == systems.end()) --sys;
        const auto& measures = sys->measures;
        if (measures.empty()) return;
        auto m = std::partition_point(measures.begin(), measures.end(), [&](const PlacedMeasure& x) { return x.right_x < p.x; });
        if (m == measures.end()) --m;
        // Clamping keeps the fractions within 0 to 1 when the probe lies in a margin.
        const gui::Vec2 c = geometry::clamp_to_rect(p, rect_of(*m));
        anchor = ZoomAnchor{probe, m->view_measure,
                            {fraction_in(c.x, m->left_x, m->right_x), fraction_in(c.y, m->top_y, m->bottom_y)},
                            previous->origin + c};
    }
    memory.insert(key, *anchor);
    const auto systems = current.systems;
    const std::size_t s = StaffLayout::system_of_measure(systems, anchor->view_measure);
    if (s >= systems.size()) return;
    const auto& measures = systems[s].measures;
    const std::uint64_t m0 = measures.front().view_measure;
    // View measures are taken as consecutive within a system, so the difference is the index. The
    // first test keeps the unsigned subtraction from wrapping.
    if (anchor->view_measure < m0 || anchor->view_measure - m0 >= measures.size()) return;
    const PlacedMeasure& m = measures[anchor->view_measure - m0];
    const gui::Vec2 point = current.origin + gui::Vec2{m.left_x + anchor->fraction.x * (m.right_x - m.left_x),
                                                       m.top_y + anchor->fraction.y * (m.bottom_y - m.top_y)};
    // With both origins at 0, a probe at x 150 in a measure from 100 to 300 has fraction 0.25; if
    // that measure now spans 200 to 600, the point is at 300 and the content moves by -150.
    scroll.scroll_by(anchor->anchor - point);
}

void follow_cursor(gui::Context& ctx, gui::WidgetId id, StaffScroll& scroll, kit::FollowState& state,
                   std::uint64_t cursor_measure, float cursor_fraction, const StaffLayout& layout, gui::Vec2 origin,
                   bool re_engraved) {
    const auto& systems = layout.systems;
    const std::size_t s = StaffLayout::system_of_measure(systems, cursor_measure);
    if (s >= systems.size()) return;
    const gui::Rect view = scroll.visible();
    const float width = view.max.x - view.min.x;
    const bool changed = kit::FollowState::retarget(state, true, s, width);
    gui::Memory& memory = ctx.memory();
    const gui::WidgetId key = id.with(follow_cursor_memory_key);
    const std::optional<CursorMark> mark = memory.get<CursorMark>(key);
    // Stored before the returns below, so the next call compares with this position even when this
    // one does not scroll.
    memory.insert(key, CursorMark{cursor_measure, cursor_fraction});
    if (re_engraved) return;
    const StaffSystem& system = systems[s];
    gui::Rect target = view;
    bool vertical = false;
    // Comparing bits makes a NaN fraction equal to itself, which == would not.
    const auto same_bits = [](float a, float b) {
        return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
    };
    if (changed) {
        const float top = origin.y + system.top_y;
        const float bottom = origin.y + system.bottom_y;
        if (view.min.y > top || view.max.y < bottom) {
            target.min.y = top;
            target.max.y = bottom;
            vertical = true;
        }
    } else if (mark && mark->view_measure == cursor_measure && same_bits(mark->fraction, cursor_fraction)) {
        // A cursor that has not moved leaves the view where it is, so scrolling by hand is not
        // undone.
        return;
    }
    if (width < layout.content_width) {
        const auto& measures = system.measures;
        if (measures.empty()) {
            base::fatal("a system without measures holds the cursor");
        }
        const std::uint64_t m0 = measures.front().view_measure;
        if (cursor_measure < m0 || cursor_measure - m0 >= measures.size()) return;
        const PlacedMeasure& m = measures[cursor_measure - m0];
        const float x0 = origin.x + m.left_x;
        const float x1 = origin.x + m.right_x;
        std::optional<std::pair<float, float>> span;
        // A measure that fits the view is brought in whole, and only on entering it or its system.
        // A wider one is tracked at the cursor itself, with one staff space on either side.
        if (width >= x1 - x0) {
            if (changed || !mark || mark->view_measure != cursor_measure) span = {x0, x1};
        } else if (cursor_measure < layout.placements.spacing.size()) {
            const float x = origin.x + LinearCurve::sample(layout.placements.spacing[cursor_measure], cursor_fraction);
            span = {x - layout.staff_space, x + layout.staff_space};
        }
        if (span && (view.min.x > span->first || view.max.x < span->second)) {
            target.min.x = span->first;
            target.max.x = span->second;
            // The target also holds any vertical change, so one immediate jump covers both axes;
            // without one its y range is the view's and the height stays put.
            scroll.centre_on(target, false);
            return;
        }
    }
    if (vertical) scroll.centre_on(target, true);
}

}  // namespace velmora::staff
