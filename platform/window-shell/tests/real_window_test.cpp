// The real SDL window on an X display. Without one (a plain test run) these skip; the gui
// label runs them under Xvfb.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "src/x11_move_resize.hpp"
#include "velmora/testing/setup_skip.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/window/storage.hpp"
#include "velmora/window/window_shell.hpp"

// Last: Xlib's macros (None, Status, Bool) clash with names in the headers above.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace velmora::window {
namespace {

class RealWindow : public ::testing::Test {
protected:
    // One connection held over the suite: an X server resets when its last client leaves,
    // and a window opened during the reset fails.
    static void SetUpTestSuite() {
        const char* name = std::getenv("DISPLAY");
        if (name != nullptr && *name != '\0') display = XOpenDisplay(nullptr);
    }
    static void TearDownTestSuite() {
        if (display != nullptr) XCloseDisplay(display);
        display = nullptr;
    }
    void SetUp() override {
        if (display == nullptr) VELMORA_SKIP_UNLESS_CI("an X display (the gui label runs this under Xvfb)");
    }

    std::unique_ptr<WindowShell> open(std::vector<std::uint8_t> icon = {}) {
        auto shell = WindowShell::open({"Velmora window test", {640.0f, 480.0f}, {320.0f, 240.0f}, "velmora-test",
                                        std::move(icon)},
                                       &storage);
        EXPECT_TRUE(shell) << (shell ? "" : shell.error().detail);
        return shell ? std::move(*shell) : nullptr;
    }

