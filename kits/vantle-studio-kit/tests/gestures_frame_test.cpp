// Scripted frames: box selection that follows the content while the view scrolls, and the
// roll's hover cursors and note context menu.

#include "roll_fixture.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/piano_roll/gestures.hpp"

#include <gtest/gtest.h>

namespace {

using namespace roll_test;
namespace gui = velmora::gui;

// Content 60..1060 × 0..512 (4 px rows), 10 s from `start`: 100 px per second.
RollGeometry small_rows(double start) {
    // With 4 px rows all 128 pitches fit into 512 px, so the tests need no vertical scroll. The
    // rects are replaced so that the content begins at x = 60, right beside the key column.
    RollGeometry g = geometry(start, 10.0, 1000.0f, 4.0f);
    g.key_column = Rect{{0.0f, 0.0f}, {60.0f, 512.0f}};
    g.content = Rect{{60.0f, 0.0f}, {1060.0f, 512.0f}};
    return g;
}

// One frame of a roll as a callable. The tests pass it with std::ref, because the view, and with
// it the marquee anchor, must survive from one frame to the next; a copy would lose the gesture.
struct Roll {
    RollGeometry geometry = small_rows(0.0);
    PianoRollView view;
    std::optional<Marquee> marquee;
    // Stands for a drag that something else has claimed.
    bool suppressed = false;

    void operator()(gui::Context& ctx) {
        gui::Ui ui(ctx, gui::WidgetId::from_key("roll"), gui::Rect{{0, 0}, {1100, 600}});
        const gui::Rect content = geometry.content;
        // The id is the same in each frame, which ties the press, the moves and the release to one
        // widget.
        const gui::Response r = ui.allocate_rect(content, gui::Sense::click_and_drag(), ui.make_id("grid"));
        marquee = marquee_drag(ui, r, geometry, true, suppressed, view);
    }
};

TEST(MarqueeDrag, AnchorStaysWithTheContentAndEscapeCancels) {
    gui::testing::Harness h;
    Roll roll;
    h.frame(std::ref(roll));
    h.hold(gui::Modifiers::with_shift()).move_to({300, 100}).press();
    h.frame(std::ref(roll));
    // A press alone is not a marquee yet; the pointer has to move first.
    EXPECT_FALSE(roll.marquee.has_value());
    h.move_to({400, 150});
    h.frame(std::ref(roll));
    ASSERT_TRUE(roll.marquee.has_value());
    EXPECT_EQ(roll.marquee->rect.min.x, 300.0f);
    EXPECT_EQ(roll.marquee->rect.min.y, 100.0f);
    EXPECT_EQ(roll.marquee->rect.max.x, 400.0f);
    EXPECT_EQ(roll.marquee->rect.max.y, 150.0f);
    EXPECT_TRUE(roll.marquee->additive);
    ASSERT_TRUE(roll.view.marquee_anchor.has_value());
    // The anchor is kept in content units, not pixels: x = 300 is 240 px into the content, so 2.4
    // s, and y = 100 is 25 rows of 4 px. This is what lets it follow a scrolling view.
    EXPECT_NEAR(roll.view.marquee_anchor->time, 2.4, 1e-6);
    EXPECT_EQ(roll.view.marquee_anchor->rows, 25.0f);
    EXPECT_TRUE(is_interacting(roll.view));

    // The view scrolls by 1 s: the anchor moves 100 px left with the notes.
    roll.geometry = small_rows(1.0);
    h.hold(gui::Modifiers::none()).move_to({1500, 160});  // the pointer is clamped into the content
    h.frame(std::ref(roll));
    ASSERT_TRUE(roll.marquee.has_value());
    // With the view now starting at 1 s, the anchor at 2.4 s lies 1.4 s in: 60 + 140 = 200.
    EXPECT_FLOAT_EQ(roll.marquee->rect.min.x, 200.0f);
    EXPECT_EQ(roll.marquee->rect.max.x, 1060.0f);
    // Shift was let go above, so this shows that the additive choice is made at the start of the
    // drag and kept.
    EXPECT_TRUE(roll.marquee->additive);

    // The button is still down when Escape arrives. Moving on afterwards must not begin a new
    // marquee out of the same press.
    h.key(gui::Key::Escape);
    h.frame(std::ref(roll));
    EXPECT_FALSE(roll.marquee.has_value());
    EXPECT_FALSE(roll.view.marquee_anchor.has_value());
    h.move_to({450, 170});
    h.frame(std::ref(roll));
    EXPECT_FALSE(roll.marquee.has_value());
    h.release();
    h.frame(std::ref(roll));
}

TEST(MarqueeDrag, ReleaseEndsAndClaimedDragsNeverStart) {
    gui::testing::Harness h;
    Roll roll;
    h.frame(std::ref(roll));
    h.move_to({300, 100}).press();
    h.frame(std::ref(roll));
    h.move_to({400, 150});
    h.frame(std::ref(roll));
    ASSERT_TRUE(roll.marquee.has_value());
    // This drag began without Shift, so it replaces the selection instead of adding to it.
    EXPECT_FALSE(roll.marquee->additive);
    h.release();
    h.frame(std::ref(roll));
    EXPECT_FALSE(roll.marquee.has_value());
    EXPECT_FALSE(roll.view.marquee_anchor.has_value());

    // The same press and move as above, so the flag is the sole reason why no marquee appears.
    roll.suppressed = true;
    h.move_to({300, 100}).press();
    h.frame(std::ref(roll));
    h.move_to({400, 150});
    h.frame(std::ref(roll));
    EXPECT_FALSE(roll.marquee.has_value());
    h.release();
    h.frame(std::ref(roll));
}

// Runs hover_cursor for one frame and keeps the note edge it returns. The flags are set between
// frames to walk through the order in which the cursor shapes win.
struct Hover {
    RollGeometry geometry = small_rows(0.0);
    PianoRollView view;
    // Must be set before the first frame, since the call operator dereferences it without a check.
    const RollNoteIndex* index = nullptr;
    bool panning = false;
    bool crosshair = false;
    std::optional<std::pair<Rect, NoteZone>> edge;

