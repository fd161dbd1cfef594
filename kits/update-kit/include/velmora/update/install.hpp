#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/update/release_feed.hpp"

namespace velmora::update {

inline constexpr std::string_view installer_verification_text = "The saved installer failed verification.";

namespace install {

// The launcher's fixed script. Everything it works on arrives only in the environment, never
// in the text or the arguments:
//   CORVEL_UPDATE_PARENT     the program's process id, waited for first
//   CORVEL_UPDATE_INSTALLER  the verified download
//   CORVEL_UPDATE_SHA        its SHA-256
//   CORVEL_UPDATE_TARGET     the program file to replace (the resolved AppImage)
//   CORVEL_UPDATE_STATUS     where it records its outcome
//   CORVEL_UPDATE_VERSION    the version it installs, for that record
// Once the program has exited it removes copies of its own that a killed launcher left there
// more than ten minutes ago, copies the download into a new ".velmora-update-XXXXXX"
// beside the target (nothing runs from /tmp), checks the copy's SHA-256, makes it 0755,
// flushes it and renames it over the target, so the target is always the old or the new
// program, never a part. It then records "replaced" and starts the new program in its own
// place. A failing step removes the copy, records the step and the system's text and exits
// with code 1; the target is left as it was.
extern const std::string_view launcher_script;

// The outcome the launcher records, one item a line after the header "velmora-install 1":
// "replaced" or "failed", the version, the failing step ("verification", "write",
// "replace") and the system's text.
struct LaunchStatus {
    bool replaced = false;
    std::string version;
    std::string step;
    std::string text;
    bool operator==(const LaunchStatus&) const = default;
};

inline constexpr std::string_view status_file_name = "install-status";

// status_file_name beside "updates.json".
std::expected<std::filesystem::path, std::string> status_path(std::string_view product_id);
// The record at `path`; none when there is none or it is not one (a regular file of at most
// 4 KiB, opened without waiting).
std::optional<LaunchStatus> read_status(const std::filesystem::path& path);
// What "Update did not complete" says about a failed launch: the verification text for
// that step, else the system's text.
std::string failure_reason(const LaunchStatus& status);

// The program file an installation replaces: the regular file that `appimage` (the APPIMAGE
// variable an AppImage's runtime sets) names once links are resolved, when the user may
// write it and its folder. The error says why there is none; the update is then installed
// by hand.
std::expected<std::filesystem::path, std::string> replaced_program(std::optional<std::string_view> appimage);

// What the launcher replaces and where it records the outcome.
struct Replacement {
    std::filesystem::path program;
    std::filesystem::path status;
};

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
LaunchRequest launch_request(const std::filesystem::path& installer, const Download& download,
                             const Replacement& replacement, pid_t parent);

// Starts a request; the result is the new process's id or the system's text of the failure.
using Launcher = std::function<std::expected<pid_t, std::string>(const LaunchRequest&)>;

// posix_spawn in a new session, so the launcher outlives the program; standard streams
// inherited. A failed start leaves no process behind.
std::expected<pid_t, std::string> spawn_detached(const LaunchRequest& request);

// Checks the saved installer against its record once more, removes an earlier launch
// status and starts the launcher that replaces the program once this process has exited.
// Failure: installer_verification_text (nothing started) or the system's text.
std::expected<void, std::string> hand_off(const std::filesystem::path& installer, const Download& download,
                                          const Replacement& replacement, const Launcher& launch = spawn_detached);

}  // namespace install

}  // namespace velmora::update
