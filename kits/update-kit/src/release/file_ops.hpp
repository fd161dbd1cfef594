#pragma once

// File steps the preferences store and the installer download share.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velmora/base/atomic_file.hpp"
#include "velmora/base/system_error.hpp"
#include "velmora/base/unique_fd.hpp"

namespace velmora::update::files {

// The operating system's description of an errno value.
inline std::string system_text(int err) { return base::system_error_text(err); }

// An open descriptor, closed on every path out.
using Fd = base::UniqueFd;

// A new ".tmp" + six random letters and digits in `folder`, created exclusively for writing
// with `mode` (less the umask).
std::expected<std::pair<int, std::filesystem::path>, std::string> create_temp(const std::filesystem::path& folder,
                                                                             mode_t mode = 0666);

// The name every temporary of the update checker starts with; six letters or digits follow.
inline constexpr std::string_view temp_prefix = ".tmp";

// When this process started, on the system clock; none when the system cannot tell.
std::optional<std::chrono::system_clock::time_point> process_start();

// Removes the temporaries in `folder` (named like create_temp's, regular files of this user)
// last written before `before`, while the lock file `lock_name` there can be taken at once:
// no download or change runs meanwhile. Returns how many went.
std::size_t remove_stale_temps(const std::filesystem::path& folder, std::string_view lock_name,
                               std::chrono::system_clock::time_point before);

// The file calls of an atomic replacement, passed in so that tests can make each one fail.
using base::FileCalls;
using base::system_file_calls;

// Writes all of `bytes`, carrying on after short writes and interruptions.
std::expected<void, std::string> write_all(const FileCalls& calls, int fd, std::string_view bytes);

// Replaces `target` by the temporary file `temp` (open as `fd`, taken over) holding `bytes` after
// what it holds already; the texts of a failed step: the system's, the rename's after the fixed
// prefix. A failure after the rename is `step` OpenFolder or SyncFolder, with the target replaced.
struct ReplaceFailure {
    base::ReplaceStep step;
    int error;
    std::string text;
};
std::expected<void, ReplaceFailure> replace_with_temp(int fd, const std::filesystem::path& temp,
                                                      const std::filesystem::path& target, std::string_view bytes,
                                                      const FileCalls& calls);

}  // namespace velmora::update::files
