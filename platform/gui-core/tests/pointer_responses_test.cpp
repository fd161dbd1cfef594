/*
 * Feeds pointer input to small interfaces and checks the response that each sensed rect gives
 * back. A test queues input on the harness and then runs a frame, in which the interface allocates
 * its rects and stores their responses for the checks. Which rect the pointer belongs to is
 * decided from rects already on record, so the tests run a frame to register them before they
 * expect a reaction. Layer order decides between overlapping rects first, then the later
 * allocation wins.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "widget_fixture.hpp"

namespace velmora::gui {
namespace {

using testing::Harness;

// One area at (0,0)-(100,20) that senses clicks and drags.
struct Area {
    // Overwritten in each pass, so after a frame it holds the response of the last one.
    Response last;
    // The tests pass the object through std::ref, so the response lands in their own instance and
    // not in a copy.
    void operator()(Context& ctx) {
        Ui ui(ctx, WidgetId::from_key("root"), test_widgets::screen());
        // The fixed id links the rect to its record from earlier frames, which clicks and drags
        // over several frames rely on.
        last = ui.allocate_rect(Rect{{0, 0}, {100, 20}}, Sense::click_and_drag(), WidgetId::from_key("area"));
    }
};

// The defaults describe an area on which nothing happens. A step names only the fields that
// differ, but all of them are compared, so an unexpected drag or click fails too.
struct Expect {
    bool clicked = false;
    bool double_clicked = false;
    bool secondary_clicked = false;
    bool drag_started = false;
    bool dragged = false;
    bool drag_stopped = false;
    // Still true in the frame that releases the button, alongside a click or the end of a drag.
    bool pressed = false;
    // Set only while a press that began on this area is being followed; a press that began
    // elsewhere leaves it empty.
    std::optional<Vec2> press_origin;
};

// One frame: the input is queued first, then the frame runs and its response is compared.
struct Step {
    std::function<void(Harness&)> input;
    Expect expect;
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

// In the drag scenario the press at (10, 10) moves 4 points and is still only a press; about 20
// points away the drag starts, with started and dragged both set. It goes on at (300, 90), far
// outside the area, and the release ends it without a click. A second click 0.1 seconds after the
// first reports a click and a double click together.
TEST(PointerResponses, Scenarios) {
    const auto none = [](Harness&) {};
    const std::vector<Scenario> scenarios = {
        {"click", {{[](Harness& h) { h.click({50, 10}); }, {.clicked = true, .pressed = true, .press_origin = Vec2{50, 10}}},
                   {none, {}}}},
        {"double click",
         {{[](Harness& h) { h.click({50, 10}); }, {.clicked = true, .pressed = true, .press_origin = Vec2{50, 10}}},
          {[](Harness& h) { h.step(0.1).click({50, 10}); },
           {.clicked = true, .double_clicked = true, .pressed = true, .press_origin = Vec2{50, 10}}}}},
        {"secondary click",
         {{[](Harness& h) { h.click({50, 10}, PointerButton::Secondary); },
           {.secondary_clicked = true, .pressed = true, .press_origin = Vec2{50, 10}}}}},
        {"drag past the threshold, released outside",
         {{[](Harness& h) { h.move_to({10, 10}).press(); }, {.pressed = true, .press_origin = Vec2{10, 10}}},
          {[](Harness& h) { h.move_to({14, 10}); }, {.pressed = true, .press_origin = Vec2{10, 10}}},
          {[](Harness& h) { h.move_to({30, 12}); },
           {.drag_started = true, .dragged = true, .pressed = true, .press_origin = Vec2{10, 10}}},
          {[](Harness& h) { h.move_to({300, 90}); }, {.dragged = true, .pressed = true, .press_origin = Vec2{10, 10}}},
          {[](Harness& h) { h.release(); }, {.drag_stopped = true, .pressed = true, .press_origin = Vec2{10, 10}}},
          {none, {}}}},
        {"press inside, release outside without a drag threshold crossed is no click",
         {{[](Harness& h) { h.move_to({95, 10}).press(); }, {.pressed = true, .press_origin = Vec2{95, 10}}},
          {[](Harness& h) { h.move_to({99, 30}).release(); }, {.pressed = true, .press_origin = Vec2{95, 10}}}}},
        {"press outside, release inside is no click",
         {{[](Harness& h) { h.move_to({150, 10}).press(); }, {}},
          {[](Harness& h) { h.move_to({50, 10}).release(); }, {}}}},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        // A new harness for each scenario, so that an earlier click cannot turn the next one into
        // a double click.
        Harness h;
        Area area;
        h.move_to({150, 50}).frame(std::ref(area));  // the area is on record from here on
        for (std::size_t i = 0; i < s.steps.size(); ++i) {
            // Adds the step number to failure messages, since the steps of a scenario share the
            // same checks.
            SCOPED_TRACE(i);
            s.steps[i].input(h);
            h.frame(std::ref(area));
            const Response& r = area.last;
            const Expect& e = s.steps[i].expect;
            EXPECT_EQ(r.clicked, e.clicked);
            EXPECT_EQ(r.double_clicked, e.double_clicked);
            EXPECT_EQ(r.secondary_clicked, e.secondary_clicked);
            EXPECT_EQ(r.drag_started, e.drag_started);
            EXPECT_EQ(r.dragged, e.dragged);
            EXPECT_EQ(r.drag_stopped, e.drag_stopped);
            EXPECT_EQ(r.pressed, e.pressed);
            EXPECT_EQ(r.press_origin, e.press_origin);
        }
    }
}

TEST(PointerResponses, DragDeltaAndStopTracking) {
    Harness h;
    Area area;
    h.move_to({10, 10}).frame(std::ref(area));
    h.press().frame(std::ref(area));
    h.move_to({30, 10}).frame(std::ref(area));
    EXPECT_TRUE(area.last.drag_started);
    // The total is measured from the press at x 10 to x 30. The delta below covers one frame only,
    // from (30, 10) to (35, 14).
    EXPECT_EQ(area.last.drag_total, (Vec2{20, 0}));
    h.move_to({35, 14}).frame(std::ref(area));
    EXPECT_EQ(area.last.drag_delta, (Vec2{5, 4}));
    // Called between frames on the stored response, yet it affects the frames that follow: the
    // button is still down, but the area no longer counts as pressed, and the release brings
    // neither a drag stop nor a click.
    area.last.stop_drag_tracking();
    h.move_to({40, 14}).frame(std::ref(area));
    EXPECT_FALSE(area.last.dragged);
    EXPECT_FALSE(area.last.pressed);
    h.release().frame(std::ref(area));
    EXPECT_FALSE(area.last.drag_stopped);
    EXPECT_FALSE(area.last.clicked);
}

TEST(PointerResponses, LaterAreaOnTopGetsTheHoverFromTheNextPass) {
    Harness h;
    Response under;
    Response over;
    bool with_over = false;
    const auto ui_fn = [&](Context& ctx) {
        Ui ui(ctx, WidgetId::from_key("root"), test_widgets::screen());
        under = ui.allocate_rect(Rect{{0, 0}, {100, 40}}, Sense::clicks(), WidgetId::from_key("under"));
        // Added only later, under a pointer that is already resting at (30, 20), where both rects
        // overlap.
        if (with_over) over = ui.allocate_rect(Rect{{20, 10}, {60, 30}}, Sense::clicks(), WidgetId::from_key("over"));
    };
    h.move_to({30, 20}).frame(ui_fn);
    h.frame(ui_fn);
    EXPECT_TRUE(under.hovered);
    with_over = true;
    h.frame(ui_fn);  // seen for the first time: no reaction yet
    EXPECT_TRUE(under.hovered);
    EXPECT_FALSE(over.hovered);
    h.frame(ui_fn);
    EXPECT_FALSE(under.hovered);
    EXPECT_TRUE(over.hovered);
    // Lags by one pass: the hover has just moved to the upper rect, while this still reports the
    // pass before.
    EXPECT_TRUE(under.hovered_previous_pass);
    h.click({30, 20}).frame(ui_fn);
    EXPECT_TRUE(over.clicked);
    EXPECT_FALSE(under.clicked);
    h.frame(ui_fn);
    EXPECT_FALSE(under.hovered_previous_pass);
    EXPECT_TRUE(over.hovered_previous_pass);
    // The same answer can be had from the id alone, without a response at hand.
    EXPECT_TRUE(hovered_previous_pass(h.ctx(), WidgetId::from_key("over")));
}

TEST(PointerResponses, EveryPassOfAFrameSeesTheSameWinner) {
    Harness h;
    std::vector<std::pair<bool, bool>> seen;  // (under hovered, over hovered) per pass
    bool discard = false;
    const auto ui_fn = [&](Context& ctx) {
        Ui ui(ctx, WidgetId::from_key("root"), test_widgets::screen());
        const Response under = ui.allocate_rect(Rect{{0, 0}, {100, 40}}, Sense::clicks(), WidgetId::from_key("under"));
        const Response over = ui.allocate_rect(Rect{{20, 10}, {60, 30}}, Sense::clicks(), WidgetId::from_key("over"));
        seen.emplace_back(under.hovered, over.hovered);
        if (discard && ctx.pass_index() == 0) ctx.request_discard("measure");
    };
    h.move_to({30, 20}).frame(ui_fn);
    discard = true;
    // Drops the passes of the first frame, which only put both rects on record.
    seen.clear();
    h.frame(ui_fn);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(false, true));
    // The discarded pass allocates both rects again, but that must not change who has the hover
    // within the frame.
    EXPECT_EQ(seen[1], seen[0]);
}

// The popup is allocated first, so by allocation order alone the larger rect would take the hover.
// The foreground layer outranks that.
TEST(PointerResponses, HigherLayerWinsOverLaterArea) {
    Harness h;
    Response popup;
    Response below;
    const auto ui_fn = [&](Context& ctx) {
        Ui top(ctx, WidgetId::from_key("popup"), test_widgets::screen(), {layer_order::kForeground, WidgetId::from_key("popup")});
        popup = top.allocate_rect(Rect{{0, 0}, {50, 50}}, Sense::clicks(), WidgetId::from_key("in-popup"));
        Ui base(ctx, WidgetId::from_key("root"), test_widgets::screen());
        below = base.allocate_rect(Rect{{0, 0}, {100, 100}}, Sense::clicks(), WidgetId::from_key("below"));
    };
    h.move_to({10, 10}).frame(ui_fn);
    // The first frame records the rects, the second resolves the hover between them.
    h.frame(ui_fn);
    EXPECT_TRUE(popup.hovered);
    EXPECT_FALSE(below.hovered);
}

TEST(PointerResponses, UnionAndCursor) {
    Harness h;
    Response a;
    Response b;
    const auto ui_fn = [&](Context& ctx) {
        Ui ui(ctx, WidgetId::from_key("root"), test_widgets::screen());
        a = ui.allocate_rect(Rect{{0, 0}, {10, 10}}, Sense::clicks(), WidgetId::from_key("a"));
        b = ui.allocate_rect(Rect{{20, 0}, {30, 10}}, Sense::clicks(), WidgetId::from_key("b"));
        (a | b).on_hover_cursor(CursorIcon::PointingHand);
    };
    h.move_to({25, 5}).frame(ui_fn);
    h.click({25, 5}).frame(ui_fn);
    // Combines two stored responses after the frame. Only b was clicked and hovered, and that is
    // enough for the union; its rect spans both, including the gap from x 10 to 20, and its id is
    // that of the left operand.
    const Response u = a | b;
    EXPECT_TRUE(u.clicked);
    EXPECT_TRUE(u.hovered);
    EXPECT_EQ(u.rect, (Rect{{0, 0}, {30, 10}}));
    EXPECT_EQ(u.id, a.id);
    EXPECT_EQ(h.ctx().output().cursor, CursorIcon::PointingHand);
}

}  // namespace
}  // namespace velmora::gui
