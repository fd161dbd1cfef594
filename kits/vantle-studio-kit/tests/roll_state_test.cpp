// The roll's per-id values and per-frame input reads.

#include "roll_fixture.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/piano_roll/roll_state.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace roll_test;
namespace gui = velmora::gui;

const gui::WidgetId kRoll = gui::WidgetId::from_key("roll");

// 16 px rows shown 200 px high from the top of C7's neighbourhood.
PitchViewport viewport() { return PitchViewport{400.0f, 200.0f, 16.0f, 1}; }

TEST(FollowSelection, OnlyAChangedNoteScrolls) {
    gui::testing::Harness h;
    RollNoteIndex index = index_of({{7, 50.0, 51.0, 60}, {8, 2.0, 3.0, 100}});
    PianoRollView view;
    view.zoom = 10.0f;  // 10 s of 100 in view
    const RollSelection one = RollSelection::one(7);

    FollowStep step = follow_selection(h.ctx(), kRoll, RollNotes::indexed(index), one, view, 100.0, viewport());
    EXPECT_TRUE(step.changed);
    EXPECT_GT(view.scroll, 0.0f);
    EXPECT_EQ(step.centre_pitch, std::optional<float>(60.0f));  // row 67 × 16 lies below the viewport

    // The user scrolls away; the same note again leaves the view alone.
    view.scroll = 0.0f;
    step = follow_selection(h.ctx(), kRoll, RollNotes::indexed(index), one, view, 100.0, viewport());
    EXPECT_FALSE(step.changed);
    EXPECT_EQ(view.scroll, 0.0f);

    // An edit moves the note: the view follows once.
    index = index_of({{7, 80.0, 81.0, 60}, {8, 2.0, 3.0, 100}});
    step = follow_selection(h.ctx(), kRoll, RollNotes::indexed(index), one, view, 100.0, viewport());
    EXPECT_TRUE(step.changed);
    const float followed = view.scroll;
    EXPECT_GT(followed, 0.0f);
    view.scroll = 0.0f;
    step = follow_selection(h.ctx(), kRoll, RollNotes::indexed(index), one, view, 100.0, viewport());
    EXPECT_FALSE(step.changed);
    EXPECT_EQ(view.scroll, 0.0f);

    // A note whose row is inside the viewport asks for no centring; two selected notes are
    // not followed and store an absent value.
    const RollSelection other = RollSelection::one(8);
    step = follow_selection(h.ctx(), kRoll, RollNotes::indexed(index), other, view, 100.0, viewport());
    EXPECT_TRUE(step.changed);
    EXPECT_EQ(step.centre_pitch, std::nullopt);  // row 27 × 16 = 432 inside 400..600
    const RollSelection::IdSet both{7, 8};
    step = follow_selection(h.ctx(), kRoll, RollNotes::indexed(index), RollSelection::set(both), view, 100.0,
                            viewport());
    EXPECT_TRUE(step.changed);
    EXPECT_EQ(swap_followed(h.ctx(), kRoll, FollowedNote{}), std::optional<FollowedNote>(FollowedNote{}));

    // Another roll keeps its own followed note.
    const gui::WidgetId second = gui::WidgetId::from_key("second roll");
    EXPECT_EQ(swap_followed(h.ctx(), second, FollowedNote{true, 8, 100, 2.0}), std::nullopt);
}

