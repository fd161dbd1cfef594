// The split pane's range and rectangles, a scripted divider drag, and the settings row's
// stacking and label columns.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kit_fixture.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/components/settings_row.hpp"
#include "velmora/kit/components/split_pane.hpp"

namespace {

using namespace velmora;
using gui::Rect;
using gui::testing::Harness;
using kit::SettingsRow;
using kit::SplitPane;
using kit_test::use_exact_text;

// The two minimums add up to 804 points without the divider; the range test uses widths on both
// sides of that.
SplitPane pane(std::uint8_t orientation) {
    SplitPane p = SplitPane::create(gui::WidgetId::from_key("mixer-split"), orientation);
    p.min_sizes(354.0f, 450.0f);
    p.default_size(400.0f);
    return p;
}

TEST(SplitPane, RangeAndSetters) {
    const SplitPane p = pane(0);
    const kit::SplitRange wide = p.clamp_divider(1000.0f - 8.0f);
    EXPECT_FLOAT_EQ(wide.min, 354.0f);
    // 1000 less 8 for the divider leaves 992; taking off the second pane's 450 gives 542.
    EXPECT_FLOAT_EQ(wide.max, 542.0f);
    // Too narrow for both minimums: shared in their ratio, and fixed.
    const kit::SplitRange narrow = p.clamp_divider(600.0f - 8.0f);
    // 592 is less than 354 + 450 = 804, so the first pane gets 592 × 354 / 804 = 260.66, and with
    // min equal to max the divider has no room to move.
    EXPECT_NEAR(narrow.min, 260.66f, 0.01f);
    EXPECT_EQ(narrow.min, narrow.max);

    SplitPane q = pane(0);
    // Values that are not finite leave the earlier settings (450 and 400) in place; small finite
    // ones are raised, 10 to 40 and, below, 12 to 48.
    q.min_sizes(10.0f, NAN).default_size(INFINITY);
    EXPECT_FLOAT_EQ(q.min_first, 40.0f);
    EXPECT_FLOAT_EQ(q.min_second, 450.0f);
    EXPECT_FLOAT_EQ(q.default_size_points, 400.0f);
    q.default_size(12.0f);
    EXPECT_FLOAT_EQ(q.default_size_points, 48.0f);
}

TEST(SplitPane, ChildRectsPerOrientation) {
    const Rect r{{0.0f, 0.0f}, {100.0f, 50.0f}};
    struct Case {
        std::uint8_t orientation;
        Rect first, divider, second;
    };
    // Orientations 0 to 3 put the first pane left, right, top and bottom. For 1, the first pane
    // takes 30 from the right edge (70 to 100), the divider the 8 before it (62 to 70) and the
    // second pane the remaining 62.
    const Case cases[] = {
        {0, {{0, 0}, {30, 50}}, {{30, 0}, {38, 50}}, {{38, 0}, {100, 50}}},
        {1, {{70, 0}, {100, 50}}, {{62, 0}, {70, 50}}, {{0, 0}, {62, 50}}},
        {2, {{0, 0}, {100, 30}}, {{0, 30}, {100, 38}}, {{0, 38}, {100, 50}}},
        {3, {{0, 20}, {100, 50}}, {{0, 12}, {100, 20}}, {{0, 0}, {100, 12}}},
    };
    for (const Case& c : cases) {
        const kit::SplitRects got = pane(c.orientation).child_rects(r, 8.0f, 30.0f);
        EXPECT_EQ(got.first, c.first) << int{c.orientation};
        EXPECT_EQ(got.divider, c.divider) << int{c.orientation};
        EXPECT_EQ(got.second, c.second) << int{c.orientation};
    }
}

// A pane 1000 × 300 with the first pane on the right; records where the bodies ran.
struct SplitRig {
    Harness h;
    SplitPane split = pane(1);
    // NAN stands for no stored size, so show uses the default of 400 until the divider is moved.
    float stored = NAN;
    Rect first, second;

