/*
 * Tests when `engrave_view` reuses its layout and when it engraves anew, and how the staff space
 * is chosen. The `StaffViewFrames` tests send scripted requests through one harness and one widget
 * id, so each frame meets what the frame before left behind; they compare layout pointers and the
 * engraving count. The `AutoFit` tests call `fit_staff_space` with a stand-alone layout function,
 * then check the fit through `engrave_view` itself. The order of frames within a test is part of
 * the test.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "staff_fixture.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/staff/engrave_view.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::staff {
namespace {

// NaN is unequal even to itself, so a plain comparison of raw inputs would see a change in every
// frame. The cases below require such a zoom to count as unset.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// The arguments that vary between frames. The defaults give an automatic fit in a 900 × 400 area,
// so a case names only what differs from that, not from the case before.
struct Request {
    float width = 900.0f;
    float height = 400.0f;
    bool zoom_set = false;
    float zoom = 1.0f;
    bool part = true;  // false: the part index is out of range
};

// One staff view over a twelve-measure, two-staff part, driven by scripted frames.
class StaffViewFrames : public ::testing::Test {
protected:
    StaffViewFrames() : part_(test::part_of(12)), measures_(test::timeline_of(part_)) {}

    // Runs one harness frame and hands out its view. The input is built afresh from `measures_`
    // each time, so a test can edit `part_` or `measures_` between calls and the next frame sees
    // it.
    EngravedView frame(const Request& r) {
        EngravedView out;
        harness_.frame([&](gui::Context& ctx) {
            out = engrave_view(ctx, widget_, test::input_of(measures_), r.part ? &part_ : nullptr, r.width, r.height,
                               r.zoom_set, r.zoom);
        });
        return out;
    }
    // A running total kept in the context; tests compare readings taken before and after a frame.
    std::uint64_t engravings() { return harness_.ctx().extension<EngravingCount>().engravings; }

    gui::testing::Harness harness_;
    // The id stays the same over all frames of a test, as reuse from one frame to the next
    // requires.
    const gui::WidgetId widget_ = gui::WidgetId::from_key("staff-view");
    // Must stay declared before `measures_`: members are initialised in this order, and the
    // timeline is computed from the part.
    score::ScorePart part_;
    std::vector<score::TimelineMeasure> measures_;
};

// Each case is judged against the frame before it, so moving or inserting one changes what its
// neighbours mean.
TEST_F(StaffViewFrames, ReusesOrEngravesByTheInputs) {
    struct Case {
        const char* name;
        Request request;
        bool engraves;
        bool has_previous;
    };
    // `previous` is expected only where the zoom is the sole effective change. "zoom cleared"
    // keeps width 700 and drops zoom 2, so it has one; "part back, zoom too" changes the part as
    // well, so it has none. Under a set zoom the height does not count: going from 999 back to 400
    // in "zoom only" still leaves a pure zoom change.
    const Case cases[] = {
        {"first frame", {}, true, false},
        {"same inputs", {}, false, false},
        {"zoom set", {.zoom_set = true, .zoom = 1.5f}, true, true},
        {"same zoom", {.zoom_set = true, .zoom = 1.5f}, false, false},
        {"height ignored under zoom", {.height = 999.0f, .zoom_set = true, .zoom = 1.5f}, false, false},
        {"zoom only", {.zoom_set = true, .zoom = 2.0f}, true, true},
        {"width only", {.width = 700.0f, .zoom_set = true, .zoom = 2.0f}, true, false},
        {"zoom cleared", {.width = 700.0f}, true, true},
        {"height only", {.width = 700.0f, .height = 500.0f}, true, false},
        {"NaN zoom is auto-fit", {.width = 700.0f, .height = 500.0f, .zoom_set = true, .zoom = nan}, false, false},
        {"part out of range", {.width = 700.0f, .height = 500.0f, .part = false}, true, false},
        {"part back, zoom too", {.width = 700.0f, .height = 500.0f, .zoom_set = true, .zoom = 1.0f}, true, false},
    };
    // Holding the last layout keeps it alive, so a new one cannot be allocated at the same address
    // and pass for a reuse.
    std::shared_ptr<const StaffLayout> last;
    for (const auto& c : cases) {
        const std::uint64_t before = engravings();
        const EngravedView view = frame(c.request);
        ASSERT_TRUE(view.layout) << c.name;
        EXPECT_EQ(engravings() - before, c.engraves ? 1u : 0u) << c.name;
        EXPECT_EQ(view.layout == last, !c.engraves) << c.name;
        EXPECT_EQ(view.previous != nullptr, c.has_previous) << c.name;
        // It must be the very layout the frame before returned, not an equal copy.
        if (c.has_previous) {
            EXPECT_EQ(view.previous, last) << c.name;
        }
        last = view.layout;
    }
}

TEST_F(StaffViewFrames, ContentChangesEngraveAnew) {
    const auto first = frame({}).layout;
    // The part is edited in place and its address stays the same, so only a comparison of content
    // can notice the change.
    part_.measures[3].attributes.key_fifths = 1;
    const auto key_changed = frame({});
    EXPECT_NE(key_changed.layout, first);
    EXPECT_FALSE(key_changed.previous);
    measures_[5].label = "6a";
    EXPECT_NE(frame({}).layout, key_changed.layout) << "every timeline field is compared";
    // A content change together with a zoom change has no previous layout.
    part_.name = "Other";
    EXPECT_FALSE(frame({.zoom_set = true, .zoom = 2.0f}).previous);
}

TEST_F(StaffViewFrames, IdleFramesNeitherEngraveNorAllocate) {
    frame({});
    const std::uint64_t before = engravings();
    EngravedView view;
    auto ui = [&](gui::Context& ctx) {
        view = engrave_view(ctx, widget_, test::input_of(measures_), &part_, 900.0f, 400.0f, false, 1.0f);
    };
    // Warm-up frames with unchanged inputs, run before the counter starts. They fall after the
    // `before` reading, so they may not engrave either.
    harness_.frames(3, ui);
    const testing::AllocationCounter counter;
    // The view is called directly, without `harness_.frame`, so that allocations made by the
    // harness for a frame are not counted.
    for (int i = 0; i < 100; ++i) {
        view = engrave_view(harness_.ctx(), widget_, test::input_of(measures_), &part_, 900.0f, 400.0f, false, 1.0f);
    }
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(engravings(), before);
}

TEST_F(StaffViewFrames, ZoomSizesAndEmptyScores) {
    // Zoom is held between 0.55 and 2.4 times the reference staff space of 8.5: a request for 5
    // gives 2.4 × 8.5 = 20.4, and 0.1 gives 4.675.
    const auto zoomed = frame({.zoom_set = true, .zoom = 5.0f}).layout;
    EXPECT_FLOAT_EQ(zoomed->staff_space, 20.4f);
    EXPECT_FLOAT_EQ(zoomed->zoom, 2.4f);
    // The layout records height 0 under a set zoom, in line with the height being ignored there.
    EXPECT_EQ(zoomed->height, 0.0f);
    EXPECT_FLOAT_EQ(frame({.zoom_set = true, .zoom = 0.1f}).layout->staff_space, 8.5f * 0.55f);

    // A NaN or negative size becomes 0. Nothing fits in such an area, so the staff space stays at
    // the reference.
    const auto fitted = frame({.width = nan, .height = -5.0f}).layout;
    EXPECT_EQ(fitted->width, 0.0f);
    EXPECT_EQ(fitted->height, 0.0f);
    EXPECT_EQ(fitted->staff_space, 8.5f);

    // With no measures there are no systems, yet the content keeps a minimum height of 120, the
    // requested width and one staff.
    measures_.clear();
    part_.measures.clear();
    const auto empty = frame({.width = 640.0f}).layout;
    EXPECT_TRUE(empty->systems.empty());
    EXPECT_EQ(empty->content_height, 120.0f);
    EXPECT_EQ(empty->content_width, 640.0f);
    EXPECT_EQ(empty->staff_count, 1);
}

TEST_F(StaffViewFrames, OutOfRangePartEngravesBareSystems) {
    const auto layout = frame({.part = false}).layout;
    EXPECT_FALSE(layout->part);
    EXPECT_EQ(layout->staff_count, 1);
    ASSERT_FALSE(layout->systems.empty());
    const auto& p = layout->placements;
    for (const auto& prefix : p.system_prefixes) {
        EXPECT_TRUE(prefix.clefs.empty());
        EXPECT_TRUE(prefix.key_signature.empty());
    }
    EXPECT_TRUE(p.measure_changes.empty());
    EXPECT_TRUE(p.time_signatures.empty());
    EXPECT_TRUE(p.barlines.empty());
    EXPECT_TRUE(p.braces.empty());
    EXPECT_TRUE(p.notes.empty());
    // Every measure of the timeline still gets its spacing. With no notes to add points between,
    // it runs straight from the left edge at 0 to the right edge at 1.
    ASSERT_EQ(p.spacing.size(), measures_.size());
    const auto& m = layout->systems[0].measures[0];
    EXPECT_EQ(p.spacing[0], (MeasureSpacing{{{0.0f, m.left_x}, {1.0f, m.right_x}}, 1.0f}));
    // Measures of 4 quarters are sized by their duration alone: at least 4 × 26 + 18.
    EXPECT_GE(m.right_x - m.left_x, 122.0f);
}

TEST(AutoFit, StaysWithinItsRangeAndStopsAfterSixTries) {
    struct Case {
        const char* name;
        float height;
        float system_bottom_at_reference;  // one system; its bottom grows with the staff space
        float expected_space;
        std::uint32_t layouts;
    };
    // Worked example for a height of 115: at 9.775 a bottom of 105 grows to 105 × 1.15 = 120.75,
    // too tall; after a cut of 10 % it is 105 × 1.035 = 108.675 and fits. A bottom of 112 gives
    // 115.92 at the same step, and a further cut would fall below 8.5, so the reference is taken
    // without another layout.
    const Case cases[] = {
        {"short area: the reference", 50.0f, 90.0f, 8.5f, 1},
        {"tall area fits at the largest", 2000.0f, 90.0f, 9.775f, 2},
        {"a guess between the bounds", 102.0f, 90.0f, 102.0f / 99.5f * 8.5f, 2},
        {"too tall at 9.775, fits at 8.7975", 115.0f, 105.0f, 0.9f * 9.775f, 3},
        {"fits nowhere: back to the reference", 115.0f, 112.0f, 8.5f, 3},
        {"NaN height: the reference", nan, 90.0f, 8.5f, 1},
    };
    for (const auto& c : cases) {
        std::vector<float> spaces;
        const auto fitted = fit_staff_space(900.0f, c.height, [&](float s) {
            spaces.push_back(s);
            StaffSystem system;
            // The bottom grows in proportion to the staff space, while the right edge stays at the
            // available width, so the height alone decides.
            system.bottom_y = c.system_bottom_at_reference * s / 8.5f;
            system.right_x = 900.0f;
            return std::vector<StaffSystem>{system};
        });
        EXPECT_FLOAT_EQ(fitted.staff_space, c.expected_space) << c.name;
        EXPECT_EQ(fitted.layouts, c.layouts) << c.name;
        EXPECT_EQ(spaces.size(), c.layouts) << c.name;
        // Holds for every space tried on the way, not just for the one chosen.
        for (const float s : spaces) {
            EXPECT_GE(s, 8.5f) << c.name;
            EXPECT_LE(s, 9.775f) << c.name;
        }
    }

    // Too wide at every staff space: two shrinks by 10 % reach the reference, well within the
    // six tries.
    std::uint32_t calls = 0;
    // The huge height rules out a vertical misfit, so the width of 10 is what each try fails on.
    const auto stubborn = fit_staff_space(10.0f, 1e9f, [&](float) {
        ++calls;
        StaffSystem wide;
        wide.right_x = 1e6f;
        return std::vector<StaffSystem>{wide};
    });
    EXPECT_EQ(calls, 3u);
    EXPECT_EQ(stubborn.staff_space, 8.5f);
}

TEST(AutoFit, TheEngravingFitsTheArea) {
    auto part = test::part_of(16);
    const auto measures = test::timeline_of(part);
    gui::testing::Harness h;
    for (const float height : {120.0f, 300.0f, 700.0f, 5000.0f}) {
        EngravedView view;
        h.frame([&](gui::Context& ctx) {
            view = engrave_view(ctx, gui::WidgetId::from_key("fit"), test::input_of(measures), &part, 800.0f, height,
                                false, 1.0f);
        });
        const auto& l = *view.layout;
        EXPECT_GE(l.staff_space, 8.5f) << height;
        EXPECT_LE(l.staff_space, 9.775f) << height;
        // At the reference the music may run past the area, since the fit never goes smaller;
        // above it the last system has to end inside.
        if (l.staff_space > 8.5f) {
            EXPECT_LE(l.systems.back().bottom_y, height) << height;
        }
        // The 26 points taken off scale with the staff space and the 8 added do not. At 8.5 a last
        // bottom of 300 gives 282, while 130 gives 112 and is raised to 120.
        EXPECT_FLOAT_EQ(l.content_height,
                        std::max(l.systems.back().bottom_y - 26.0f * l.staff_space / 8.5f + 8.0f, 120.0f));
    }
}

}  // namespace
}  // namespace velmora::staff