TEST(RollMemory, TypedEntriesPerIdAndTheirRemoval) {
    gui::testing::Harness h;
    gui::Context& ctx = h.ctx();
    const gui::WidgetId grid = kRoll.with("grid");

    store_pitch_viewport(ctx, kRoll, viewport());
    EXPECT_EQ(load_pitch_viewport(ctx, kRoll)->scroll, 400.0f);
    EXPECT_FALSE(load_pitch_viewport(ctx, gui::WidgetId::from_key("other")).has_value());
    // The same id under another type reads as none.
    ctx.memory().insert<float>(roll_ids::pitch_viewport(kRoll), 3.0f);
    EXPECT_EQ(load_pitch_viewport(ctx, kRoll)->scroll, 400.0f);
    ctx.memory().remove<PitchViewport>(roll_ids::pitch_viewport(kRoll));
    EXPECT_FALSE(load_pitch_viewport(ctx, kRoll).has_value());
    EXPECT_EQ(ctx.memory().get<float>(roll_ids::pitch_viewport(kRoll)), std::optional<float>(3.0f));

    store_pan_anchor(ctx, grid, PanAnchor{0.25f, 100.0f, 40.0f});
    store_gesture(ctx, grid, NoteGestureRecord{7, NoteZone::EndEdge, 1.0, 2.0, 60, {10, 20}, false});
    EXPECT_FALSE(load_gesture(ctx, grid.with("bg_pan")).has_value());
    EXPECT_FALSE(load_pan_anchor(ctx, grid.with("bg_pan")).has_value());  // no double derivation
    EXPECT_TRUE(h.memory_is(roll_ids::background_pan(grid), PanAnchor{0.25f, 100.0f, 40.0f}));
    cancel_grid(ctx, grid);
    EXPECT_FALSE(load_pan_anchor(ctx, grid).has_value());
    EXPECT_FALSE(load_gesture(ctx, grid).has_value());

    const gui::WidgetId popup = grid.with("menu");
    store_menu_time(ctx, popup, 4.5);
    EXPECT_EQ(load_menu_time(ctx, popup), std::optional<double>(4.5));
    forget_menu_time(ctx, popup);
    EXPECT_EQ(load_menu_time(ctx, popup), std::nullopt);

    // The group snapshot is shared with the caller and freed once both let go.
    const gui::WidgetId lane = kRoll.with("velocity");
    auto record = std::make_shared<const GroupDragRecord>(GroupDragRecord{{3, 4}, {}});
    const std::weak_ptr<const GroupDragRecord> weak = record;
    store_group_drag(ctx, lane, record);
    record.reset();
    const auto held = load_group_drag(ctx, lane);
    ASSERT_TRUE(held && *held);
    EXPECT_EQ((**held)->ids.size(), 2u);
    end_group_drag(ctx, lane);
    EXPECT_FALSE(load_group_drag(ctx, lane).has_value());
    EXPECT_FALSE(weak.expired());  // `held` still holds it
    // A drag of a note outside any group stores an absent snapshot.
    store_group_drag(ctx, lane, std::nullopt);
    EXPECT_EQ(load_group_drag(ctx, lane), std::optional<GroupDragSnapshot>(GroupDragSnapshot{}));
}

TEST(RollFrameReads, FrameTimeAltAndTheWheelAxisRule) {
    EXPECT_EQ(axis_used(0.1f), WheelAxes::Vertical);
    EXPECT_EQ(axis_used(-0.1f), WheelAxes::Vertical);
    EXPECT_EQ(axis_used(0.11f), WheelAxes::Horizontal);
    EXPECT_EQ(axis_used(-0.5f), WheelAxes::Horizontal);

    gui::testing::Harness h;
    float dt = 0.0f;
    bool alt = false;
    std::vector<gui::Vec2> wheel;
    WheelAxes consume = WheelAxes::Both;
    const auto frame = [&](gui::Context& ctx) {
        dt = frame_time(ctx);
        alt = alt_held(ctx);
        wheel.clear();
        wheel.push_back(read_wheel(ctx).delta);
        consume_wheel(ctx, consume);
        wheel.push_back(read_wheel(ctx).delta);
    };
    h.frame(frame);
    h.step(0.2).hold(gui::Modifiers::with_alt());
    h.frame(frame);
    EXPECT_FLOAT_EQ(dt, 0.05f);
    EXPECT_TRUE(alt);
    h.step(0.02).hold(gui::Modifiers::none());
    h.frame(frame);
    EXPECT_NEAR(dt, 0.02f, 1e-5f);
    EXPECT_FALSE(alt);

    struct Case {
        WheelAxes axes;
        gui::Vec2 left;
    };
    for (const Case c : {Case{WheelAxes::Both, {0, 0}}, Case{WheelAxes::Horizontal, {0, 80}},
                         Case{WheelAxes::Vertical, {40, 0}}}) {
        consume = c.axes;
        h.wheel({1, 2});
        h.frame(frame);
        EXPECT_EQ(wheel[0], (gui::Vec2{40, 80}));
        EXPECT_EQ(wheel[1], c.left);
    }
}

}  // namespace
