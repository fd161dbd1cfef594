#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "velmora/base/unique_fd.hpp"
#include "velmora/engine/engine_error.hpp"

namespace velmora::scratch {

// The name every scratch folder of this program starts with; six random letters and digits
// follow.
inline constexpr std::string_view folder_prefix = ".velmora-";

// A fresh private folder in the system's temporary folder, removed with its contents when
// dropped. The process holds an exclusive lock on it while it lives, so that a later start
// can tell the folder of a process that died from one in use.
class ScratchFolder {
public:
    static std::expected<ScratchFolder, engine::EngineError> create();
    ScratchFolder(ScratchFolder&& other) noexcept;
    ScratchFolder& operator=(ScratchFolder&&) = delete;
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder();

    const std::filesystem::path& path() const { return path_; }

private:
    ScratchFolder(std::filesystem::path path, base::UniqueFd lock) : path_(std::move(path)), lock_(std::move(lock)) {}
    std::filesystem::path path_;
    base::UniqueFd lock_;  // closed after the folder is removed
};

// Removes the scratch folders in the system's temporary folder that this program left when
// it died: named like its own, owned by this user and held by no running process. Returns
// how many went.
std::size_t remove_stale_folders();

}  // namespace velmora::scratch
