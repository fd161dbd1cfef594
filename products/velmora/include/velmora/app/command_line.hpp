#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>

#include "velmora/engine/engine_error.hpp"
#include "velmora/window/window_shell.hpp"

namespace velmora::app {

// What the process does, decided from its arguments alone (the program name excluded).
struct EntryPoints {
    // The headless acceptance run: the report text, or the first failure.
    std::function<std::expected<std::string, engine::EngineError>(const std::filesystem::path& output_dir)>
        acceptance_smoke;
    // The window run; blocks until the window closes. The shell's error when it cannot start.
    std::function<std::expected<void, window::ShellError>(std::optional<std::filesystem::path> start_path)> run_app;
};

// Returns the exit status: 0 success, 1 failure, 2 malformed acceptance-run call.
// Arguments are the operating system's bytes, unchanged.
int run_command_line(std::span<const std::string> args, const EntryPoints& entry,
                     std::ostream& out, std::ostream& err);

// The real entry points of this program.
EntryPoints program_entry_points();

// A MIDI pitch as a note name with its octave: 60 → "C4", 70 → "B♭4".
std::string pitch_label(double value);

}  // namespace velmora::app
