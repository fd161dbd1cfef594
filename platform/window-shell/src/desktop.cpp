/*
 * Builds command lines for xdg-open, zenity and gsettings, runs them as child processes and turns
 * their output into results. The builders and parsers only work on text, and nothing is started
 * until a vector they return is handed to a CommandRunner. SystemDesktopServices joins the two: to
 * reveal a file, pick a file or read the colour scheme it asks the DesktopBus first, if there is
 * one, and falls back to a command, while web pages go straight to a command. Arguments reach the
 * child as separate strings with no shell between, so they need no quoting.
 */
#include "velmora/window/desktop.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "velmora/base/system_error.hpp"
#include "velmora/base/unique_fd.hpp"

// POSIX leaves this declaration to the program. It is passed on at spawn, so the child sees the
// same display and session variables.
extern char** environ;

namespace velmora::window {

namespace {

// The bytes are read as unsigned char: as plain signed char, UTF-8 bytes from 0x80 up would be
// negative and count as below 0x20.
bool has_control(std::string_view s) {
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

// The result is a view into the caller's text and must not outlive it.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::expected<std::vector<std::string>, DesktopError> open_web_page_command(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    // The size is tested first because std::equal reads as many characters from the address as the
    // scheme has.
    const bool https = url.size() > scheme.size() &&
                       std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
                           return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
                       });
    if (!https) return std::unexpected(DesktopError{"only https:// addresses are opened"});
    if (has_control(url)) return std::unexpected(DesktopError{"address holds control characters"});
    const std::string_view rest = url.substr(scheme.size());
    if (rest.empty() || rest.front() == '/') return std::unexpected(DesktopError{"address has no host"});
    return std::vector<std::string>{"xdg-open", std::string(url)};
}

// The folder is worked out from the text alone, without following links or touching the disk:
// "/a/b/../c.txt" becomes "/a/c.txt" and opens "/a". Being absolute, the argument starts with a
// slash and cannot be taken for an option.
std::expected<std::vector<std::string>, DesktopError> reveal_folder_command(const std::filesystem::path& file) {
    if (!file.is_absolute()) return std::unexpected(DesktopError{"not an absolute path: " + file.string()});
    const std::filesystem::path folder = file.lexically_normal().parent_path();
    return std::vector<std::string>{"xdg-open", folder.string()};
}

std::vector<std::string> zenity_file_command(const FileDialogRequest& request) {
    // Title and value share one argument, so a title that starts with a dash is still read as the
    // title.
    std::vector<std::string> argv{"zenity", "--file-selection", "--title=" + request.title};
    if (request.mode == FileDialogRequest::Mode::Save) {
        argv.emplace_back("--save");
        argv.emplace_back("--confirm-overwrite");
    }
    if (request.parent_x11_window) argv.push_back("--attach=" + std::to_string(*request.parent_x11_window));
    std::filesystem::path start;
    // Appending "" leaves a trailing slash, which makes zenity open the folder itself instead of
    // selecting it in its parent. "/home/u" gives "/home/u/", and saving with the default name
    // "a.txt" gives "/home/u/a.txt".
    if (request.start_folder) start = *request.start_folder / "";
    if (request.mode == FileDialogRequest::Mode::Save && !request.default_name.empty()) start /= request.default_name;
    if (!start.empty()) argv.push_back("--filename=" + start.string());
    for (const FileFilter& f : request.filters) {
        // Extensions come without their dot: the name "Images" with png and jpg gives
        // "--file-filter=Images | *.png *.jpg".
        std::string arg = "--file-filter=" + f.name + " |";
        for (const std::string& ext : f.extensions) arg += " *." + ext;
        argv.push_back(std::move(arg));
    }
    return argv;
}

// The id is written in hexadecimal, unlike zenity's decimal --attach: 255 gives "x11:ff". No
// window gives an empty string. The longest text is 4 + 16 characters and the terminator, well
// within the buffer.
std::string portal_parent_window(std::optional<std::uint64_t> x11_window) {
    if (!x11_window) return {};
    char text[32];
    std::snprintf(text, sizeof text, "x11:%llx", static_cast<unsigned long long>(*x11_window));
    return text;
}

std::vector<std::string> gsettings_color_scheme_command() {
    return {"gsettings", "get", "org.gnome.desktop.interface", "color-scheme"};
}

// gsettings prints strings in single quotes, so the quotes are part of the comparison. Any other
// output, 'default' included, means no preference.
std::optional<ColorScheme> parse_gsettings_color_scheme(std::string_view out) {
    out = trim(out);
    if (out == "'prefer-dark'") return ColorScheme::Dark;
    if (out == "'prefer-light'") return ColorScheme::Light;
    return std::nullopt;
}

std::optional<ColorScheme> portal_color_scheme(std::uint32_t value) {
    if (value == 1) return ColorScheme::Dark;
    if (value == 2) return ColorScheme::Light;
    return std::nullopt;
}