    // One frame runs at once because divider() is worked out from the rectangle that the body
    // recorded.
    SplitRig() {
        use_exact_text(h.ctx());
        run();
    }
    void run() {
        h.frame([this](gui::Context& ctx) {
            gui::Ui ui(ctx, gui::WidgetId::from_key("root"), Rect::from_min_size({0, 0}, {1000, 300}));
            split.show(
                ui, stored, [this](gui::Ui& a) { first = a.max_rect(); }, [this](gui::Ui& b) { second = b.max_rect(); });
        });
    }
    float first_size() const { return first.width(); }
    // Centre of the 8-wide divider, which lies just left of the first pane: at 400 wide the pane
    // starts at 600 and the centre is 596.
    gui::Vec2 divider() const { return {first.min.x - 4.0f, 150.0f}; }
};

TEST(SplitPane, DragOverAndPastTheBoundsWithReleaseOutside) {
    SplitRig rig;
    // A stored size that is not finite shows the default and is not written.
    EXPECT_FLOAT_EQ(rig.first_size(), 400.0f);
    EXPECT_TRUE(std::isnan(rig.stored));
    EXPECT_FLOAT_EQ(rig.second.max.x, 592.0f);

    // Input is queued first and takes effect in the run() after it, so each step of the drag has
    // its own frame.
    rig.h.move_to(rig.divider()).press();
    rig.run();
    // Orientation 1: moving left enlarges the right-hand first pane.
    rig.h.move_to({596.0f - 60.0f, 150.0f});
    rig.run();
    rig.h.move_to({596.0f - 100.0f, 150.0f});
    rig.run();
    // The pointer is now 100 left of the press at 596, so the size is 400 + 100 = 500.
    EXPECT_FLOAT_EQ(rig.first_size(), 500.0f);
    EXPECT_FLOAT_EQ(rig.stored, 500.0f);
    // 500 left of the press asks for a size of 900; the limit is 1000 - 8 - 450 = 542.
    rig.h.move_to({96.0f, 150.0f});
    rig.run();
    EXPECT_FLOAT_EQ(rig.first_size(), 542.0f) << "stops at the second pane's minimum";
    // Released far outside the area: the release position still counts, clamped.
    rig.h.move_to({1500.0f, 150.0f}).release();
    rig.run();
    // 1500 is 904 right of the press, so 400 - 904 falls below the minimum and is raised to 354.
    EXPECT_FLOAT_EQ(rig.stored, 354.0f);
    EXPECT_FLOAT_EQ(rig.first_size(), 354.0f);
    // After the release nothing more moves it.
    rig.h.move_to({300.0f, 150.0f});
    rig.run();
    EXPECT_FLOAT_EQ(rig.stored, 354.0f);
}

TEST(SplitPane, DoubleClickRestoresTheDefault) {
    SplitRig rig;
    // 520 lies within 354 to 542 and differs from the default, so it is shown unclamped and a
    // return to 400 is visible.
    rig.stored = 520.0f;
    rig.run();
    rig.run();
    // Taken once and used twice, so both clicks land on the same point, 0.1 apart, and count as a
    // double click.
    const gui::Vec2 at = rig.divider();
    rig.h.click(at);
    rig.run();
    rig.h.step(0.1).click(at);
    rig.run();
    EXPECT_FLOAT_EQ(rig.stored, 400.0f);
    EXPECT_FLOAT_EQ(rig.first_size(), 400.0f);
}

TEST(SplitPane, OnlyTheDividerWritesTheStoredSize) {
    SplitRig rig;
    rig.stored = 5000.0f;  // out of range: clamped for the frame, kept as given
    rig.run();
    rig.run();
    EXPECT_FLOAT_EQ(rig.first_size(), 542.0f);
    EXPECT_FLOAT_EQ(rig.stored, 5000.0f);
    // The second pane covers 0 to 450 here and the divider 450 to 458, so a press at x = 20 misses
    // the divider.
    rig.h.move_to({20.0f, 150.0f}).press();
    rig.run();
    rig.h.move_to({200.0f, 150.0f}).release();
    rig.run();
    EXPECT_FLOAT_EQ(rig.stored, 5000.0f) << "a drag that did not start on the divider";
}

// A row with a 60 × 20 box as its control, in a region `available` wide.
struct RowRig {
    Harness h;
    SettingsRow row;
    float available = 500.0f;
    Rect control, area;
    bool stacked = false;