    static inline Display* display = nullptr;
    MemoryStorage storage;
};

int count_user_events(void* counter, SDL_Event* e) {
    if (e->type >= SDL_USEREVENT && e->type < SDL_LASTEVENT) static_cast<std::atomic<int>*>(counter)->fetch_add(1);
    return 1;
}

// With nothing to repaint the loop sleeps in SDL's wait; a repaint requested from another
// thread posts a user event that wakes it.
TEST_F(RealWindow, RepaintRequestFromAnotherThreadWakesTheSleepingLoop) {
    auto shell = open();
    ASSERT_TRUE(shell);
    std::atomic<int> user_events{0};
    SDL_AddEventWatch(count_user_events, &user_events);
    std::atomic<bool> requested{false};
    std::atomic<bool> watchdog_fired{false};
    std::atomic<bool> done{false};
    int frames_before = 0;
    bool woken = false;
    std::thread requester;
    std::thread watchdog([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (done) return;
        watchdog_fired = true;
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    });
    shell->run(
        [&](gui::Context& ctx) {
            if (requested) {
                woken = true;
                ctx.send_viewport_command({gui::ViewportCommand::Close{}});
                return;
            }
            gui::central_panel(ctx, [](gui::Ui& ui) { gui::label(ui, "Waiting"); });
            if (frames_before++ == 0) {
                requester = std::thread([&, signal = ctx.repaint_signal()] {
                    // Long enough for the window's own start-up events to have run their frames.
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    user_events = 0;
                    requested = true;
                    signal->request();
                });
            }
        },
        {});
    done = true;
    requester.join();
    watchdog.join();
    SDL_DelEventWatch(count_user_events, &user_events);
    EXPECT_FALSE(watchdog_fired) << "the loop was not woken";
    EXPECT_TRUE(woken);
    EXPECT_GE(user_events.load(), 1);
    // Idle, the loop does not spin: only the start-up events ran frames.
    EXPECT_LT(frames_before, 20);
}

TEST_F(RealWindow, BrokenIconOpensWithoutAnIconAndSaysSo) {
    ::testing::internal::CaptureStderr();
    auto shell = open({0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'});
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(shell);
    EXPECT_NE(err.find("window: no icon: the icon is not a readable PNG"), std::string::npos) << err;
    shell->run([](gui::Context& ctx) { ctx.send_viewport_command({gui::ViewportCommand::Close{}}); }, {});
}

// The title bar's hand-offs become _NET_WM_MOVERESIZE messages at the pointer's root
// position; the test build records them instead of sending them.
TEST_F(RealWindow, MoveAndResizeHandOffsAreRecorded) {
    auto shell = open();
    ASSERT_TRUE(shell);
    std::vector<MoveResizeMessage> sent;
    shell->set_move_resize_sender([&](const MoveResizeMessage& m) { sent.push_back(m); });
    SDL_WarpMouseGlobal(300, 200);
    int frame = 0;
    shell->run(
        [&](gui::Context& ctx) {
            if (frame++ == 0) {
                ctx.send_viewport_command({gui::ViewportCommand::StartMove{}});
                ctx.send_viewport_command({gui::ViewportCommand::StartResize{gui::ResizeDirection::East}});
            } else {
                ctx.send_viewport_command({gui::ViewportCommand::Close{}});
            }
        },
        {});
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (MoveResizeMessage{{300, 200, 8, 1, 1}}));
    EXPECT_EQ(sent[1], (MoveResizeMessage{{300, 200, 3, 1, 1}}));
}

// Drag hover from the XDND client messages, and the primary press read from X11 after a
// hand-off.
TEST_F(RealWindow, XdndMessagesGiveDragHover) {
    const auto client_message = [&](const char* atom) {
        SDL_SysWMmsg msg{};
        msg.subsystem = SDL_SYSWM_X11;
        XEvent& ev = msg.msg.x11.event;
        ev.xclient.type = ClientMessage;
        ev.xclient.display = display;
        ev.xclient.message_type = XInternAtom(display, atom, False);
        ev.xclient.format = 32;
        return msg;
    };
    struct Case {
        const char* atom;
        std::optional<bool> hover;
    };
    const Case cases[] = {{"XdndEnter", true}, {"XdndPosition", true}, {"XdndLeave", false},
                          {"XdndDrop", false}, {"WM_PROTOCOLS", std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(x11_drag_hover(client_message(c.atom)), c.hover) << c.atom;

    SDL_SysWMmsg press{};
    press.subsystem = SDL_SYSWM_X11;
    press.msg.x11.event.xbutton.type = ButtonPress;
    press.msg.x11.event.xbutton.button = Button1;
    press.msg.x11.event.xbutton.x = 40;
    press.msg.x11.event.xbutton.y = 12;
    EXPECT_EQ(x11_primary_press(press), (gui::Vec2{40.0f, 12.0f}));
    EXPECT_FALSE(x11_drag_hover(press));
    press.msg.x11.event.xbutton.button = Button3;
    EXPECT_FALSE(x11_primary_press(press));
}

// A press and its release read a slow frame apart are still a click: the shell times them
// by the X server's stamps, 100 ms apart here, not by when SDL read them (1.5 s apart).
TEST_F(RealWindow, AClickReadASlowFrameApartIsStillAClick) {
    auto shell = open();
    ASSERT_TRUE(shell);
    const std::optional<std::uint64_t> id = shell->x11_window_id();
    ASSERT_TRUE(id);
    const auto send_button = [&](int type, Time at) {
        XEvent ev{};
        ev.xbutton.type = type;
        ev.xbutton.display = display;
        ev.xbutton.window = static_cast<Window>(*id);
        ev.xbutton.root = XDefaultRootWindow(display);
        ev.xbutton.time = at;
        ev.xbutton.x = 100;
        ev.xbutton.y = 100;
        ev.xbutton.button = Button1;
        ev.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        ev.xbutton.same_screen = True;
        XSendEvent(display, ev.xbutton.window, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &ev);
        XFlush(display);
    };
    int frame = 0;
    bool pressed = false;
    std::optional<bool> clicked;
    const auto start = std::chrono::steady_clock::now();
    shell->run(
        [&](gui::Context& ctx) {
            gui::central_panel(ctx, [](gui::Ui& ui) { gui::label(ui, "Click"); });
            const gui::PointerState& p = ctx.pointer();
            const bool timed_out = std::chrono::steady_clock::now() - start > std::chrono::seconds(60);
            if (frame++ == 0) {
                send_button(ButtonPress, 50000);
            } else if (!pressed && p.was_pressed(gui::PointerButton::Primary)) {
                pressed = true;
                send_button(ButtonRelease, 50100);
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a slow frame
            } else if (pressed && p.was_released(gui::PointerButton::Primary)) {
                clicked = p.primary_clicked();
                ctx.send_viewport_command({gui::ViewportCommand::Close{}});
            } else if (timed_out) {
                ctx.send_viewport_command({gui::ViewportCommand::Close{}});
            }
            ctx.request_repaint();
        },
        {});
    ASSERT_TRUE(pressed) << "the press never reached the frame";
    ASSERT_TRUE(clicked) << "the release never reached the frame";
    EXPECT_TRUE(*clicked);
}

}  // namespace
}  // namespace velmora::window