std::string file_uri(const std::filesystem::path& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path.string()) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// With wait set, the runner blocks until the child ends and returns its standard output and exit
// code; a non-zero exit code is still a result, not an error. Without wait, it returns once the
// child is started.
CommandRunner spawn_runner() {
    return [](const std::vector<std::string>& argv, bool wait) -> std::expected<CommandResult, DesktopError> {
        if (argv.empty()) return std::unexpected(DesktopError{"empty command"});
        std::vector<char*> args;
        // posix_spawnp wants char* but does not write to the strings. The pointers lead into argv,
        // which lives through the call.
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);

        base::UniqueFd from_child;
        base::UniqueFd to_parent;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (wait) {
            int pipe_fds[2] = {-1, -1};
            // Close-on-exec keeps both pipe ends out of programs started at the same time by other
            // threads, which would otherwise hold the write end open and delay the end of the
            // read. The copy that dup2 puts on the child's stdout does not carry the flag.
            if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
                posix_spawn_file_actions_destroy(&actions);
                return std::unexpected(DesktopError{"cannot make a pipe: " + base::system_error_text(errno)});
            }
            from_child.reset(pipe_fds[0]);
            to_parent.reset(pipe_fds[1]);
            posix_spawn_file_actions_adddup2(&actions, to_parent.get(), STDOUT_FILENO);
        }
        pid_t pid = 0;
        // The error comes back as the return value, not in errno. The program is looked up on
        // PATH.
        const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // Only the child writes: the read below ends when it exits.
        to_parent.reset();
        if (rc != 0) {
            return std::unexpected(DesktopError{"cannot run " + argv[0] + ": " + base::system_error_text(rc)});
        }
        if (!wait) {
            // Reaped in the background so that no zombie stays behind.
            std::thread([pid] {
                int status = 0;
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            }).detach();
            return CommandResult{};
        }
        CommandResult result;
        char buffer[4096];
        // The output is drained before the child is waited for: a child that fills the pipe would
        // block, and waiting first would never end.
        for (;;) {
            const ssize_t n = ::read(from_child.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            result.out.append(buffer, static_cast<std::size_t>(n));
        }
        from_child.reset();
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
            // Any failure other than an interrupted wait means the exit status can no longer be
            // had, for example when SIGCHLD is ignored and the system reaps children itself.
            if (errno != EINTR) return std::unexpected(DesktopError{"lost " + argv[0]});
        }
        // A death by signal is reported the way shells do it: signal 9 gives 137.
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return result;
    };
}

namespace {

// bus_ may be null, in which case every request goes to the runner.
class SystemDesktopServices : public DesktopServices {
public:
    SystemDesktopServices(std::unique_ptr<DesktopBus> bus, CommandRunner runner)
        : bus_(std::move(bus)), runner_(std::move(runner)) {}

    std::expected<void, DesktopError> open_web_page(std::string_view url) override {
        auto argv = open_web_page_command(url);
        if (!argv) return std::unexpected(argv.error());
        // Success means only that xdg-open was started; its exit code is not seen.
        auto run = runner_(*argv, false);
        if (!run) return std::unexpected(run.error());
        return {};
    }

    std::expected<void, DesktopError> reveal_file(const std::filesystem::path& file) override {
        // Built before the bus is tried, so that a relative path is refused on either route.
        auto argv = reveal_folder_command(file);
        if (!argv) return std::unexpected(argv.error());
        // The bus is given the file itself, the fallback only its folder.
        if (bus_ && bus_->show_items({file_uri(file.lexically_normal())})) return {};
        auto run = runner_(*argv, false);
        if (!run) return std::unexpected(run.error());
        return {};
    }

    std::expected<std::optional<std::filesystem::path>, DesktopError> pick_file(const FileDialogRequest& request) override {
        if (bus_) {
            if (auto picked = bus_->file_chooser(request)) return picked;
        }
        // This blocks the calling thread until the dialog is closed.
        auto run = runner_(zenity_file_command(request), true);
        if (!run) return std::unexpected(run.error());
        // zenity answers 1 when cancelled, the path and a line break when picked.
        if (run->exit_code == 1) return std::optional<std::filesystem::path>{};
        if (run->exit_code != 0) return std::unexpected(DesktopError{"the file dialog failed (" + std::to_string(run->exit_code) + ")"});
        std::string_view path = run->out;
        // Only one line break is dropped, so a file name that itself ends in one survives.
        if (!path.empty() && path.back() == '\n') path.remove_suffix(1);
        if (path.empty()) return std::optional<std::filesystem::path>{};
        return std::optional<std::filesystem::path>{std::filesystem::path(path)};
    }

    std::optional<ColorScheme> color_scheme() override {
        if (bus_) {
            // Once the bus gives a value, gsettings is not asked, even if the value maps to no
            // preference, as 0 does.
            if (auto value = bus_->read_color_scheme()) return portal_color_scheme(*value);
        }
        auto run = runner_(gsettings_color_scheme_command(), true);
        if (!run || run->exit_code != 0) return std::nullopt;
        return parse_gsettings_color_scheme(run->out);
    }

private:
    std::unique_ptr<DesktopBus> bus_;
    CommandRunner runner_;
};

}  // namespace

std::unique_ptr<DesktopServices> make_desktop_services(std::unique_ptr<DesktopBus> bus, CommandRunner runner) {
    return std::make_unique<SystemDesktopServices>(std::move(bus), std::move(runner));
}

std::unique_ptr<DesktopServices> system_desktop_services() {
    return make_desktop_services(session_bus(), spawn_runner());
}

}  // namespace velmora::window
