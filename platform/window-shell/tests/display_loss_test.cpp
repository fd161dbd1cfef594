// The window's X server goes away under a running window: the process ends by itself.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "velmora/base/tracked_thread.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/testing/setup_skip.hpp"
#include "velmora/testing/time_scale.hpp"
#include "velmora/window/storage.hpp"
#include "velmora/window/window_shell.hpp"

extern char** environ;

namespace velmora::window {
namespace {

// A private Xvfb on a display number it picks itself; its pid, or none when it cannot start.
std::optional<pid_t> start_private_x_server() {
    int ready[2];
    if (::pipe(ready) != 0) return std::nullopt;
    const std::string fd = std::to_string(ready[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp", nullptr};
    pid_t server = 0;
    const int rc = ::posix_spawnp(&server, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ);
    ::close(ready[1]);
    if (rc != 0) {
        ::close(ready[0]);
        return std::nullopt;
    }
    // The server writes its display number once it takes connections.
    std::string number;
    char c = 0;
    while (::read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(ready[0]);
    if (number.empty()) return std::nullopt;
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    return server;
}

// Opens a window on a private server, kills the server in the first frame and lets the loop go
// on to its wait. Only the ending on the lost connection may end it: a watchdog alarm kills
// a process still going after a minute (scaled).
void lose_the_display_under_a_running_window() {
    const std::optional<pid_t> server = start_private_x_server();
    if (!server) {
        std::fputs("no private X server\n", stderr);
        std::_Exit(2);
    }
    ::alarm(static_cast<unsigned>(velmora::testing::scaled(std::chrono::seconds(60)).count()));
    // A job thread still runs when the connection breaks; the ending must not wait for it.
    (void)base::start_tracked_thread("velmora-worker", [] { ::pause(); });
    MemoryStorage storage;
    auto shell = WindowShell::open({"Velmora display loss", {320.0f, 240.0f}, {160.0f, 120.0f}, "velmora-test", {}},
                                   &storage);
    if (!shell) {
        std::fprintf(stderr, "no window: %s\n", shell.error().detail.c_str());
        std::_Exit(3);
    }
    bool killed = false;
    (*shell)->run(
        [&](gui::Context& ctx) {
            gui::central_panel(ctx, [](gui::Ui& ui) { gui::label(ui, "Going"); });
            if (!killed) {
                ::kill(*server, SIGKILL);
                ::waitpid(*server, nullptr, 0);
                killed = true;
            }
        },
        {});
    std::fputs("the window loop returned\n", stderr);
    std::_Exit(4);
}

TEST(DisplayLossDeathTest, TheProcessEndsWhenItsXServerGoes) {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) VELMORA_SKIP_UNLESS_CI("Xvfb");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(lose_the_display_under_a_running_window(), ::testing::ExitedWithCode(1),
                ::testing::HasSubstr("window: the connection to the X display was lost"));
}

}  // namespace
}  // namespace velmora::window
