#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::window {

struct DesktopError {
    std::string detail;
};
inline std::string message(const DesktopError& e) { return e.detail; }

enum class ColorScheme : std::uint8_t { Light, Dark };

struct FileFilter {
    std::string name;
    // Without the dot.
    std::vector<std::string> extensions;
};

struct FileDialogRequest {
    enum class Mode : std::uint8_t { Open, Save };
    Mode mode = Mode::Open;
    std::string title;
    std::vector<FileFilter> filters;
    // Save dialogs: the proposed file name and the folder to start in.
    std::string default_name;
    std::optional<std::filesystem::path> start_folder;
    // The X11 window the dialog is modal to; none shows it on its own.
    std::optional<std::uint64_t> parent_x11_window;
};

// The desktop's services for the application. Every call runs a program or a D-Bus call
// with its arguments as separate values; no shell sees them.
class DesktopServices {
public:
    virtual ~DesktopServices() = default;
    // Only https:// addresses are opened.
    virtual std::expected<void, DesktopError> open_web_page(std::string_view url) = 0;
    // Shows the file selected in the file manager, else opens its folder.
    virtual std::expected<void, DesktopError> reveal_file(const std::filesystem::path& file) = 0;
    // Modal; none when the user cancels.
    virtual std::expected<std::optional<std::filesystem::path>, DesktopError> pick_file(const FileDialogRequest& request) = 0;
    // The desktop's light or dark preference; none when it reports none.
    virtual std::optional<ColorScheme> color_scheme() = 0;
};

// Argument vectors of the programs the services run.
std::expected<std::vector<std::string>, DesktopError> open_web_page_command(std::string_view url);
std::expected<std::vector<std::string>, DesktopError> reveal_folder_command(const std::filesystem::path& file);
std::vector<std::string> zenity_file_command(const FileDialogRequest& request);
std::vector<std::string> gsettings_color_scheme_command();
// gsettings' answer ("'prefer-dark'\n"); none for "default" or anything unknown.
std::optional<ColorScheme> parse_gsettings_color_scheme(std::string_view out);
// The portal's org.freedesktop.appearance color-scheme: 1 dark, 2 light, else none.
std::optional<ColorScheme> portal_color_scheme(std::uint32_t value);
// A `file://` URI of an absolute path, percent-encoding all but unreserved bytes and '/'.
std::string file_uri(const std::filesystem::path& path);
// The portal's parent window text: "x11:" and the id in hexadecimal, empty for none.
std::string portal_parent_window(std::optional<std::uint64_t> x11_window);

struct CommandResult {
    int exit_code = 0;
    std::string out;
};
// Runs an argument vector (the first entry looked up on PATH). With `wait` false the
// program is left to run and the result's exit code is 0.
using CommandRunner =
    std::function<std::expected<CommandResult, DesktopError>(const std::vector<std::string>& argv, bool wait)>;
CommandRunner spawn_runner();

// The D-Bus side of the services. Each call fails (rather than blocks) when no service
// answers.
class DesktopBus {
public:
    virtual ~DesktopBus() = default;
    virtual std::expected<void, DesktopError> show_items(const std::vector<std::string>& uris) = 0;
    virtual std::expected<std::uint32_t, DesktopError> read_color_scheme() = 0;
    virtual std::expected<std::optional<std::filesystem::path>, DesktopError> file_chooser(const FileDialogRequest& request) = 0;
};
// The session bus through sd-bus; null when there is no session bus.
std::unique_ptr<DesktopBus> session_bus();

// Services over a bus (may be null) and a runner, falling back from D-Bus to programs.
std::unique_ptr<DesktopServices> make_desktop_services(std::unique_ptr<DesktopBus> bus, CommandRunner runner);
std::unique_ptr<DesktopServices> system_desktop_services();

}  // namespace velmora::window
