/*
 * Decides which ONNX Runtime file to use, without loading or hashing it. A caller fills a
 * RuntimeSearch with an explicit path or with folders in order of preference; locate_library
 * expands the folders through platform_candidates and takes the first regular file. When nothing
 * is found, the error lists every path tried.
 */
#include "velmora/onnx/runtime_location.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "velmora/onnx/model_lookup.hpp"

namespace velmora {
namespace {

// Order matters: within a folder the name with the major version is tried before the plain one.
constexpr const char* library_names[] = {"libonnxruntime.so.1", "libonnxruntime.so"};
constexpr const char* platform_folder = "linux-x64";

// Follows symbolic links, and turns any error, such as a missing folder, into false instead of an
// exception.
bool regular_file_exists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

bool writable_by_others(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    // Looks at the write bits for group and others: mode 0755 gives false, 0775 and 0757 give
    // true.
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

}  // namespace

// A repeated folder keeps its first position, so adding it again does not change the priority or
// lengthen the list in the error text.
void FolderSearch::add_folder(const std::filesystem::path& folder) {
    if (std::find(dirs.begin(), dirs.end(), folder) == dirs.end()) dirs.push_back(folder);
}

namespace onnx_runtime {

std::vector<std::filesystem::path> platform_candidates(const std::vector<std::filesystem::path>& dirs) {
    std::vector<std::filesystem::path> candidates;
    // Two names in two places make four candidates per folder. For /r they are
    // /r/linux-x64/libonnxruntime.so.1, /r/linux-x64/libonnxruntime.so, /r/libonnxruntime.so.1 and
    // /r/libonnxruntime.so, in that order.
    candidates.reserve(dirs.size() * 4);
    for (const auto& dir : dirs) {
        for (const char* name : library_names) candidates.push_back(dir / platform_folder / name);
        for (const char* name : library_names) candidates.push_back(dir / name);
    }
    return candidates;
}

std::expected<std::filesystem::path, ModelRuntimeError> locate_library(const RuntimeSearch& search) {
    // An explicit path is final: if it is not a file the search fails rather than quietly picking
    // another library from the folders.
    if (search.explicit_path) {
        if (regular_file_exists(*search.explicit_path)) return *search.explicit_path;
        return std::unexpected(ModelRuntimeError::unavailable("explicit ONNX Runtime library is not a file: " +
                                                              display_path(*search.explicit_path)));
    }
    const auto candidates = platform_candidates(search.dirs);
    for (const auto& candidate : candidates) {
        if (!regular_file_exists(candidate)) continue;
        // A file that others may replace is not a library this process should load.
        if (writable_by_others(candidate) || writable_by_others(candidate.parent_path())) {
            // Ends the whole search instead of moving on to the next candidate, so the user learns
            // about the permissions. The folder counts too, since write access to it is enough to
            // replace the file.
            return std::unexpected(ModelRuntimeError::unavailable(
                "ONNX Runtime candidate is writable by other users: " + display_path(candidate)));
        }
        return candidate;
    }
    std::string list;
    for (const auto& candidate : candidates) {
        if (!list.empty()) list += ", ";
        list += display_path(candidate);
    }
    if (candidates.empty()) list = "no supported platform candidates";
    return std::unexpected(ModelRuntimeError::unavailable("ONNX Runtime binary was not found. Searched: " + list));
}

}  // namespace onnx_runtime
}  // namespace velmora
