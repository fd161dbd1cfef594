/*
 * Checks the window logic that needs no display: the numbers in the message that hands a drag to
 * the window manager, and a headless shell driven one frame at a time. Input and close requests
 * are queued between frames and reach the callback in the next one. Commands the callback sends
 * show their effect on the shell once that frame has returned.
 */
#include <gtest/gtest.h>

#include "velmora/window/headless_shell.hpp"

namespace velmora::window {
namespace {

using gui::ResizeDirection;

// Presses at each border of a 1440×900 window whose top-left corner is at (100, 60) on the
// root window, and the message that hands the drag to the window manager.
TEST(MoveResize, MessageTableFor1440By900Window) {
    const gui::Vec2 origin{100.0f, 60.0f};
    struct Case {
        std::optional<ResizeDirection> direction;
        gui::Vec2 press;
        MoveResizeMessage expected;
    };
    // The first two numbers are the window origin plus the press: (300, 12) becomes (400, 72). The
    // third is the direction, 0 to 7 clockwise from the north-west corner, with 8 for a plain
    // move. The last pixel of a 1440-wide window is 1439, hence 1539 on the right border.
    const Case cases[] = {
        {std::nullopt, {300.0f, 12.0f}, {{400, 72, 8, 1, 1}}},
        {ResizeDirection::NorthWest, {0.0f, 0.0f}, {{100, 60, 0, 1, 1}}},
        {ResizeDirection::North, {720.0f, 1.0f}, {{820, 61, 1, 1, 1}}},
        {ResizeDirection::NorthEast, {1439.0f, 0.0f}, {{1539, 60, 2, 1, 1}}},
        {ResizeDirection::East, {1439.0f, 450.0f}, {{1539, 510, 3, 1, 1}}},
        {ResizeDirection::SouthEast, {1439.0f, 899.0f}, {{1539, 959, 4, 1, 1}}},
        {ResizeDirection::South, {720.0f, 899.0f}, {{820, 959, 5, 1, 1}}},
        {ResizeDirection::SouthWest, {0.0f, 899.0f}, {{100, 959, 6, 1, 1}}},
        {ResizeDirection::West, {2.0f, 450.0f}, {{102, 510, 7, 1, 1}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(move_resize_message(c.direction, origin, c.press), c.expected)
            << (c.direction ? static_cast<int>(*c.direction) : -1);
    }
}

TEST(HeadlessShell, CloseRequestsCanBeRefused) {
    HeadlessShell shell;
    bool refuse = true;
    // Captures refuse by reference, so the same callback first refuses and later accepts.
    auto ui = [&](gui::Context& ctx) {
        if (ctx.viewport().close_requested && refuse) ctx.send_viewport_command({gui::ViewportCommand::CancelClose{}});
    };
    shell.frame(ui);
    shell.request_close();
    shell.frame(ui);
    EXPECT_FALSE(shell.closed());
    refuse = false;
    // The refused request was used up by the frame that saw it, so no longer refusing is not
    // enough to close the window; that takes a new request.
    shell.frame(ui);
    EXPECT_FALSE(shell.closed()) << "a request is seen once";
    shell.request_close();
    shell.frame(ui);
    EXPECT_TRUE(shell.closed());
}

TEST(HeadlessShell, CommandsChangeTheWindowAndMemoryIsSavedOnClose) {
    HeadlessShell shell(WindowOptions{"Start", {800.0f, 600.0f}, {400.0f, 300.0f}, "velmora", {}});
    std::vector<gui::ViewportCommand> queue{{gui::ViewportCommand::Maximize{}},
                                            {gui::ViewportCommand::StartMove{}},
                                            {gui::ViewportCommand::StartResize{ResizeDirection::West}},
                                            {gui::ViewportCommand::SetTitle{"Song"}}};
    std::optional<gui::Rect> seen_rect;
    shell.frame([&](gui::Context& ctx) {
        // Read before the commands are sent, so it shows the 800 from the options although this
        // same frame also asks to maximize.
        seen_rect = ctx.viewport().content_rect;
        for (auto& c : queue) ctx.send_viewport_command(c);
        ctx.memory().insert_persisted(gui::WidgetId::from_key("kept"), "yes");
        ctx.copy_text("copied");
    });
    ASSERT_TRUE(seen_rect);
    EXPECT_EQ(seen_rect->width(), 800.0f);
    EXPECT_EQ(shell.window().maximized, true);
    EXPECT_EQ(shell.title(), "Song");
    // Drags are recorded in the order sent, with nullopt for a move.
    EXPECT_EQ(shell.native_drags(), (std::vector<std::optional<ResizeDirection>>{std::nullopt, ResizeDirection::West}));
    EXPECT_EQ(shell.clipboard(), "copied");
    // Nothing is stored while the window is open; the persisted value is written only when the
    // Close below takes effect.
    EXPECT_FALSE(shell.storage().get_string(gui::Memory::kStorageKey));
    shell.frame([](gui::Context& ctx) { ctx.send_viewport_command({gui::ViewportCommand::Close{}}); });
    EXPECT_TRUE(shell.closed());
    EXPECT_TRUE(shell.storage().get_string(gui::Memory::kStorageKey));
}

TEST(HeadlessShell, ScriptedInputClockAndRepaintWait) {
    // The second argument is the time step: successive frames see clocks 0.5 s apart.
    HeadlessShell shell({}, 0.5);
    std::vector<double> times;
    std::size_t texts = 0;
    auto ui = [&](gui::Context& ctx) {
        times.push_back(ctx.time());
        // Adds 1 for each text event and 0 for others, so the final count of 1 shows that "a" was
        // delivered to one frame only.
        for (const gui::Event& e : ctx.input().events()) texts += std::holds_alternative<gui::TextEvent>(e);
    };
    shell.frame(ui);
    shell.event(gui::TextEvent{"a"});
    shell.frame(ui);
    ASSERT_EQ(times.size(), 2u);
    EXPECT_DOUBLE_EQ(times[1] - times[0], 0.5);
    EXPECT_EQ(texts, 1u);
    shell.context().request_repaint_after(2.0);
    // A quarter of the 2 s wait has passed, so the repaint is not yet due; the further 1.5 s
    // complete it. The clock moves only when told to, so no real time is spent.
    shell.clock().advance(0.5);
    EXPECT_FALSE(shell.context().repaint_signal()->is_due(shell.clock().now_seconds()));
    shell.clock().advance(1.5);
    EXPECT_TRUE(shell.context().repaint_signal()->is_due(shell.clock().now_seconds()));
    // The headless desktop answers a file dialog as cancelled: a successful result that holds no
    // path, not an error.
    EXPECT_EQ(shell.desktop().pick_file({}).value(), std::nullopt);
}

}  // namespace
}  // namespace velmora::window
