// The real SDL window on an X display. Without one (a plain test run) these skip; the gui
// label runs them under Xvfb.
#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "velmora/gui/widgets.hpp"
#include "velmora/window/storage.hpp"
#include "velmora/window/window_shell.hpp"

namespace velmora::window {
namespace {

class RealWindow : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') GTEST_SKIP() << "no X display (the gui label runs this under Xvfb)";
    }

    std::unique_ptr<WindowShell> open(std::vector<std::uint8_t> icon = {}) {
        auto shell = WindowShell::open({"Velmora window test", {640.0f, 480.0f}, {320.0f, 240.0f}, "velmora-test",
                                        std::move(icon)},
                                       &storage);
        EXPECT_TRUE(shell) << (shell ? "" : shell.error().detail);
        return shell ? std::move(*shell) : nullptr;
    }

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

}  // namespace
}  // namespace velmora::window
