#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/update/release_feed.hpp"

namespace velmora::update {

inline constexpr std::string_view installer_verification_text = "The saved installer failed verification.";

namespace install {

// The launcher's fixed script. The installer's path and digest arrive only in the
// environment (CORVEL_UPDATE_PARENT, CORVEL_UPDATE_INSTALLER, CORVEL_UPDATE_SHA), never in
// the text or the arguments. It waits for the program's process to end, copies the
// installer into a fresh private folder (so the file checked is the file started), checks
// the copy's SHA-256, makes it executable and starts it; a mismatch ends it with exit code 1
// and nothing started.
extern const std::string_view launcher_script;

// A program to start detached: an absolute path (no PATH search), its argument vector and
// variables added to the inherited environment (replacing any of the same name).
struct LaunchRequest {
    std::string program;
    std::vector<std::string> argv;
    std::vector<std::pair<std::string, std::string>> added_environment;
    bool operator==(const LaunchRequest&) const = default;
};

// The launch of the hand-off's request for the installer at `installer` whose release
// record is `download`, on behalf of the process `parent`.
LaunchRequest launch_request(const std::filesystem::path& installer, const Download& download, pid_t parent);

// Starts a request; the result is the new process's id or the system's text of the failure.
using Launcher = std::function<std::expected<pid_t, std::string>(const LaunchRequest&)>;

// posix_spawn in a new session, so the launcher outlives the program; standard streams
// inherited. A failed start leaves no process behind.
std::expected<pid_t, std::string> spawn_detached(const LaunchRequest& request);

// Checks the saved installer against its record once more and starts the launcher that
// installs it once this process has exited. Failure: installer_verification_text (nothing
// started) or the system's text of the failed start.
std::expected<void, std::string> hand_off(const std::filesystem::path& installer, const Download& download,
                                          const Launcher& launch = spawn_detached);

}  // namespace install

}  // namespace velmora::update
