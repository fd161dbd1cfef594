/*
 * Replaces an AppImage with a downloaded installer through a shell script that outlives this
 * process. replaced_program finds the file to replace; hand_off checks the installer, removes the
 * old record and passes the request to a launcher such as spawn_detached. The script waits for
 * this process to end, copies the installer beside the target, checks the copy's digest, renames
 * it over the target, writes a record and runs the new program. If a step fails it records that
 * step and the reason instead. read_status parses the record and failure_reason picks the text to
 * show.
 */
#include "velmora/update/install.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "release/file_ops.hpp"
#include "velmora/update/download.hpp"
#include "velmora/update/prefs.hpp"

// POSIX leaves this declaration to the program; spawn_detached builds the child's environment from
// it.
extern char** environ;

namespace velmora::update::install {

using files::Fd;
using files::system_text;

// Every program by absolute path: nothing from PATH is run. `tail --pid` returns at once
// when the process is already gone, else looks every 0.2 s. A tool's failure message ends
// with the system's text after its last ": ", which is what the record keeps.
const std::string_view launcher_script =
    "set -u\n"
    "target=$CORVEL_UPDATE_TARGET\n"
    "status=$CORVEL_UPDATE_STATUS\n"
    "folder=${target%/*}\n"
    "[ -n \"$folder\" ] || folder=/\n"
    "staged=\n"
    "trap '[ -n \"$staged\" ] && /usr/bin/rm -f -- \"$staged\"; exit 1' HUP INT TERM\n"
    "record() {\n"
    "  note=\"$status.new$$\"\n"
    "  text=$(printf '%s' \"$3\" | /usr/bin/tr '\\n' ' ')\n"
    "  if printf 'velmora-install 1\\n%s\\n%s\\n%s\\n%s\\n' \"$1\" \"$CORVEL_UPDATE_VERSION\" \"$2\" \"$text\" "
    ">\"$note\" 2>/dev/null; then\n"
    "    /usr/bin/mv -fT -- \"$note\" \"$status\" 2>/dev/null || /usr/bin/rm -f -- \"$note\"\n"
    "  else\n"
    "    /usr/bin/rm -f -- \"$note\"\n"
    "  fi\n"
    "}\n"
    "fail() {\n"
    "  [ -n \"$staged\" ] && /usr/bin/rm -f -- \"$staged\"\n"
    "  staged=\n"
    "  record failed \"$1\" \"$2\"\n"
    "  exit 1\n"
    "}\n"
    "why() { printf '%s' \"${1##*: }\"; }\n"
    "/usr/bin/tail -s 0.2 --pid=\"$CORVEL_UPDATE_PARENT\" -f /dev/null\n"
    "/usr/bin/find \"$folder\" -maxdepth 1 -type f -name '.velmora-update-\?\?\?\?\?\?' -user \"$(/usr/bin/id -u)\" "
    "-mmin +10 -delete 2>/dev/null\n"
    "out=$(/usr/bin/mktemp -p \"$folder\" .velmora-update-XXXXXX 2>&1) || fail write \"$(why \"$out\")\"\n"
    "staged=$out\n"
    "out=$(/usr/bin/cp -- \"$CORVEL_UPDATE_INSTALLER\" \"$staged\" 2>&1) || fail write \"$(why \"$out\")\"\n"
    "sum=$(/usr/bin/sha256sum <\"$staged\" 2>/dev/null)\n"
    "[ \"${sum%% *}\" = \"$CORVEL_UPDATE_SHA\" ] || fail verification 'The saved installer failed verification.'\n"
    "out=$(/usr/bin/chmod 0755 -- \"$staged\" 2>&1) || fail write \"$(why \"$out\")\"\n"
    "out=$(/usr/bin/sync -- \"$staged\" 2>&1) || fail write \"$(why \"$out\")\"\n"
    "out=$(/usr/bin/mv -fT -- \"$staged\" \"$target\" 2>&1) || fail replace \"$(why \"$out\")\"\n"
    "staged=\n"
    "/usr/bin/sync -- \"$folder\" 2>/dev/null\n"
    "record replaced '' ''\n"
    "unset CORVEL_UPDATE_PARENT CORVEL_UPDATE_INSTALLER CORVEL_UPDATE_SHA CORVEL_UPDATE_TARGET CORVEL_UPDATE_STATUS "
    "CORVEL_UPDATE_VERSION\n"
    "exec \"$target\"\n";

std::expected<std::filesystem::path, std::string> status_path(std::string_view product_id) {
    auto settings = prefs::settings_path(product_id);
    if (!settings) return std::unexpected(std::move(settings.error()));
    return settings->parent_path() / install::status_file_name;
}

std::optional<LaunchStatus> read_status(const std::filesystem::path& path) {
    constexpr std::size_t limit_bytes = 4096;
    // O_NONBLOCK keeps the open from hanging on a named pipe; the fstat below then turns away
    // anything but a regular file.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > limit_bytes) {
        return std::nullopt;
    }
    std::string text;
    // The size is checked again while reading, as the file may have grown since fstat; the extra
    // byte lets a single read show that.
    char buffer[limit_bytes + 1];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
            if (text.size() > limit_bytes) return std::nullopt;
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return std::nullopt;
        }
    }
    std::vector<std::string> lines;
    // A final line end adds no line, but empty lines count: a success record ends with an empty
    // step and an empty text and still gives 5 lines.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    // After the format line come outcome, version, failed step and reason. The script turns line
    // ends inside the reason into spaces, which keeps the count at 5.
    if (lines.size() != 5 || lines[0] != "velmora-install 1") return std::nullopt;
    if (lines[1] != "replaced" && lines[1] != "failed") return std::nullopt;
    return LaunchStatus{lines[1] == "replaced", lines[2], lines[3], lines[4]};
}