    void operator()(gui::Context& ctx) {
        gui::Ui ui(ctx, gui::WidgetId::from_key("roll"), gui::Rect{{0, 0}, {1100, 600}});
        // The area starts at x = 0, not 60, so that the key column also belongs to the widget and
        // its cursor can be tested.
        const gui::Response r =
            ui.allocate_rect(gui::Rect{{0, 0}, {1060, 512}}, gui::Sense::click_and_drag(), ui.make_id("grid"));
        edge = hover_cursor(ctx, r, geometry, view, HoverContext{RollNotes::indexed(*index), nullptr, {}, HitTool::Select},
                            panning, true, crosshair);
    }
};

TEST(HoverCursor, ShapesOverTheRoll) {
    const RollNoteIndex index = index_of({{1, 2.0, 3.0, 60}});  // x 260..360, y 269..271
    gui::testing::Harness h;
    Hover hover;
    hover.index = &index;
    h.frame(std::ref(hover));
    // Moves the pointer and runs one frame, which also refreshes hover.edge, so a check of the
    // edge refers to the latest call.
    const auto cursor_at = [&](gui::Vec2 p) {
        h.move_to(p);
        return h.frame(std::ref(hover)).cursor;
    };
    EXPECT_EQ(cursor_at({310, 270}), gui::CursorIcon::Grab);
    EXPECT_FALSE(hover.edge.has_value());
    // 262 is 2 px inside the left end of the note at 260, close enough to be the start edge rather
    // than the body.
    EXPECT_EQ(cursor_at({262, 270}), gui::CursorIcon::ResizeHorizontal);
    ASSERT_TRUE(hover.edge.has_value());
    EXPECT_EQ(hover.edge->second, NoteZone::StartEdge);
    EXPECT_EQ(hover.edge->first.min.x, 260.0f);
    // x = 30 lies in the key column, left of the content.
    EXPECT_EQ(cursor_at({30, 270}), gui::CursorIcon::PointingHand);
    EXPECT_EQ(cursor_at({700, 270}), gui::CursorIcon::Default);
    hover.crosshair = true;
    EXPECT_EQ(cursor_at({700, 270}), gui::CursorIcon::Crosshair);
    hover.crosshair = false;
    // Over empty content a zoom above 1 changes the cursor from Default to Grab. The geometry
    // stays as it is, because the view's zoom alone decides here.
    hover.view.zoom = 2.0f;
    EXPECT_EQ(cursor_at({700, 270}), gui::CursorIcon::Grab);
    // Panning wins even over the note edge that gave a resize cursor before.
    hover.panning = true;
    EXPECT_EQ(cursor_at({262, 270}), gui::CursorIcon::Grabbing);
    hover.panning = false;
    // A running edge press keeps its resize cursor although the pointer is now over empty content,
    // where the zoom of 2 would otherwise give Grab.
    hover.view.note_press = NotePress{1, 262, 270, NoteHandle::EndEdge, 2.0, 3.0, 60};
    EXPECT_EQ(cursor_at({700, 270}), gui::CursorIcon::ResizeHorizontal);
}

// Runs the note menu for one frame. The body copies its arguments into the fields so that a test
// can check them afterwards, and body_runs tells whether it ran at all.
struct ContextMenu {
    RollGeometry geometry = small_rows(0.0);
    PianoRollView view;
    const RollNoteIndex* index = nullptr;
    RollSelection selection;
    bool with_body = true;
    bool open = false;
    int body_runs = 0;
    NoteId note = 0;
    NoteMenuFacts facts;
    double split = 0.0;
    std::uint8_t extra = 0;

