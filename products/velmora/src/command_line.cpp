/*
 * Turns the argument list into one of four outcomes: the acceptance smoke run, the version line,
 * the help text or the application itself. The callbacks in EntryPoints do the real work, while
 * this code prints to the two streams it is given and picks the exit code: 0 for success, 1 for a
 * failed run, 2 for a malformed smoke call.
 */
#include "velmora/app/command_line.hpp"

#include <ostream>

namespace velmora::app {
namespace {

constexpr std::string_view usage_line =
    "Usage: velmora [AUDIO | MIDI | PROJECT | --acceptance-smoke --output-dir <directory> | --version | --help]";
constexpr std::string_view smoke_usage_line = "Usage: velmora --acceptance-smoke --output-dir <existing-directory>";

}  // namespace

int run_command_line(std::span<const std::string> args, const EntryPoints& entry,
                     std::ostream& out, std::ostream& err) {
    const std::size_t count = args.size();
    if (count >= 1 && args[0] == "--acceptance-smoke") {
        if (count != 3 || args[1] != "--output-dir") {
            err << smoke_usage_line << '\n';
            return 2;
        }
        auto report = entry.acceptance_smoke(std::filesystem::path(args[2]));
        if (!report) {
            err << "Velmora acceptance smoke failed: " << report.error().detail << '\n';
            return 1;
        }
        out << *report << '\n';
        return 0;
    }
    if (count == 1 && args[0] == "--version") {
        out << "velmora " << VELMORA_VERSION_TEXT << '\n';
        return 0;
    }
    if (count == 1 && args[0] == "--help") {
        out << "Velmora\n\n" << usage_line << '\n';
        return 0;
    }
    // Only the first byte decides: "-" is ASCII, so it never starts an invalid sequence.
    std::optional<std::filesystem::path> start_path;
    // An argument list that matched nothing above still starts the application: "--version extra"
    // has two entries, begins with a dash and so opens without a file.
    if (count >= 1 && !args[0].starts_with('-')) start_path = std::filesystem::path(args[0]);
    auto ran = entry.run_app(std::move(start_path));
    if (!ran) {
        err << "Velmora could not start: " << window::message(ran.error()) << '\n';
        return 1;
    }
    return 0;
}

}  // namespace velmora::app
