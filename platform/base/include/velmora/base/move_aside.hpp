#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

// Keeping a file that cannot be read for the user, under a name of its own beside it, before
// anything is written where it was.
namespace velmora::base {

// The name a file is moved to: "<name>.unreadable-" and the UTC time as YYYYMMDDTHHMMSSZ.
std::string unreadable_name(std::string_view name, std::uint64_t unix_seconds);

// The renames of a move; a test passes its own to stand for a file system without
// RENAME_NOREPLACE.
struct RenameCalls {
    int (*rename_noreplace)(const char* from, const char* to);  // fails with EEXIST over a file
    int (*rename)(const char* from, const char* to);
};

const RenameCalls& system_rename_calls();

// Moves `path` (itself, never where a link leads) to unreadable_name(its name, unix_seconds)
// beside it, with "-1" to "-99" after the name while that is taken: never over an earlier
// copy. Where the file system has no RENAME_NOREPLACE it looks before it renames, so two movers
// need the caller's lock to stay apart. The new path, or the errno of the failure (EEXIST when
// every name is taken).
std::expected<std::filesystem::path, int> move_aside(const std::filesystem::path& path, std::uint64_t unix_seconds,
                                                     const RenameCalls& calls = system_rename_calls());

}  // namespace velmora::base