    void operator()(gui::Context& ctx) {
        gui::Ui ui(ctx, gui::WidgetId::from_key("roll"), gui::Rect{{0, 0}, {1100, 600}});
        const gui::Response r =
            ui.allocate_rect(gui::Rect{{60, 0}, {1060, 512}}, gui::Sense::click_and_drag(), ui.make_id("grid"));
        NoteMenuBody body;
        // Without this branch the body stays an empty function, which is the case at the end of
        // the test.
        if (with_body) {
            body = [this](gui::Ui&, const RollNoteView& n, const NoteMenuFacts& f, double t, std::uint8_t x) {
                ++body_runs;
                note = n.id;
                facts = f;
                split = t;
                extra = x;
            };
        }
        // The 7 is an arbitrary marker that should reach the body unchanged as its last argument.
        open = note_context_menu(RollNotes::indexed(*index), selection, body, ui, r, geometry, view, 7);
    }
};

TEST(NoteContextMenu, OpensOnASecondaryClickOverANoteAndClosesOnAClickOutside) {
    // Note 1 at x 260..360 on pitch 60, note 2 follows on the same pitch.
    const RollNoteIndex index = index_of({{1, 2.0, 3.0, 60}, {2, 4.0, 5.0, 60}});
    gui::testing::Harness h;
    ContextMenu menu;
    menu.index = &index;
    h.frame(std::ref(menu));

    // A secondary click beside the notes must neither open a menu nor leave a target behind.
    h.click({700, 270}, gui::PointerButton::Secondary);  // empty content
    h.frame(std::ref(menu));
    EXPECT_FALSE(menu.open);
    EXPECT_FALSE(menu.view.note_menu_target.has_value());

    h.click({310, 270}, gui::PointerButton::Secondary);
    h.frame(std::ref(menu));
    EXPECT_TRUE(menu.open);
    EXPECT_EQ(menu.view.note_menu_target, std::optional<NoteId>{1});
    EXPECT_EQ(menu.body_runs, 1);
    EXPECT_EQ(menu.note, 1u);
    // The click at x = 310 is 250 px into the content, so 2.5 s.
    EXPECT_NEAR(menu.split, 2.5, 1e-6);
    // Note 2 starts later on the same pitch and so counts as the successor.
    EXPECT_TRUE(menu.facts.has_successor);
    EXPECT_FALSE(menu.facts.selected);
    EXPECT_EQ(menu.extra, 7);

    h.move_to({320, 300});
    h.frame(std::ref(menu));
    EXPECT_TRUE(menu.open);
    // The body runs again in each frame while the menu is open. The split time stays at 2.5 s
    // although the pointer is now at 2.6 s, because it belongs to the click that opened the menu.
    EXPECT_EQ(menu.body_runs, 2);
    EXPECT_NEAR(menu.split, 2.5, 1e-6);

    h.click({900, 100});
    h.frame(std::ref(menu));
    EXPECT_FALSE(menu.open);
    EXPECT_FALSE(menu.view.note_menu_target.has_value());
    // The body does not run in the closing frame, so the count stays at 2.
    EXPECT_EQ(menu.body_runs, 2);
    // One more frame without input shows that the menu does not come back.
    h.frame(std::ref(menu));
    EXPECT_FALSE(menu.open);

    // A gesture in progress keeps the menu shut; without a body it closes at once.
    menu.view.marquee_anchor = MarqueeAnchor{};
    h.click({310, 270}, gui::PointerButton::Secondary);
    h.frame(std::ref(menu));
    EXPECT_FALSE(menu.open);
    // The anchor has to go first, otherwise the menu would stay shut for that reason and the
    // missing body would not be tested.
    menu.view.marquee_anchor.reset();
    menu.with_body = false;
    h.click({310, 270}, gui::PointerButton::Secondary);
    h.frame(std::ref(menu));
    EXPECT_FALSE(menu.open);
    EXPECT_FALSE(menu.view.note_menu_target.has_value());
}

}  // namespace
