/*
 * Creates temporary folders that are held by a lock while in use, and clears them away. A
 * ScratchFolder owns both the folder and its lock, and deletes the folder when it is destroyed.
 * remove_stale_folders sweeps the same temporary directory for the shared name prefix and leaves
 * alone what is still held, so the lock is what marks a folder as in use.
 */
#include "velmora/engine/scratch_folder.hpp"

#include <stdlib.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include "velmora/base/system_error.hpp"
#include "velmora/project/atomic_write.hpp"

namespace velmora::scratch {
std::expected<ScratchFolder, engine::EngineError> ScratchFolder::create() {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return engine::fail(engine::ErrorKind::Io, ec.message());
    for (int attempt = 0; attempt < 100; ++attempt) {
        // mkdtemp overwrites the six X characters in place, so the pattern must be a writable
        // string; afterwards it holds the real path.
        std::string pattern = (base / (std::string(folder_prefix) + "XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) return engine::fail(engine::ErrorKind::Io, base::system_error_text(errno));
        std::filesystem::path path(pattern);
        // A sweep may take the folder away between its creation and the lock: then again.
        if (base::UniqueFd lock = project::atomic_write::lock_new(path, /*folder=*/true); lock.valid()) {
            return ScratchFolder(std::move(path), std::move(lock));
        }
    }
    // Reached after 100 folders in a row could not be locked.
    return engine::fail(engine::ErrorKind::Io, base::system_error_text(EEXIST));
}

ScratchFolder::ScratchFolder(ScratchFolder&& other) noexcept
    : path_(std::move(other.path_)), lock_(std::move(other.lock_)) {
    // A moved-from path need not be empty, and the destructor deletes by path. Clearing it keeps
    // the source object from removing the folder that now belongs to the new one.
    other.path_.clear();
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    // The error_code overload keeps file system errors from throwing out of the destructor. The
    // lock member is destroyed after this body, so the folder is still held while it is being
    // removed.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::size_t remove_stale_folders() {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return 0;
    return project::atomic_write::remove_unheld(base, folder_prefix, "", /*folders=*/true);
}

}  // namespace velmora::scratch
