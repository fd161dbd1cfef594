#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "staff_fixture.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/memory.hpp"
#include "velmora/gui/scroll_area.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/kit/scroll_paging.hpp"
#include "velmora/staff/viewport.hpp"

namespace velmora::staff {
namespace {

using gui::Rect;
using gui::Vec2;

// Records what the operations ask of the scroll area.
struct FakeScroll final : StaffScroll {
    Rect view{{0, 0}, {400, 300}};
    std::vector<Vec2> by;
    struct Centre {
        Rect target;
        bool animated;
    };
    std::vector<Centre> centred;
    Rect visible() const override { return view; }
    void scroll_by(Vec2 delta) override { by.push_back(delta); }
    void centre_on(Rect target, bool animated) override { centred.push_back({target, animated}); }
};

const gui::WidgetId staff_id = gui::WidgetId::from_key("staff");

// Two systems of two 150 px measures each; the second system 200 px lower.
std::vector<StaffSystem> two_systems(float width = 150.0f) {
    std::vector<StaffSystem> out = {test::system_of({0, 1}, 8.5f, width), test::system_of({2, 3}, 8.5f, width, 2)};
    out[1].top_y += 200.0f;
    out[1].bottom_y += 200.0f;
    for (auto& m : out[1].measures) m.top_y += 200.0f, m.bottom_y += 200.0f;
    return out;
}

struct ZoomRig {
    gui::testing::Harness h;
    FakeScroll scroll;
    void run(std::optional<PlacedSystems> previous, PlacedSystems current) {
        h.frame([&](gui::Context& ctx) { zoom_anchor(ctx, staff_id, scroll, previous, current); });
    }
    std::optional<ZoomAnchor> anchor() const {
        return const_cast<gui::testing::Harness&>(h).ctx().memory().get<ZoomAnchor>(staff_id.with(zoom_anchor_memory_key));
    }
};

TEST(ZoomAnchor, KeepsThePointUnderThePointer) {
    ZoomRig rig;
    const auto before = two_systems(150.0f);
    const auto after = two_systems(300.0f);  // zoomed in: measures twice as wide
    rig.h.move_to({119, 40});                // measure 0 (44..194) at half its width
    rig.run(PlacedSystems{before, {0, 0}}, {after, {0, 0}});
    const auto a = rig.anchor();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->view_measure, 0u);
    EXPECT_FLOAT_EQ(a->fraction.x, 0.5f);
    ASSERT_EQ(rig.scroll.by.size(), 1u);
    EXPECT_FLOAT_EQ(rig.scroll.by[0].x, 119.0f - 194.0f) << "the point moved from 119 to 194";
    EXPECT_FLOAT_EQ(rig.scroll.by[0].y, 0.0f);

    // The next zoom frame with the pointer moved under 1 px keeps the anchor as it was.
    rig.h.move_to({119.6f, 40.5f});
    rig.run(PlacedSystems{after, {0, 0}}, {two_systems(450.0f), {0, 0}});
    EXPECT_EQ(rig.anchor(), a);
    EXPECT_FLOAT_EQ(rig.scroll.by[1].x, 119.0f - (44.0f + 225.0f));
    // A frame without re-engraving drops it; the next gesture measures again.
    rig.run(std::nullopt, {after, {0, 0}});
    EXPECT_FALSE(rig.anchor());
    EXPECT_EQ(rig.scroll.by.size(), 2u);
}

TEST(ZoomAnchor, ProbeOutsideTheViewAndPastTheSystems) {
    ZoomRig rig;
    const auto layout = two_systems();
    rig.h.move_to({900, 900});  // outside the view: its centre (200, 150) counts
    rig.run(PlacedSystems{layout, {0, 0}}, {layout, {0, 0}});
    ASSERT_TRUE(rig.anchor());
    EXPECT_EQ(rig.anchor()->probe, (Vec2{200, 150}));
    EXPECT_EQ(rig.anchor()->view_measure, 3u) << "below system 0 (bottom 133.5): system 1, right of 194";
    // Below the last system and right of its last measure: the last measure, clamped.
    rig.h.move_to({399, 299});
    rig.run(PlacedSystems{layout, {-200, -300}}, {layout, {-200, -300}});
    const auto a = rig.anchor();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->view_measure, 3u);
    EXPECT_FLOAT_EQ(a->fraction.x, 1.0f);
    EXPECT_FLOAT_EQ(a->fraction.y, 1.0f);
    EXPECT_EQ(rig.scroll.by.back(), (Vec2{0, 0}));
}

