/*
 * Drives a note drag through simulated GUI frames and checks what each frame reports, then checks
 * lookups from a point to a measure and from a measure to a played position, and the clamping of a
 * point to a rectangle. The drag tests queue pointer or key input on a shared rig, and the next
 * frame turns it into a result. A drag carries over between frames, so the order press, frame,
 * move, frame, release, frame matters. The lookup and geometry tests call their functions directly
 * and need no frames.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "staff_fixture.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/keys.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/staff/geometry.hpp"
#include "velmora/staff/pitch_drag.hpp"

namespace velmora::staff {
namespace {

using gui::Vec2;

// One note with its head at (100, 50) in a layout placed at (10, 20): (110, 70) on screen.
struct DragRig {
    gui::testing::Harness h;
    StaffLayout layout;
    PitchDragResult last;
    bool enabled = true;
    // True if Escape was still readable after the drag code ran, meaning the drag did not take it.
    bool escape_left = false;
    DragRig() {
        PlacedNote n;
        n.note_id = 42;
        n.head_x = 100.0f;
        n.head_y = 50.0f;
        layout.placements.notes.push_back(n);
    }
    // Runs one frame over an 800 by 600 area and returns a reference to `last`, which the next
    // call overwrites.
    const PitchDragResult& frame() {
        h.frame([&](gui::Context& ctx) {
            gui::Ui ui(ctx, gui::WidgetId::from_key("root"), {{0, 0}, {800, 600}});
            const gui::Response r =
                ui.allocate_rect({{0, 0}, {800, 600}}, gui::Sense::click_and_drag(), gui::WidgetId::from_key("staff"));
            // 4.25 is the height of one pitch step in pixels, so 8.5 px make two steps.
            last = pitch_drag(ctx, r, enabled, 4.25f, layout, {10.0f, 20.0f});
            // Must come after pitch_drag: read earlier, the key would still look pressed even when
            // the drag consumes it.
            escape_left = ctx.input().key_pressed(gui::Key::Escape);
        });
        return last;
    }
};

TEST(PitchDrag, OneSpaceUpCommitsTwoSteps) {
    DragRig rig;
    rig.frame();  // the area is known from the next frame on
    rig.h.move_to({110, 70}).press();
    // The press alone shows no preview; that takes movement.
    EXPECT_EQ(rig.frame(), PitchDragResult{PitchDragNothing{}});
    rig.h.move_to({111, 70 - 8.5f});
    // The pointer moved to x 111, but the preview stays at the head's x of 110: only the vertical
    // part counts.
    EXPECT_EQ(rig.frame(), PitchDragResult{(PitchDragPreview{{110, 70}, {110, 70 - 8.5f}})});
    rig.h.release();
    EXPECT_EQ(rig.frame(), PitchDragResult{(PitchDragCommit{2, 42})});
    EXPECT_EQ(rig.frame(), PitchDragResult{PitchDragNothing{}}) << "the record is gone";
}

TEST(PitchDrag, TenSpacesDownAndTheCap) {
    // Screen y grows downward, so a positive dy lowers the pitch: 85 / 4.25 = 20 steps down. 10000
    // px would be over 2300 steps and is capped at 127 either way, which fits the int8_t. 2.1 px
    // is just under half a step and rounds to 0.
    const std::pair<float, int> cases[] = {{85.0f, -20}, {10000.0f, -127}, {-10000.0f, 127}, {2.1f, 0}};
    for (const auto& [dy, steps] : cases) {
        // A new rig for each case keeps one drag's state out of the next.
        DragRig rig;
        rig.frame();
        rig.h.move_to({110, 70}).press();
        rig.frame();
        rig.h.move_to({130, 70 + dy});
        rig.frame();
        rig.h.release();
        // A drag that ends on zero steps reports nothing instead of a commit of 0.
        const PitchDragResult want = steps == 0 ? PitchDragResult{PitchDragNothing{}}
                                                : PitchDragResult{PitchDragCommit{static_cast<std::int8_t>(steps), 42}};
        EXPECT_EQ(rig.frame(), want) << "dy " << dy;
    }
}

TEST(PitchDrag, EscapeCancelsAndConsumes) {
    DragRig rig;
    rig.frame();
    rig.h.move_to({110, 70}).press();
    rig.frame();
    rig.h.move_to({110, 40});
    // Proves a drag is live before Escape arrives; otherwise the checks below would not test a
    // cancel.
    ASSERT_TRUE(std::holds_alternative<PitchDragPreview>(rig.frame()));
    rig.h.key(gui::Key::Escape);
    EXPECT_EQ(rig.frame(), PitchDragResult{PitchDragConsumed{}});
    EXPECT_FALSE(rig.escape_left) << "the drag took the Escape";
    rig.h.move_to({110, 20});
    EXPECT_EQ(rig.frame(), PitchDragResult{PitchDragConsumed{}}) << "cancelled for the rest of the drag";
    rig.h.release();
    EXPECT_EQ(rig.frame(), PitchDragResult{PitchDragConsumed{}}) << "no commit";
}

TEST(PitchDrag, ClickWithoutMovementAndMisses) {
    DragRig rig;
    rig.frame();
    rig.h.click({110, 70});
    EXPECT_FALSE(std::holds_alternative<PitchDragCommit>(rig.frame())) << "a click is no pitch change";
    EXPECT_EQ(rig.last, PitchDragResult{PitchDragNothing{}}) << "and leaves the click to the view";
    // A drag that starts off every head does nothing.
    rig.h.move_to({300, 300}).press();
    rig.frame();
    // 50 px would be more than 11 steps if the press had caught a head.
    rig.h.move_to({300, 250});
    EXPECT_EQ(rig.frame(), PitchDragResult{PitchDragNothing{}});
    rig.h.release();
    EXPECT_EQ(rig.frame(), PitchDragResult{PitchDragNothing{}});
    // Disabled mid-drag: the record is dropped.
    rig.h.move_to({110, 70}).press();
    rig.frame();
    rig.h.move_to({110, 40});
    rig.frame();
    rig.enabled = false;
    EXPECT_EQ(rig.frame(), PitchDragResult{PitchDragNothing{}});
    // Enabled again while the button is still down: the old drag must not revive, so the release
    // commits nothing although the pointer is 30 px above the head.
    rig.enabled = true;
    rig.h.release();
    EXPECT_EQ(rig.frame(), PitchDragResult{PitchDragNothing{}});
}

TEST(StaffLookups, MeasureAtPointEdgesInclusive) {
    std::vector<StaffSystem> systems = {test::system_of({0, 1}), test::system_of({2}, 8.5f, 150.0f, 2)};
    systems[1].top_y = 200.0f;
    // Moves the second system's measures below the first, so that y tells the two systems apart.
    for (auto& m : systems[1].measures) m.top_y = 200.0f, m.bottom_y = 300.0f;
    const auto at = [&](float x, float y) -> std::optional<std::uint64_t> {
        const auto m = StaffLayout::measure_at_point(systems, x, y);
        return m ? std::optional{m->view_measure} : std::nullopt;
    };
    EXPECT_EQ(at(44.0f, 0.0f), 0u);
    EXPECT_EQ(at(194.0f, 10.0f), 0u) << "the shared edge belongs to the earlier measure";
    EXPECT_EQ(at(194.5f, 10.0f), 1u);
    EXPECT_EQ(at(344.5f, 10.0f), std::nullopt);
    // x 100 also falls within measure 0 of the first system; y 250 selects measure 2.
    EXPECT_EQ(at(100.0f, 250.0f), 2u);
    EXPECT_EQ(at(43.9f, 250.0f), std::nullopt);
    // NaN compares false with every bound, so it must end as no match.
    EXPECT_EQ(at(100.0f, std::numeric_limits<float>::quiet_NaN()), std::nullopt);
    // The label's measure lookup gives 3 px of tolerance at the right edge.
    EXPECT_EQ(StaffSystem::measure_at_x(systems[0].measures, 191.0f), 1u);
    // Measure 0 ends at 194, and 194 - 3 = 191 is where measure 1 takes over.
    EXPECT_EQ(StaffSystem::measure_at_x(systems[0].measures, 190.9f), 0u);
}

TEST(StaffLookups, NearestOccurrenceTieRule) {
    std::vector<score::TimelineMeasure> measures(2);
    measures[0].measure_index = 0;
    measures[1].measure_index = 1;
    std::vector<score::TimelineMeasure> occurrences(4);
    const std::pair<std::uint64_t, std::uint64_t> played[] = {{0, 2}, {1, 0}, {0, 6}, {1, 1}};  // (score measure, position)
    for (std::size_t i = 0; i < 4; ++i) occurrences[i].measure_index = played[i].first, occurrences[i].position = played[i].second;
    StaffInput input;
    input.measures = measures;
    EXPECT_EQ(StaffInput::nearest_occurrence(input, 1, true, 5), 1u) << "without occurrences: the view index";
    input.occurrences = occurrences;
    // Measure 0 is played at positions 2 and 6, both 2 away from 4. From 3 the distances are 1 and
    // 3, so 2 wins below.
    EXPECT_EQ(StaffInput::nearest_occurrence(input, 0, true, 4), 6u) << "equal distance: the one at or after wins";
    EXPECT_EQ(StaffInput::nearest_occurrence(input, 0, true, 3), 2u);
    // Were 99 used, 6 would be nearer; measured from 0, position 2 is.
    EXPECT_EQ(StaffInput::nearest_occurrence(input, 0, false, 99), 2u) << "no reference counts as 0";
    // Index 7 is past the two measures of the view.
    EXPECT_EQ(StaffInput::nearest_occurrence(input, 7, true, 0), std::nullopt);
}

TEST(StaffGeometry, ClampToRect) {
    const gui::Rect r{{0, 0}, {10, 20}};
    // Each axis is clamped on its own: x -5 rises to 0, y 30 drops to 20.
    EXPECT_EQ(geometry::clamp_to_rect({-5, 30}, r), (Vec2{0, 20}));
    EXPECT_EQ(geometry::clamp_to_rect({5, 5}, r), (Vec2{5, 5}));
    EXPECT_EQ(geometry::clamp_to_rect({5, 5}, gui::Rect{{3, 3}, {3, 3}}), (Vec2{3, 3})) << "a point rect";
}

TEST(StaffGeometryDeathTest, ClampToABrokenRectStops) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The process must end with this message. Here x runs from 10 back to 0; the next case has
    // valid x bounds and only a NaN bottom.
    EXPECT_DEATH(geometry::clamp_to_rect({1, 1}, gui::Rect{{10, 0}, {0, 10}}), "clamp rect has reversed or NaN bounds");
    EXPECT_DEATH(geometry::clamp_to_rect({1, 1}, gui::Rect{{0, 0}, {10, nan}}), "clamp rect has reversed or NaN bounds");
}

}  // namespace
}  // namespace velmora::staff
