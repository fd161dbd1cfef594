/*
 * Runs the built program as a separate process and checks its exit code and exact output. The
 * cases cover a normal query (0), a malformed call (2) and a failed start (1).
 */
#include <gtest/gtest.h>

#include <chrono>

#include "velmora/testing/fixture_tools.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::app {
namespace {

using velmora::testing::run_tool;

TEST(Program, VersionIsExact) {
    const auto r = run_tool({VELMORA_PROGRAM, "--version"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "velmora 0.1.0\n");
}

TEST(Program, MalformedAcceptanceCallExitsTwo) {
    // The last option lacks its directory, which makes the call malformed.
    const auto r = run_tool({VELMORA_PROGRAM, "--acceptance-smoke", "--output-dir"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.output, "Usage: velmora --acceptance-smoke --output-dir <existing-directory>\n");
}

// Without a display the program must say so and end, not run on without a window.
TEST(Program, WithoutADisplayItCannotStart) {
    velmora::testing::TempDir home;
    const auto started = std::chrono::steady_clock::now();
    // env removes the display variables for this run alone, and the temporary home keeps the
    // user's own settings out of it.
    const auto r = run_tool({"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "SDL_VIDEODRIVER",
                             "HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
                             VELMORA_PROGRAM});
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.output.starts_with("Velmora could not start: ")) << r.output;
    // The first newline is also the last character, so the message is a single line.
    EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << r.output;
    EXPECT_LT(took, std::chrono::seconds(2));
}

}  // namespace
}  // namespace velmora::app
