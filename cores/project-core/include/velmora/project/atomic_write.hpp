#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "velmora/base/unique_fd.hpp"

namespace velmora::project::atomic_write {

// An open temporary file beside its target. It is removed when dropped without a commit.
class TempSibling {
public:
    TempSibling() = default;
    TempSibling(base::UniqueFd fd, std::filesystem::path temp, std::filesystem::path target)
        : fd_(std::move(fd)), temp_(std::move(temp)), target_(std::move(target)) {}
    TempSibling(TempSibling&& other) noexcept;
    TempSibling& operator=(TempSibling&& other) noexcept;
    TempSibling(const TempSibling&) = delete;
    TempSibling& operator=(const TempSibling&) = delete;
    ~TempSibling();

    int fd() const { return fd_.get(); }
    const std::filesystem::path& path() const { return temp_; }
    const std::filesystem::path& target() const { return target_; }
    // Closes and deletes the temporary file.
    void discard();

private:
    friend std::expected<void, std::error_code> commit(TempSibling&& temp);
    base::UniqueFd fd_;
    std::filesystem::path temp_;
    std::filesystem::path target_;
};

// Creates ".output-XXXXXX.part" exclusively in the target's folder (made absolute), held
// under an exclusive lock until it is committed or dropped. With `replace`, an existing
// target must be a writable file; without, it must not exist. A target that is a symbolic
// link keeps the link: the temporary file goes beside the file the link leads to, which the
// commit replaces. Stale temporary files in that folder are swept first (remove_stale_parts).
std::expected<TempSibling, std::error_code> temp_sibling_path(const std::filesystem::path& target, bool replace);

// Checks the target again, gives the file the mode the umask allows, flushes it to disk,
// renames it over the target in one step (base::write_atomically) and flushes the folder's
// entry. The temporary file is gone afterwards either way.
std::expected<void, std::error_code> commit(TempSibling&& temp);

// Removes the ".output-XXXXXX.part" files in `folder` that belong to this user and that no
// running writer holds (their writer died); returns how many went.
std::size_t remove_stale_parts(const std::filesystem::path& folder);

// The rule behind it, for every temporary of this program that outlives a crash: removes the
// entries of `folder` named `prefix`, six ASCII letters or digits and `suffix` that belong to
// this user, are regular files (folders with `folders`), and whose exclusive lock can be
// taken at once. Returns how many went.
std::size_t remove_unheld(const std::filesystem::path& folder, std::string_view prefix, std::string_view suffix,
                          bool folders);

// Opens the new file or folder at `path` and takes its exclusive lock, which lasts while the
// descriptor stays open; nothing held when a sweep took the entry away before the lock (create
// it again).
base::UniqueFd lock_new(const std::filesystem::path& path, bool folder);

// The mode a newly created file gets under the process's umask (0666 less the mask).
unsigned default_file_mode();

}  // namespace velmora::project::atomic_write

namespace velmora::project::export_file {

// Writes `bytes` to ".tmpXXXXXX" beside the target, flushes it and renames it over the
// target. The error is the text shown to the user.
std::expected<void, std::string> persist_bytes(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

}  // namespace velmora::project::export_file