TEST(ZoomAnchor, ZeroExtentMeasureGivesNoNaN) {
    ZoomRig rig;
    auto flat = two_systems();
    for (auto& s : flat)
        for (auto& m : s.measures) m.right_x = m.left_x, m.bottom_y = m.top_y;
    rig.h.move_to({100, 40});
    rig.run(PlacedSystems{flat, {0, 0}}, {two_systems(), {0, 0}});
    const auto a = rig.anchor();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->fraction, (Vec2{0, 0}));
    ASSERT_EQ(rig.scroll.by.size(), 1u);
    EXPECT_TRUE(std::isfinite(rig.scroll.by[0].x) && std::isfinite(rig.scroll.by[0].y));
    // Empty layouts scroll nowhere and store nothing.
    ZoomRig empty;
    empty.run(PlacedSystems{{}, {0, 0}}, {flat, {0, 0}});
    EXPECT_FALSE(empty.anchor());
    EXPECT_TRUE(empty.scroll.by.empty());
}

// A layout of two systems with six 150 px measures (three a system), wider than the view.
StaffLayout wide_layout(float measure_width = 150.0f) {
    StaffLayout l;
    l.systems = {test::system_of({0, 1, 2}, 8.5f, measure_width), test::system_of({3, 4, 5}, 8.5f, measure_width, 3)};
    l.systems[1].top_y += 200.0f;
    l.systems[1].bottom_y += 200.0f;
    for (auto& m : l.systems[1].measures) m.top_y += 200.0f, m.bottom_y += 200.0f;
    for (const auto& s : l.systems)
        for (const auto& m : s.measures) l.placements.spacing.push_back(MeasureSpacing::straight(m.left_x, m.right_x));
    l.content_width = 44.0f + 3.0f * measure_width + 1.0f;
    return l;
}

struct FollowRig {
    gui::testing::Harness h;
    FakeScroll scroll;
    kit::FollowState state;
    void run(const StaffLayout& l, std::uint64_t measure, float fraction, bool re_engraved = false) {
        h.frame([&](gui::Context& ctx) {
            follow_cursor(ctx, staff_id, scroll, state, measure, fraction, l, {0, 0}, re_engraved);
        });
    }
};

TEST(FollowCursor, ScrollsToMeasuresThatLeaveTheView) {
    FollowRig rig;
    const StaffLayout l = wide_layout();
    rig.run(l, 0, 0.0f);  // first sight: the system is in view, measure 0 (44..194) too
    EXPECT_TRUE(rig.scroll.centred.empty());
    for (const float f : {0.2f, 0.6f, 0.99f}) rig.run(l, 0, f);
    EXPECT_TRUE(rig.scroll.centred.empty()) << "inside a measure that fits: no scrolling";
    rig.run(l, 1, 0.0f);  // 194..344: fully visible in 0..400
    EXPECT_TRUE(rig.scroll.centred.empty());
    rig.run(l, 2, 0.0f);  // 344..494: not fully visible
    ASSERT_EQ(rig.scroll.centred.size(), 1u);
    EXPECT_FALSE(rig.scroll.centred[0].animated) << "horizontal follow is immediate";
    EXPECT_FLOAT_EQ(rig.scroll.centred[0].target.min.x, 344.0f);
    EXPECT_FLOAT_EQ(rig.scroll.centred[0].target.max.x, 494.0f);
    // The next system lies below the view: vertical centring, animated.
    rig.run(l, 3, 0.0f);
    ASSERT_EQ(rig.scroll.centred.size(), 2u);
    EXPECT_TRUE(rig.scroll.centred[1].animated);
    EXPECT_FLOAT_EQ(rig.scroll.centred[1].target.min.y, 200.0f);
    // The same cursor again stops early; a re-engraved frame only records the mark.
    rig.run(l, 3, 0.0f);
    rig.run(l, 5, 0.5f, true);
    EXPECT_EQ(rig.scroll.centred.size(), 2u);
    EXPECT_TRUE(rig.h.memory_is(staff_id.with(follow_cursor_memory_key), CursorMark{5, 0.5f}));
}