    RowRig() { use_exact_text(h.ctx()); }
    void run() {
        h.frame([this](gui::Context& ctx) {
            gui::Ui ui(ctx, gui::WidgetId::from_key("root"), Rect::from_min_size({0, 0}, {available, 400}));
            // When stacked, the label is placed first and the control goes below it. Side by side,
            // the control is placed first, at the right edge, and the label follows.
            area = row.show(ui, [this](gui::Ui& r, bool stack) {
                          stacked = stack;
                          if (stack) row.label_area(r);
                          control = r.allocate_exact_space({60.0f, 20.0f});
                          if (!stack) row.label_area(r);
                      })
                       .rect;
        });
    }
    // Finds the label by its text in the accessibility nodes; the result can be null, so callers
    // check it before using the rectangle.
    const gui::AccessNode* title() { return h.find(gui::AccessRole::Label, row.title); }
};

TEST(SettingsRow, StacksBelowTheThreshold) {
    struct Case {
        const char* name;
        bool description;
        float available;
        bool stacked;
    };
    // The widths sit on either side of two thresholds: a described row switches between 420 and
    // 440, a plain one between 299 and 420.
    const Case cases[] = {{"described, 420", true, 420.0f, true},
                          {"described, 440", true, 440.0f, false},
                          {"plain, 420", false, 420.0f, false},
                          {"plain, 299", false, 299.0f, true}};
    for (const Case& c : cases) {
        RowRig rig;
        rig.row.title = "Metronome";
        if (c.description) rig.row.description = "Clicks on every beat";
        rig.available = c.available;
        rig.run();
        EXPECT_EQ(rig.stacked, c.stacked) << c.name;
        const gui::AccessNode* title = rig.title();
        ASSERT_NE(title, nullptr) << c.name;
        if (c.stacked) {
            EXPECT_GE(rig.control.min.y, title->rect.max.y) << c.name;
            EXPECT_FLOAT_EQ(rig.control.min.x, 0.0f) << c.name;
        } else {
            EXPECT_FLOAT_EQ(rig.control.max.x, c.available) << c.name << ": the control sits at the right";
            EXPECT_LT(title->rect.min.x, rig.control.min.x) << c.name;
            EXPECT_GE(rig.area.height(), 28.0f) << c.name;
        }
    }
}

TEST(SettingsRow, LabelAndColumnWidths) {
    EXPECT_FLOAT_EQ(SettingsRow::label_width(500.0f), 240.0f);
    EXPECT_FLOAT_EQ(SettingsRow::label_width(200.0f), 120.0f);
    // NAN gets the same 120 as the narrow row instead of passing through to the layout.
    EXPECT_FLOAT_EQ(SettingsRow::label_width(NAN), 120.0f);
    SettingsRow plain;
    SettingsRow with_icon;
    with_icon.icon = 196;
    EXPECT_FLOAT_EQ(plain.column_width(200.0f), 200.0f);
    EXPECT_FLOAT_EQ(plain.column_width(30.0f), 40.0f);
    // The icon slot takes 26: 200 - 26 = 174. At 50 only 24 would be left, so the floor of 40
    // applies.
    EXPECT_FLOAT_EQ(with_icon.column_width(200.0f), 174.0f);
    EXPECT_FLOAT_EQ(with_icon.column_width(50.0f), 40.0f);
}

TEST(SettingsRow, IconSlotIndentsTheLabel) {
    for (const vantle::Icon icon : {vantle::Icon{196}, vantle::icons::kNone}) {
        RowRig rig;
        rig.row.title = "Language";
        rig.row.icon = icon;
        rig.available = 200.0f;  // stacked: the label runs the full width
        rig.run();
        const gui::AccessNode* title = rig.title();
        ASSERT_NE(title, nullptr);
        // The indent of 26 is the same slot width that column_width takes off.
        EXPECT_FLOAT_EQ(title->rect.min.x, icon == 196 ? 26.0f : 0.0f);
        // An icon makes the label at least 24 high.
        EXPECT_GE(rig.control.min.y, icon == 196 ? 24.0f : title->rect.height());
    }
}

}  // namespace
