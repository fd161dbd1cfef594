#include "velmora/update/install.hpp"

#include <spawn.h>
#include <unistd.h>

#include <cstring>

#include "release/file_ops.hpp"
#include "velmora/update/download.hpp"

extern char** environ;

namespace velmora::update::install {

// Every program by absolute path: nothing from PATH is run. `tail --pid` returns at once
// when the process is already gone.
const std::string_view launcher_script =
    "set -eu\n"
    "/usr/bin/tail --pid=\"$CORVEL_UPDATE_PARENT\" -f /dev/null\n"
    "dir=$(/usr/bin/mktemp -d)\n"
    "copy=\"$dir/installer\"\n"
    "/usr/bin/cp -- \"$CORVEL_UPDATE_INSTALLER\" \"$copy\" || { /usr/bin/rm -rf -- \"$dir\"; exit 1; }\n"
    "sum=$(/usr/bin/sha256sum < \"$copy\")\n"
    "if [ \"${sum%% *}\" != \"$CORVEL_UPDATE_SHA\" ]; then /usr/bin/rm -rf -- \"$dir\"; exit 1; fi\n"
    "/usr/bin/chmod 0700 -- \"$copy\"\n"
    "exec \"$copy\"\n";

LaunchRequest launch_request(const std::filesystem::path& installer, const Download& download, pid_t parent) {
    LaunchRequest r;
    r.program = "/bin/sh";
    // The last argument is the script's $0, the name `ps` shows.
    r.argv = {"sh", "-c", std::string(launcher_script), "velmora-update-launcher"};
    r.added_environment = {{"CORVEL_UPDATE_PARENT", std::to_string(parent)},
                           {"CORVEL_UPDATE_INSTALLER", installer.string()},
                           {"CORVEL_UPDATE_SHA", download.sha256}};
    return r;
}

std::expected<pid_t, std::string> spawn_detached(const LaunchRequest& request) {
    std::vector<char*> argv;
    for (const std::string& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> added;
    for (const auto& [name, value] : request.added_environment) added.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        bool replaced = false;
        for (const auto& [name, value] : request.added_environment) {
            replaced = replaced || (std::strncmp(*e, name.c_str(), name.size()) == 0 && (*e)[name.size()] == '=');
        }
        if (!replaced) envp.push_back(*e);
    }
    for (std::string& a : added) envp.push_back(a.data());
    envp.push_back(nullptr);

    posix_spawnattr_t attr;
    if (const int rc = posix_spawnattr_init(&attr); rc != 0) return std::unexpected(files::system_text(rc));
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    // posix_spawn, not posix_spawnp: the program is never looked up on PATH. A start that
    // fails has already been waited for when this returns.
    const int rc = posix_spawn(&pid, request.program.c_str(), nullptr, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::unexpected(files::system_text(rc));
    return pid;
}

std::expected<void, std::string> hand_off(const std::filesystem::path& installer, const Download& download,
                                          const Launcher& launch) {
    if (!download::file_matches(installer, download)) return std::unexpected(std::string(installer_verification_text));
    auto started = launch(launch_request(installer, download, ::getpid()));
    if (!started) return std::unexpected(started.error());
    return {};
}

}  // namespace velmora::update::install