TEST(FollowCursor, HalfPixelResizeDoesNotRetarget) {
    FollowRig rig;
    const StaffLayout l = wide_layout();
    rig.scroll.view = {{0, 150}, {400, 450}};  // the second system's rows in view
    rig.run(l, 3, 0.0f);
    ASSERT_EQ(rig.scroll.centred.size(), 0u);
    rig.scroll.view.max.x = 400.4f;
    rig.run(l, 3, 0.1f);
    EXPECT_EQ(rig.scroll.centred.size(), 0u);
    EXPECT_TRUE(rig.state.has_target);
    rig.scroll.view.max.x = 401.0f;  // a whole pixel: the system is targeted again
    rig.scroll.view.min.y = 250.0f;
    rig.run(l, 3, 0.1f);
    ASSERT_EQ(rig.scroll.centred.size(), 1u);
    EXPECT_TRUE(rig.scroll.centred[0].animated);
}

TEST(FollowCursor, InAMeasureWiderThanTheView) {
    FollowRig rig;
    const StaffLayout l = wide_layout(800.0f);  // measure 0: 44..844
    rig.run(l, 0, 0.0f);
    EXPECT_TRUE(rig.scroll.centred.empty()) << "x = 44 is well inside 0..400";
    rig.run(l, 0, 0.4f);  // x = 364: 355.5..372.5 still inside
    EXPECT_TRUE(rig.scroll.centred.empty());
    rig.run(l, 0, 0.45f);  // x = 404: past the right edge
    ASSERT_EQ(rig.scroll.centred.size(), 1u);
    EXPECT_FLOAT_EQ(rig.scroll.centred[0].target.min.x, 404.0f - 8.5f);
    EXPECT_FALSE(rig.scroll.centred[0].animated);
}

// The adapter moves the GUI scroll area's stored offset opposite to the content.
TEST(GuiStaffScroll, MovesTheStoredOffset) {
    gui::testing::Harness h;
    const gui::WidgetId area = gui::WidgetId::from_key("staff-scroll");
    h.ctx().memory().insert(area, gui::ScrollState{{0, 0}, {1000, 1000}, {200, 100}});
    GuiStaffScroll scroll(h.ctx(), area, {{0, 0}, {200, 100}});
    scroll.scroll_by({-30, -40});
    EXPECT_EQ(h.ctx().memory().get<gui::ScrollState>(area)->offset, (Vec2{30, 40}));
    // At once, or as the GUI's scroll animation towards the same offset.
    scroll.centre_on({{300, 300}, {320, 320}}, false);
    EXPECT_EQ(h.ctx().memory().get<gui::ScrollState>(area)->offset, (Vec2{240, 300}));
    scroll.centre_on({{0, 0}, {20, 20}}, true);
    const gui::ScrollState moving = *h.ctx().memory().get<gui::ScrollState>(area);
    EXPECT_EQ(moving.offset, (Vec2{240, 300}));
    ASSERT_TRUE(moving.motion.has_value());
    EXPECT_EQ(moving.motion->from, (Vec2{240, 300}));
    EXPECT_EQ(moving.motion->to, (Vec2{150, 260}));
}

}  // namespace
}  // namespace velmora::staff
