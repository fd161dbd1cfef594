/*
 * Checks where layouts put items and what child regions inherit or hand back, with exact
 * coordinates on a 200 by 100 screen. The expectations run inside the frame callback, since the
 * regions exist only during a pass; the disabled test also checks a stored response afterwards.
 * Consecutive items are 6 points apart, and much of the expected arithmetic follows from that gap.
 * A child made at the cursor affects its parent's placement through a commit, while tags are
 * looked up from child to ancestor.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "widget_fixture.hpp"

namespace velmora::gui {
namespace {

using test_widgets::screen;
using testing::Harness;

// One layout run: sizes and expected are parallel lists, so they must have the same length, and
// item i is placed after the items before it.
struct PlacementCase {
    const char* name;
    Layout layout;
    Rect region;
    std::vector<Vec2> sizes;
    std::vector<Rect> expected;
};

TEST(LayoutRegions, PlacesItemsWithSpacing) {
    const Rect wide = screen();
    const Rect narrow = Rect::from_min_size({0.0f, 0.0f}, {50.0f, 100.0f});
    // Left to right, the first item ends at 10, so the second starts at 16 and ends at 36, and the
    // third starts at 42. In the wrapping row a third item would span 52 to 72, past the width of
    // 50, so it moves down to 14 + 6 = 20, below the tallest item. Centring a width of 50 in 200
    // starts it at 75.
    const std::vector<PlacementCase> cases = {
        {"left to right", Layout::left_to_right(), wide, {{10, 10}, {20, 10}, {30, 10}},
         {{{0, 0}, {10, 10}}, {{16, 0}, {36, 10}}, {{42, 0}, {72, 10}}}},
        {"right to left", Layout::right_to_left(), wide, {{10, 10}, {20, 10}, {30, 10}},
         {{{190, 0}, {200, 10}}, {{164, 0}, {184, 10}}, {{128, 0}, {158, 10}}}},
        {"top down", Layout::top_down(), wide, {{10, 10}, {20, 12}, {30, 10}},
         {{{0, 0}, {10, 10}}, {{0, 16}, {20, 28}}, {{0, 34}, {30, 44}}}},
        {"bottom up", Layout::bottom_up(), wide, {{10, 10}, {20, 10}},
         {{{0, 90}, {10, 100}}, {{0, 74}, {20, 84}}}},
        {"wrapping row breaks at the width", Layout::wrapping_row(), narrow, {{20, 10}, {20, 14}, {20, 10}},
         {{{0, 0}, {20, 10}}, {{26, 0}, {46, 14}}, {{0, 20}, {20, 30}}}},
        {"centred across a column", Layout::centered_across(Direction::top_down), wide, {{50, 10}, {20, 10}},
         {{{75, 0}, {125, 10}}, {{90, 16}, {110, 26}}}},
        {"centred across a row", Layout::centered_across(Direction::left_to_right), wide, {{10, 20}},
         {{{0, 40}, {10, 60}}}},
        {"justified column", Layout::top_down().with_justify(true), wide, {{10, 10}},
         {{{0, 0}, {200, 10}}}},
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh harness for each case keeps state from one layout out of the next.
        Harness h;
        test_widgets::use_exact_text(h.ctx());
        h.frame([&](Context& ctx) {
            Ui root(ctx, WidgetId::from_key("root"), c.region);
            Ui ui = root.child_in_rect("case", c.region, c.layout);
            for (std::size_t i = 0; i < c.sizes.size(); ++i) {
                // The justified case goes through allocate_space, where a request 10 wide comes
                // back 200 wide; the other cases must get exactly the size they ask for.
                const Rect got = c.layout.cross_justify ? ui.allocate_space(c.sizes[i]) : ui.allocate_exact_space(c.sizes[i]);
                EXPECT_EQ(got, c.expected[i]) << "item " << i << " at (" << got.min.x << ", " << got.min.y << ")-("
                                              << got.max.x << ", " << got.max.y << ")";
            }
        });
    }
}

TEST(LayoutRegions, ChildAtCursorTakesWhatItUsedAndSpaceAdds) {
    Harness h;
    test_widgets::use_exact_text(h.ctx());
    h.frame([&](Context& ctx) {
        Ui ui(ctx, WidgetId::from_key("root"), screen());
        ui.allocate_exact_space({10, 10});
        const Response row = ui.horizontal([](Ui& r) {
            r.allocate_exact_space({10, 8});
            r.allocate_exact_space({10, 8});
        });
        // The row starts at 10 + 6 = 16 and is 10 + 6 + 10 = 26 wide. Its height of 8 comes from
        // its items, not from the space that was left.
        EXPECT_EQ(row.rect, (Rect{{0, 16}, {26, 24}}));
        // This child starts at the parent's cursor, at 24, with no gap: the spacing is added when
        // the parent places its next item, not stored in the cursor.
        Ui over = ui.child_same_placement("over");
        EXPECT_EQ(over.allocate_exact_space({3, 3}), (Rect{{0, 24}, {3, 27}}));
        EXPECT_EQ(ui.cursor().y, 24.0f);  // the parent does not move for it
        ui.add_space(4.0f);
        // The added 4 points come on top of the usual gap: 24 + 4 + 6 = 34.
        EXPECT_EQ(ui.allocate_exact_space({5, 5}), (Rect{{0, 34}, {5, 39}}));
        EXPECT_FLOAT_EQ(ui.available_size().x, 200.0f);
        // The height still available already excludes the gap before the next item: 100 - 39 - 6 =
        // 55.
        EXPECT_FLOAT_EQ(ui.available_size().y, 100.0f - 39.0f - 6.0f);
    });
}

TEST(LayoutRegions, MinimumAndMaximumWidth) {
    Harness h;
    test_widgets::use_exact_text(h.ctx());
    h.frame([&](Context& ctx) {
        Ui root(ctx, WidgetId::from_key("root"), screen());
        Ui wide = root.child_at_cursor("wide", Layout::top_down());
        wide.set_min_width(150.0f);
        wide.allocate_exact_space({10, 10});
        // The item is only 10 wide, so the minimum decides the width.
        EXPECT_FLOAT_EQ(wide.min_rect().width(), 150.0f);
        root.commit_child(wide);

        Ui narrow = root.child_at_cursor("narrow", Layout::top_down());
        narrow.set_max_width(60.0f);
        EXPECT_FLOAT_EQ(narrow.available_size().x, 60.0f);
        // 19 characters of 5 points: wrapped into rows no wider than 60.
        const Response r = label(narrow, "aaaa bbbb cccc dddd", LabelFit::wrap);
        EXPECT_LE(r.rect.width(), 60.0f);
        // At 5 points a character, "aaaa bbbb" takes 45 and adding " cccc" would take 70, so the
        // text breaks into two rows of 12 points each.
        EXPECT_FLOAT_EQ(r.rect.height(), 24.0f);
        // Twenty characters would take 100 points; eliding cuts the label to the 60 available.
        EXPECT_FLOAT_EQ(label(narrow, "aaaaaaaaaaaaaaaaaaaa", LabelFit::elide).rect.width(), 60.0f);

        Ui fixed = root.child_at_cursor("fixed", Layout::top_down());
        fixed.set_fixed_width(80.0f);
        EXPECT_FLOAT_EQ(fixed.available_size().x, 80.0f);
        // A fixed width sets both bounds: it limits the available space and already counts in
        // min_rect before anything is placed.
        EXPECT_FLOAT_EQ(fixed.min_rect().width(), 80.0f);
    });
}

TEST(LayoutRegions, DisabledScopeRestoresEnabledStateAndPainter) {
    Harness h;
    test_widgets::use_exact_text(h.ctx());
    Response inside;
    const auto ui_fn = [&](Context& ctx) {
        Ui ui(ctx, WidgetId::from_key("root"), screen());
        ui.set_clip_rect(Rect{{0, 0}, {150, 90}});
        ui.disabled_scope([&](Ui& d) {
            EXPECT_FALSE(d.enabled());
            EXPECT_FLOAT_EQ(d.painter().opacity(), 0.5f);
            // Changes the clip inside the scope, so the check after it proves that the outer clip
            // comes back along with the opacity.
            d.set_clip_rect(Rect{{0, 0}, {10, 10}});
            inside = button(d, "Off");
        });
        EXPECT_TRUE(ui.enabled());
        EXPECT_FLOAT_EQ(ui.painter().opacity(), 1.0f);
        EXPECT_EQ(ui.clip_rect(), (Rect{{0, 0}, {150, 90}}));
    };
    h.frame(ui_fn);
    // The point lies inside the scope's 10 by 10 clip, so the missing hover and click come from
    // the disabled state, not from clipping.
    h.click({5, 5}).frame(ui_fn);
    EXPECT_FALSE(inside.enabled);
    EXPECT_FALSE(inside.clicked);
    EXPECT_FALSE(inside.hovered);
    ASSERT_TRUE(h.has_node(AccessRole::Button, "Off"));
    // A disabled button stays in the accessibility tree and is marked there as disabled.
    EXPECT_TRUE(h.find(AccessRole::Button, "Off")->has(access_state::kDisabled));
}

TEST(LayoutRegions, TagsReachDescendantsOnly) {
    Harness h;
    h.frame([&](Context& ctx) {
        Ui root(ctx, WidgetId::from_key("root"), screen());
        Ui parent = root.child_at_cursor("parent", Layout::top_down());
        parent.set_tag<int>("scoped-theme", 7);
        Ui child = parent.child_at_cursor("child", Layout::top_down());
        Ui grandchild = child.child_at_cursor("grandchild", Layout::left_to_right());
        // The assert returns from this lambda alone, which is enough to keep the dereferences
        // below from running on null.
        ASSERT_NE(grandchild.tag<int>("scoped-theme"), nullptr);
        EXPECT_EQ(*grandchild.tag<int>("scoped-theme"), 7);
        EXPECT_EQ(grandchild.tag<std::string>("scoped-theme"), nullptr);  // typed
        // Set after the grandchild was created and still seen by it, so the lookup happens at read
        // time and not from a copy made at creation.
        child.set_tag<int>("scoped-theme", 9);
        EXPECT_EQ(*grandchild.tag<int>("scoped-theme"), 9);  // the nearest wins
        Ui sibling = root.child_at_cursor("sibling", Layout::top_down());
        EXPECT_EQ(sibling.tag<int>("scoped-theme"), nullptr);
        EXPECT_EQ(root.tag<int>("scoped-theme"), nullptr);
    });
}

}  // namespace
}  // namespace velmora::gui