std::string failure_reason(const LaunchStatus& status) {
    if (status.step == "verification") return std::string(installer_verification_text);
    // Without a reason from the tool, the step's name, such as write or replace, has to do.
    return status.text.empty() ? status.step : status.text;
}

std::expected<std::filesystem::path, std::string> replaced_program(std::optional<std::string_view> appimage) {
    if (!appimage || appimage->empty()) return std::unexpected(std::string("not started from an AppImage"));
    const std::string given(*appimage);
    if (given.front() != '/') return std::unexpected("the AppImage path is not absolute: " + given);
    // Links are resolved so that the later rename replaces the program itself and not a link to
    // it. Given a null buffer, realpath allocates the result, which is freed once copied.
    char* real = ::realpath(given.c_str(), nullptr);
    if (real == nullptr) return std::unexpected(system_text(errno));
    const std::filesystem::path program(real);
    std::free(real);
    struct stat st {};
    if (::stat(program.c_str(), &st) != 0) return std::unexpected(system_text(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected("the AppImage is not a regular file: " + program.string());
    // access() also answers for a read-only mount, where even the owner cannot write.
    if (::access(program.c_str(), W_OK) != 0) return std::unexpected(system_text(errno));
    // The script creates its copy in this folder and renames it there, which takes write and
    // search permission on the folder and not just on the file.
    if (::access(program.parent_path().c_str(), W_OK | X_OK) != 0) return std::unexpected(system_text(errno));
    return program;
}

// The values travel in the environment and never become part of the script's text, so spaces or
// quotes in a path need no escaping.
LaunchRequest launch_request(const std::filesystem::path& installer, const Download& download,
                             const Replacement& replacement, pid_t parent) {
    LaunchRequest r;
    r.program = "/bin/sh";
    // The last argument is the script's $0, the name `ps` shows.
    r.argv = {"sh", "-c", std::string(launcher_script), "velmora-update-launcher"};
    // The script waits for this process number to disappear before it touches the target.
    r.added_environment = {{"CORVEL_UPDATE_PARENT", std::to_string(parent)},
                           {"CORVEL_UPDATE_INSTALLER", installer.string()},
                           {"CORVEL_UPDATE_SHA", download.sha256},
                           {"CORVEL_UPDATE_TARGET", replacement.program.string()},
                           {"CORVEL_UPDATE_STATUS", replacement.status.string()},
                           {"CORVEL_UPDATE_VERSION", download.version}};
    return r;
}

std::expected<pid_t, std::string> spawn_detached(const LaunchRequest& request) {
    std::vector<char*> argv;
    // The pointers refer to the request's own strings, which must stay unchanged until the spawn
    // returns.
    for (const std::string& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> added;
    for (const auto& [name, value] : request.added_environment) added.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        bool replaced = false;
        for (const auto& [name, value] : request.added_environment) {
            // The '=' must follow directly: a new value for "AB" drops "AB=1" but keeps "ABC=1".
            // Without this the child could get two entries of one name.
            replaced = replaced || (std::strncmp(*e, name.c_str(), name.size()) == 0 && (*e)[name.size()] == '=');
        }
        if (!replaced) envp.push_back(*e);
    }
    // Pointers are taken only now that the vector is complete; growing it could have moved the
    // strings.
    for (std::string& a : added) envp.push_back(a.data());
    envp.push_back(nullptr);

    posix_spawnattr_t attr;
    // The posix_spawn functions return their error number, so errno is not consulted.
    if (const int rc = posix_spawnattr_init(&attr); rc != 0) return std::unexpected(system_text(rc));
    // In a session of its own the script is not reached by a hang-up of this program's terminal.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    // posix_spawn, not posix_spawnp: the program is never looked up on PATH. A start that
    // fails has already been waited for when this returns.
    const int rc = posix_spawn(&pid, request.program.c_str(), nullptr, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::unexpected(system_text(rc));
    return pid;
}

// Success means only that the script was started. It does nothing but wait until this process
// ends, so the caller has to exit for the replacement to happen.
std::expected<void, std::string> hand_off(const std::filesystem::path& installer, const Download& download,
                                          const Replacement& replacement, const Launcher& launch) {
    // Checked here so that a damaged file is reported while the program still runs; the script
    // checks its own copy again.
    if (!download::file_matches(installer, download)) return std::unexpected(std::string(installer_verification_text));
    // An earlier attempt's record must not speak for this one.
    if (::unlink(replacement.status.c_str()) != 0 && errno != ENOENT) return std::unexpected(system_text(errno));
    auto started = launch(launch_request(installer, download, replacement, ::getpid()));
    if (!started) return std::unexpected(started.error());
    return {};
}

}  // namespace velmora::update::install
