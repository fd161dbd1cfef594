/*
 * Runs run_command_line over a table of argument lists, with fake entry points in place of the
 * smoke run and the window. Each fake notes the path it was given and returns a fixed result, so
 * one row checks the exit status, both output streams and which entry point was reached, if any.
 * Every row gets its own streams and its own record of calls.
 */
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/app/command_line.hpp"

namespace velmora::app {
namespace {

constexpr const char* usage =
    "Velmora\n\nUsage: velmora [AUDIO | MIDI | PROJECT | --acceptance-smoke --output-dir <directory> | --version | --help]\n";
constexpr const char* smoke_usage = "Usage: velmora --acceptance-smoke --output-dir <existing-directory>\n";

// What the fake entry points saw: "" = not called.
struct Calls {
    // The mark "-" stays when the fake is not reached, which keeps that apart from a call with an
    // empty path.
    std::string smoke_dir = "-";
    std::string window = "-";  // "none" for no start path, else the path
};

struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    std::string smoke_dir;  // "-" when the run must not start
    std::string window;     // "-" when the window must not open
};

class CommandLineTable : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLineTable, DecidesTheRunFromTheArguments) {
    const Case& c = GetParam();
    Calls calls;
    EntryPoints entry;
    entry.acceptance_smoke = [&](const std::filesystem::path& dir) -> std::expected<std::string, engine::EngineError> {
        // Noted before the failure branch, so the failing row still expects "missing" here.
        calls.smoke_dir = dir.string();
        if (dir == "missing") return engine::fail(engine::ErrorKind::Io, "Output directory does not exist: missing");
        return std::string("{\"report\": true}");
    };
    entry.run_app = [&](std::optional<std::filesystem::path> start) -> std::expected<void, window::ShellError> {
        calls.window = start ? start->string() : "none";
        if (start && *start == "broken-gpu") return std::unexpected(window::ShellError{"no graphics"});
        return {};
    };
    std::ostringstream out, err;
    EXPECT_EQ(run_command_line(c.args, entry, out, err), c.status);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(calls.smoke_dir, c.smoke_dir);
    EXPECT_EQ(calls.window, c.window);
}

// In these rows help and version count only as the sole argument: {"--version", "x"} opens the
// window without a start path. A smoke run needs --output-dir and exactly one directory after it,
// else the status is 2 and the usage goes to the error stream. An unknown first argument with a
// dash gives no start path even when "song.wav" follows it. The bytes e9 and ff are not valid
// UTF-8 and must reach the window unchanged.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineTable,
    ::testing::Values(
        Case{{}, 0, "", "", "-", "none"},
        Case{{"--version"}, 0, "velmora 0.1.0\n", "", "-", "-"},
        Case{{"--version", "x"}, 0, "", "", "-", "none"},
        Case{{"--help"}, 0, usage, "", "-", "-"},
        Case{{"--HELP"}, 0, "", "", "-", "none"},
        Case{{"--help", "--version"}, 0, "", "", "-", "none"},
        Case{{"--acceptance-smoke"}, 2, "", smoke_usage, "-", "-"},
        Case{{"--acceptance-smoke", "--output-dir"}, 2, "", smoke_usage, "-", "-"},
        Case{{"--acceptance-smoke", "--out", "d"}, 2, "", smoke_usage, "-", "-"},
        Case{{"--acceptance-smoke", "--output-dir=d"}, 2, "", smoke_usage, "-", "-"},
        Case{{"--acceptance-smoke", "--output-dir", "d", "extra"}, 2, "", smoke_usage, "-", "-"},
        Case{{"--acceptance-smoke", "--output-dir", "d"}, 0, "{\"report\": true}\n", "", "d", "-"},
        Case{{"--acceptance-smoke", "--output-dir", "missing"}, 1, "",
             "Velmora acceptance smoke failed: Output directory does not exist: missing\n", "missing", "-"},
        Case{{"song.wav", "--version"}, 0, "", "", "-", "song.wav"},
        Case{{"-x", "song.wav"}, 0, "", "", "-", "none"},
        Case{{"--output-dir", "d"}, 0, "", "", "-", "none"},
        Case{{"caf\xe9\xff.mid"}, 0, "", "", "-", "caf\xe9\xff.mid"},
        Case{{"broken-gpu"}, 1, "", "Velmora could not start: no graphics\n", "-", "broken-gpu"}));

}  // namespace
}  // namespace velmora::app
