#pragma once

// The locked read-modify-write of "updates.json", with the file calls it makes passed in so
// that tests can make each of them fail.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "release/file_ops.hpp"
#include "velmora/update/prefs.hpp"

namespace velmora::update::prefs {

using files::FileCalls;
using files::system_file_calls;

// Creates the folder, takes "updates.lock" waiting, re-reads the file, applies `change` and
// replaces the file through a fresh ".tmpXXXXXX" (write, fsync, rename, folder fsync). The
// result is the record as written; on failure the old file stays and no temporary file is left.
// `now` names a damaged file set aside (UTC seconds).
std::expected<Prefs, std::string> modify_locked(const std::filesystem::path& path,
                                                const std::function<void(Prefs&)>& change,
                                                const FileCalls& calls = system_file_calls(),
                                                std::uint64_t (*now)() = unix_now);

// Moves the damaged file at `path` aside under "updates.lock" when it is still damaged once
// the lock is held; the name it was kept under, or none (not damaged now, or not movable).
std::optional<std::filesystem::path> set_aside_damaged(const std::filesystem::path& path,
                                                       std::uint64_t (*now)() = unix_now);

// The change step of a check; returns whether the check goes on.
bool apply_check(Prefs& prefs, bool automatic_only, std::uint64_t now);

// Settles `pending` as read before the lock: cleared only when the re-read value is the same.
// Returns whether it was cleared.
bool apply_settle(Prefs& prefs, const std::optional<std::string>& pending_seen);

}  // namespace velmora::update::prefs
