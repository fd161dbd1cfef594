#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velmora/base/unique_fd.hpp"

// Replacing a file so that a reader, and a crash, finds the old bytes or the new ones, never a
// mix: the new bytes go into a temporary file beside the target, which is flushed, renamed over
// the target, and then the folder's entry is flushed. The caller names the temporary file and
// gives its mode (create_exclusive makes it) and says what a failed step means.
namespace velmora::base {

// Six random ASCII letters or digits: the part that tells one temporary name from another.
std::string random_name_part();

// Whether `name` is `prefix`, six ASCII letters or digits and `suffix`: the name of a
// temporary made with that prefix and suffix.
bool is_temporary_name(std::string_view name, std::string_view prefix, std::string_view suffix);

// Creates `folder/prefix + draw() + suffix` exclusively for writing with `mode` (less the umask),
// never through a symbolic link; a taken name draws again, up to 100 times. The open file and
// its path, or the errno of the failure (EEXIST when every draw was taken).
std::expected<std::pair<UniqueFd, std::filesystem::path>, int> create_exclusive(
    const std::filesystem::path& folder, std::string_view prefix, std::string_view suffix, mode_t mode,
    std::string (*draw)() = &random_name_part);

// The system calls of a replacement; a test passes its own to make one of them fail.
struct FileCalls {
    ssize_t (*write)(int fd, const void* data, std::size_t size);
    int (*fsync)(int fd);
    int (*rename)(const char* from, const char* to);
};

const FileCalls& system_file_calls();

enum class ReplaceStep : std::uint8_t {
    // Before the target changes; the temporary file is gone afterwards.
    Write,
    Mode,
    Sync,
    Close,
    Rename,
    // After the rename: the target holds the new bytes, but its new entry may not outlive a crash.
    OpenFolder,
    SyncFolder,
};

struct ReplaceError {
    ReplaceStep step;
    int error;  // errno of the failed call
};

struct ReplaceOptions {
    std::optional<mode_t> mode;  // given to the file before the flush; none keeps its creation mode
    bool sync_folder = true;
    const FileCalls* calls = nullptr;  // none: the system's
};

// Writes all of `bytes`, carrying on after short writes and interruptions; the errno of a
// failed write.
std::expected<void, int> write_all(int fd, std::string_view bytes, const FileCalls& calls = system_file_calls());

// Replaces `target` by the temporary file `temp`, open for writing as `fd`, which it takes over:
// writes `bytes` after what the file holds already, gives it the options' mode, flushes and
// closes it, renames it over `target` and flushes the entry of the target's folder.
std::expected<void, ReplaceError> write_atomically(int fd, const std::filesystem::path& temp,
                                                   const std::filesystem::path& target, std::string_view bytes,
                                                   const ReplaceOptions& options = {});

}  // namespace velmora::base
