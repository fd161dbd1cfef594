#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/gui/scroll_area.hpp"
#include "widget_fixture.hpp"

namespace velmora::gui {
namespace {

using test_widgets::use_exact_text;
using testing::Harness;

const WidgetId kArea = WidgetId::from_key("list");

// `rows` labels of 12 points with 6 between them, in an area at most 100 high.
struct List {
    int rows = 20;
    ScrollOutput out;
    void operator()(Context& ctx) {
        Ui root(ctx, WidgetId::from_key("root"), Rect::from_min_size({}, {200.0f, 300.0f}));
        show_in(root);
    }
    ScrollOutput show_in(Ui& ui) {
        out = ScrollArea::vertical_only(kArea).max_height(100.0f).show(ui, [&](Ui& list) {
            for (int i = 0; i < rows; ++i) label(list, "Row " + std::to_string(i));
        });
        return out;
    }
};

struct Fixture {
    Harness h;
    List list;
    Fixture(int rows) {
        use_exact_text(h.ctx());
        list.rows = rows;
        h.move_to({50.0f, 50.0f});
        run(2);
    }
    void run(std::size_t n = 1) {
        h.frames(n, [&](Context& ctx) { list(ctx); });
    }
    float offset() const { return list.out.offset.y; }
};

// 20 rows take 20 × 12 + 19 × 6 = 354 points: the offset runs 0 .. 254.
TEST(ScrollArea, WheelLinesAndPagesClampAtBothEnds) {
    struct Case {
        const char* name;
        Vec2 delta;
        WheelUnit unit;
        float expected;
    };
    const Case cases[] = {
        {"one line down", {0.0f, -1.0f}, WheelUnit::Line, 40.0f},
        {"one page down", {0.0f, -1.0f}, WheelUnit::Page, 100.0f},
        {"points down", {0.0f, -15.0f}, WheelUnit::Point, 15.0f},
        {"past the end", {0.0f, -50.0f}, WheelUnit::Line, 254.0f},
        {"up from the start", {0.0f, 3.0f}, WheelUnit::Line, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(20);
        f.h.wheel(c.delta, c.unit);
        f.run();
        EXPECT_EQ(f.offset(), c.expected);
        EXPECT_EQ(f.list.out.content_rect.height(), 354.0f);
        EXPECT_EQ(f.list.out.viewport_rect.height(), 100.0f);
    }
}

// A list in its own area inside a taller scrolling body (a sheet's list): the wheel over the
// list scrolls the list, not the body; once the list is at its end the body takes the wheel;
// over the body beside the list the body scrolls.
TEST(ScrollArea, TheWheelGoesToTheInnermostAreaThatCanMove) {
    Harness h;
    use_exact_text(h.ctx());
    const WidgetId outer_id = WidgetId::from_key("body");
    ScrollOutput outer;
    ScrollOutput inner;
    const auto run = [&](std::size_t n = 1) {
        h.frames(n, [&](Context& ctx) {
            Ui root(ctx, WidgetId::from_key("root"), Rect::from_min_size({}, {200.0f, 300.0f}));
            outer = ScrollArea::vertical_only(outer_id).max_height(150.0f).show(root, [&](Ui& body) {
                label(body, "Title");
                inner = List{}.show_in(body);
                for (int i = 0; i < 10; ++i) label(body, "After " + std::to_string(i));
            });
        });
    };
    run(2);
    ASSERT_GT(outer.content_rect.height(), outer.viewport_rect.height());
    const Vec2 over_list = inner.viewport_rect.center();
    h.move_to(over_list).wheel({0.0f, -1.0f});
    run(2);
    EXPECT_EQ(inner.offset.y, 40.0f);
    EXPECT_EQ(outer.offset.y, 0.0f);
    // The list at its end: the body moves on.
    h.move_to(over_list).wheel({0.0f, -50.0f});
    run(2);
    EXPECT_EQ(inner.offset.y, 254.0f);
    EXPECT_EQ(outer.offset.y, 0.0f);
    h.move_to(over_list).wheel({0.0f, -1.0f});
    run(2);
    EXPECT_EQ(inner.offset.y, 254.0f);
    EXPECT_GT(outer.offset.y, 0.0f);
    // Content that fits takes no wheel at all: it stays in the input.
    Harness fits;
    use_exact_text(fits.ctx());
    fits.move_to({50.0f, 10.0f}).wheel({0.0f, -1.0f});
    float left = 0.0f;
    fits.frame([&](Context& ctx) {
        Ui root(ctx, WidgetId::from_key("root"), Rect::from_min_size({}, {200.0f, 300.0f}));
        List short_list;
        short_list.rows = 2;
        short_list.show_in(root);
        left = ctx.input().wheel_delta().y;
    });
    EXPECT_EQ(left, -40.0f);
}

TEST(ScrollArea, WheelIsConsumedOnlyOverTheArea) {
    Fixture f(20);
    f.h.move_to({50.0f, 200.0f}).wheel({0.0f, -1.0f});
    f.run();
    EXPECT_EQ(f.offset(), 0.0f);
}

TEST(ScrollArea, StoredOffsetSurvivesFramesAndProgrammaticScrollIsImmediate) {
    Fixture f(20);
    f.h.wheel({0.0f, -2.0f});
    f.run(5);
    EXPECT_EQ(f.offset(), 80.0f);
    // The widest row is "Row 10" .. "Row 19": 6 characters of 5 points.
    EXPECT_TRUE(f.h.memory_is(kArea, ScrollState{{0.0f, 80.0f}, {30.0f, 354.0f}, {200.0f, 100.0f}}));

    scroll_to(f.h.ctx(), kArea, {0.0f, 30.0f});
    f.run();
    EXPECT_EQ(f.offset(), 30.0f);
    scroll_by(f.h.ctx(), kArea, {0.0f, 1000.0f});
    f.run();
    EXPECT_EQ(f.offset(), 254.0f);
    scroll_to(f.h.ctx(), kArea, {0.0f, -5.0f});
    f.run();
    EXPECT_EQ(f.offset(), 0.0f);
}

// An animated scroll of 200 points at 1000 points per second takes the shortest 0.2 s, with
// the longest 0.3 s capping longer ones: sampled each frame the offset rises steadily from where
// it was to where it goes, arrives on time, then stays; the area asks for frames until then.
TEST(ScrollArea, AnimatedScrollMovesOverItsDuration) {
    EXPECT_FLOAT_EQ(scroll_duration(ScrollAnimation{}, 200.0f), 0.2f);
    EXPECT_FLOAT_EQ(scroll_duration(ScrollAnimation{}, 50.0f), 0.1f);
    EXPECT_FLOAT_EQ(scroll_duration(ScrollAnimation{}, 900.0f), 0.3f);
    EXPECT_FLOAT_EQ(scroll_duration({1000.0f, 0.0f, 0.0f}, 900.0f), 0.0f);

    Fixture f(20);
    f.h.frame_step_s = 1.0 / 60.0;
    scroll_to(f.h.ctx(), kArea, {0.0f, 20.0f});
    f.run();
    const double start = f.h.clock().now_seconds();
    scroll_by_animated(f.h.ctx(), kArea, {0.0f, 200.0f});
    std::vector<float> samples;
    std::vector<double> times;
    for (int i = 0; i < 24; ++i) {
        f.run();
        samples.push_back(f.offset());
        times.push_back(f.h.clock().now_seconds() - start);
    }
    for (std::size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(times[i]);
        if (times[i] < 0.2 - 1e-9) {
            EXPECT_GT(samples[i], 20.0f);
            EXPECT_LT(samples[i], 220.0f);
            if (i > 0) {
                EXPECT_GT(samples[i], samples[i - 1]);
            }
        } else {
            EXPECT_EQ(samples[i], 220.0f);
        }
    }
    // Halfway through the curve is halfway there.
    EXPECT_NEAR(samples[5], 20.0f + 200.0f * 0.5f, 12.0f);
    EXPECT_FALSE(f.h.ctx().memory().get_or_default<ScrollState>(kArea).motion.has_value());

    // The wheel takes over from an animation under way.
    scroll_by_animated(f.h.ctx(), kArea, {0.0f, -200.0f});
    f.run(2);
    const float moving = f.offset();
    EXPECT_LT(moving, 220.0f);
    f.h.wheel({0.0f, -1.0f});
    f.run();
    const float wheeled = f.offset();
    EXPECT_GT(wheeled, moving);
    f.run(20);
    EXPECT_EQ(f.offset(), wheeled);
}

TEST(ScrollArea, ShortContentCannotScrollAndShrinks) {
    Fixture f(2);
    f.h.wheel({0.0f, -5.0f});
    f.run();
    scroll_by(f.h.ctx(), kArea, {0.0f, 50.0f});
    f.run();
    EXPECT_EQ(f.offset(), 0.0f);
    EXPECT_EQ(f.list.out.viewport_rect.height(), 30.0f);
}

TEST(ScrollArea, OffsetGivenForOneShowIsPlacedAndStored) {
    Harness h;
    use_exact_text(h.ctx());
    std::optional<Vec2> place;
    ScrollOutput out;
    const auto ui = [&](Context& ctx) {
        Ui root(ctx, WidgetId::from_key("root"), Rect::from_min_size({}, {200.0f, 300.0f}));
        ScrollArea area = ScrollArea::both(kArea).max_height(50.0f).shrink_to_content(false, true);
        if (place) area.scroll_offset(*place);
        out = area.show(root, [](Ui& list) {
            for (int i = 0; i < 10; ++i) label(list, "Row " + std::to_string(i));
        });
    };
    h.frames(2, ui);
    EXPECT_EQ(out.viewport_rect.width(), 200.0f);  // not shrunk across
    place = Vec2{0.0f, 40.0f};
    h.frame(ui);
    EXPECT_EQ(out.offset, (Vec2{0.0f, 40.0f}));
    place.reset();
    h.frames(2, ui);
    EXPECT_EQ(out.offset, (Vec2{0.0f, 40.0f}));
    place = Vec2{-10.0f, 1000.0f};
    h.frame(ui);
    EXPECT_EQ(out.offset, (Vec2{0.0f, 10.0f * 12.0f + 9.0f * 6.0f - 50.0f}));
}

TEST(ScrollArea, ContentIsClippedToTheViewport) {
    Fixture f(20);
    f.run();
    for (const ClippedShape* s : f.h.shapes_on(layer_order::kMiddle, ShapeKind::text))
        EXPECT_LE(s->clip.max.y, 100.0f);
    EXPECT_TRUE(f.h.has_node(AccessRole::ScrollArea, ""));
}

}  // namespace
}  // namespace velmora::gui

namespace velmora::gui {
namespace {

// An area sized to its content from the last pass is one pass behind a change: it asks for
// the pass that shows the new size, and asks nothing once the size holds.
TEST(ScrollArea, ContentSizeChangeAsksForTheNextPass) {
    Fixture f(3);
    const auto pending = [&] { return f.h.ctx().repaint_signal()->take_due(f.h.clock().now_seconds() + 1e6); };
    f.run(2);
    (void)pending();
    f.run();
    EXPECT_FALSE(pending());
    for (const int rows : {4, 2}) {
        f.list.rows = rows;
        f.run();
        EXPECT_TRUE(pending()) << rows;
        f.run();
        EXPECT_FALSE(pending()) << rows;
    }
}

}  // namespace
}  // namespace velmora::gui
