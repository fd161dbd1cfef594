/*
 * Drives keyboard focus through a headless harness: each test presses keys or the pointer, runs
 * one UI pass per frame call, then reads the responses the widgets returned. The row fixture
 * overwrites its responses in each pass, so asserts see the latest pass alone. A focus move
 * becomes visible one pass after the key that caused it, which is why most checks run an extra
 * frame first. Claims and locks are made from inside a pass, by the middle button while it has
 * focus.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "widget_fixture.hpp"

namespace velmora::gui {
namespace {

using testing::Harness;

// Three buttons in a row; the middle one can claim the arrows or lock focus.
struct Row {
    std::array<Response, 3> buttons;
    bool claim = false;
    bool lock = false;
    bool enter_seen_after = false;
    bool arrow_seen_by_middle = false;

    // Rebuilds the row from scratch in each pass and refreshes the recorded flags, except
    // arrow_seen_by_middle, which changes only in a pass where the middle button has focus.
    void operator()(Context& ctx) {
        Ui ui(ctx, WidgetId::from_key("root"), test_widgets::screen());
        ui.horizontal([&](Ui& row) {
            for (int i = 0; i < 3; ++i) {
                static constexpr std::array<const char*, 3> kLabels{"B0", "B1", "B2"};
                buttons[static_cast<std::size_t>(i)] = button(row, kLabels[static_cast<std::size_t>(i)]);
                // The button must be laid out first, because its response supplies both the focus
                // state and the id. The claim or lock is repeated in each focused pass.
                if (i == 1 && buttons[1].has_focus) {
                    if (claim) interaction(ctx).claim_arrows(buttons[1].id);
                    if (lock) interaction(ctx).lock_focus(buttons[1].id);
                    arrow_seen_by_middle = ctx.input().key_pressed(Key::ArrowRight);
                }
            }
        });
        // Read after the buttons have run, so a key that one of them consumed no longer counts as
        // pressed here.
        enter_seen_after = ctx.input().key_pressed(Key::Enter) || ctx.input().key_pressed(Key::Space);
    }
    // Returns the index of the first button with focus in the last pass, or -1 when none has it.
    int focused() const {
        for (int i = 0; i < 3; ++i)
            if (buttons[static_cast<std::size_t>(i)].has_focus) return i;
        return -1;
    }
};

struct FocusStep {
    const char* what;
    Key key;
    Modifiers modifiers;
    int focused_after;
    // Index of the button that the key must activate; -1 skips the activation checks for that
    // step.
    int clicked = -1;
};

TEST(KeyboardFocus, TabOrderArrowsAndActivation) {
    // The steps form one chain, each starting from the focus the previous one left. Shift+Tab, for
    // example, starts at 0 after the wrap, so it must land on 2.
    const std::vector<FocusStep> steps = {
        {"Tab reaches the first", Key::Tab, {}, 0},
        {"Tab moves on", Key::Tab, {}, 1},
        {"Tab", Key::Tab, {}, 2},
        {"Tab wraps round", Key::Tab, {}, 0},
        {"Shift+Tab goes back round", Key::Tab, Modifiers::with_shift(), 2},
        {"Shift+Tab", Key::Tab, Modifiers::with_shift(), 1},
        {"Enter activates", Key::Enter, {}, 1, 1},
        {"Space activates", Key::Space, {}, 1, 1},
        {"Arrow right moves", Key::ArrowRight, {}, 2},
        {"Arrow left moves back", Key::ArrowLeft, {}, 1},
        {"Arrow up has no one above", Key::ArrowUp, {}, 1},
        {"Escape drops focus", Key::Escape, {}, -1},
    };
    Harness h;
    test_widgets::use_exact_text(h.ctx());
    Row row;
    // A pass without input lays the row out before the first key. std::ref makes the harness run
    // this very object, so the results it stores are the ones checked below.
    h.frame(std::ref(row));
    for (const FocusStep& s : steps) {
        SCOPED_TRACE(s.what);
        h.key(s.key, s.modifiers).frame(std::ref(row));
        h.frame(std::ref(row));  // the change shows in the pass after the key
        EXPECT_EQ(row.focused(), s.focused_after);
        if (s.clicked >= 0) {
            // The settling pass has already overwritten the responses to the first press, so the
            // key is pressed again and checked straight after its own pass, where the click is
            // reported.
            h.key(s.key, s.modifiers).frame(std::ref(row));
            EXPECT_TRUE(row.buttons[static_cast<std::size_t>(s.clicked)].clicked);
            EXPECT_TRUE(row.buttons[static_cast<std::size_t>(s.clicked)].keyboard_activated);
            EXPECT_FALSE(row.enter_seen_after) << "the activation key is consumed";
        }
    }
}

TEST(KeyboardFocus, ClaimedArrowsStayWithTheWidget) {
    Harness h;
    test_widgets::use_exact_text(h.ctx());
    Row row;
    row.claim = true;
    h.frame(std::ref(row));
    h.key(Key::Tab).frame(std::ref(row));
    // Two presses in consecutive passes move focus from none to 0 and then to 1; the plain pass
    // that follows lets the second move show.
    h.key(Key::Tab).frame(std::ref(row));
    h.frame(std::ref(row));
    ASSERT_EQ(row.focused(), 1);
    h.key(Key::ArrowRight).frame(std::ref(row));
    // The middle button still sees the key in its own pass, so the claim withholds the arrow from
    // focus movement without swallowing it.
    EXPECT_TRUE(row.arrow_seen_by_middle);
    h.frame(std::ref(row));
    EXPECT_EQ(row.focused(), 1);
    row.claim = false;  // the claim lasts one pass only
    h.key(Key::ArrowRight).frame(std::ref(row));
    h.frame(std::ref(row));
    EXPECT_EQ(row.focused(), 2);
}

TEST(KeyboardFocus, LockKeepsArrowsAndEscapeButNotTab) {
    Harness h;
    test_widgets::use_exact_text(h.ctx());
    Row row;
    row.lock = true;
    h.frame(std::ref(row));
    h.key(Key::Tab).frame(std::ref(row));
    h.key(Key::Tab).frame(std::ref(row));
    h.frame(std::ref(row));
    ASSERT_EQ(row.focused(), 1);
    // Without the lock these keys would give 2, 0 and -1 from the middle button, as the step table
    // in the first test shows.
    for (Key k : {Key::ArrowRight, Key::ArrowLeft, Key::Escape}) {
        h.key(k).frame(std::ref(row));
        h.frame(std::ref(row));
        EXPECT_EQ(row.focused(), 1) << key_name(k);
    }
    // Tab still moves focus on from a locked widget, so the lock cannot trap the keyboard user.
    h.key(Key::Tab).frame(std::ref(row));
    h.frame(std::ref(row));
    EXPECT_EQ(row.focused(), 2);
}

TEST(KeyboardFocus, RequestSurrenderGainAndLoss) {
    Harness h;
    test_widgets::use_exact_text(h.ctx());
    Row row;
    h.frame(std::ref(row));
    // Called between passes on the response of the last one; the request takes effect in the next
    // pass.
    row.buttons[2].request_focus();
    h.frame(std::ref(row));
    EXPECT_TRUE(row.buttons[2].has_focus);
    EXPECT_TRUE(row.buttons[2].gained_focus);
    h.frame(std::ref(row));
    // gained_focus marks the one pass in which focus arrives, while has_focus goes on.
    EXPECT_FALSE(row.buttons[2].gained_focus);
    row.buttons[2].surrender_focus();
    h.frame(std::ref(row));
    EXPECT_FALSE(row.buttons[2].has_focus);
    EXPECT_TRUE(row.buttons[2].lost_focus);
    ASSERT_TRUE(h.has_node(AccessRole::Button, "B2"));

    // A press elsewhere drops focus; a focused widget that is no longer shown loses it.
    row.buttons[0].request_focus();
    h.frame(std::ref(row));
    EXPECT_TRUE(h.find(AccessRole::Button, "B0")->has(access_state::kFocused));
    // The point lies near the bottom right corner of the 200 by 100 screen, far from the row at
    // the top left.
    h.click({190, 90}).frame(std::ref(row));
    h.frame(std::ref(row));
    EXPECT_EQ(row.focused(), -1);
    row.buttons[0].request_focus();
    // An empty pass shows no button at all, so B0 loses focus; laying it out again in the next
    // pass must not bring the focus back.
    h.frame([](Context&) {});
    h.frame(std::ref(row));
    EXPECT_EQ(row.focused(), -1);
}

// Along a line Tab goes left to right whatever direction the line was laid out in: a row
// laid out right to left (a toolbar's right end) is tabbed from its left end, a taller
// control on the line counts with it, and the next row follows; Shift+Tab goes back.
TEST(KeyboardFocus, TabGoesLeftToRightAlongALineLaidOutRightToLeft) {
    Harness h;
    test_widgets::use_exact_text(h.ctx());
    std::vector<std::pair<std::string, Response>> shown;
    const auto ui_fn = [&](Context& ctx) {
        // Drops the responses of the previous pass, so that focused() cannot find a stale
        // has_focus.
        shown.clear();
        Ui top(ctx, WidgetId::from_key("top"), Rect::from_min_size({0.0f, 0.0f}, {200.0f, 40.0f}));
        Ui rtl = top.child_in_rect("rtl", top.max_rect(), Layout::right_to_left());
        for (const char* name : {"C", "B"}) shown.emplace_back(name, button(rtl, name));
        // A taller control at the line's left end, laid out last.
        shown.emplace_back("A", rtl.allocate_exact_size({20.0f, 36.0f}, Sense::click_focus(), rtl.make_id("A")));
        // Starts at y 60, clear of the first line, which ends at 40, so the two do not share a
        // line.
        Ui below(ctx, WidgetId::from_key("below"), Rect::from_min_size({0.0f, 60.0f}, {200.0f, 30.0f}));
        below.horizontal([&](Ui& row) {
            for (const char* name : {"D", "E"}) shown.emplace_back(name, button(row, name));
        });
    };
    const auto focused = [&] {
        for (const auto& [name, r] : shown)
            if (r.has_focus) return name;
        // A pass without focus adds "none" to the joined string, so the comparison fails visibly
        // instead of skipping a letter.
        return std::string("none");
    };
    h.frame(ui_fn);
    std::string forward;
    // Six presses for five controls: the sixth shows the wrap from E to A. The three Shift+Tab
    // presses then start from A and wrap back to E first.
    for (int i = 0; i < 6; ++i) {
        h.key(Key::Tab).frame(ui_fn);
        h.frame(ui_fn);
        forward += focused();
    }
    EXPECT_EQ(forward, "ABCDEA");
    std::string back;
    for (int i = 0; i < 3; ++i) {
        h.key(Key::Tab, Modifiers::with_shift()).frame(ui_fn);
        h.frame(ui_fn);
        back += focused();
    }
    EXPECT_EQ(back, "EDC");
}

TEST(KeyboardFocus, TabWithNothingToFocusIsLeftForOthers) {
    Harness h;
    bool seen = false;
    const auto ui_fn = [&](Context& ctx) {
        Ui ui(ctx, WidgetId::from_key("root"), test_widgets::screen());
        // The only widget senses clicks but cannot take focus, so Tab has no target.
        ui.allocate_exact_size({10, 10}, Sense::clicks());
        seen = ctx.input().key_pressed(Key::Tab);
    };
    h.frame(ui_fn);
    // No settling pass here: seen is assigned in each pass, and another one without the key would
    // clear it.
    h.key(Key::Tab).frame(ui_fn);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(interaction(h.ctx()).focused().is_none());
}

}  // namespace
}  // namespace velmora::gui
