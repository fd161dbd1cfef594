#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

#include "velmora/onnx/model_runtime_error.hpp"

namespace velmora {

// An ordered list of folders without duplicates and an optional file named outright. Used to
// find ONNX Runtime and the stem model; when `explicit_path` is present no folder is searched.
struct FolderSearch {
    std::vector<std::filesystem::path> dirs;
    std::optional<std::filesystem::path> explicit_path;

    // Appends `folder` unless it is already listed.
    void add_folder(const std::filesystem::path& folder);
    void set_explicit(const std::filesystem::path& file) { explicit_path = file; }
};

using RuntimeSearch = FolderSearch;

namespace onnx_runtime {

// Per folder: "linux-x64/libonnxruntime.so.1", "linux-x64/libonnxruntime.so",
// "libonnxruntime.so.1", "libonnxruntime.so", folders in order.
std::vector<std::filesystem::path> platform_candidates(const std::vector<std::filesystem::path>& dirs);

// The explicit file when it is a regular file; otherwise the first searched candidate that is
// one. A searched candidate whose file or folder is writable by group or others is refused.
std::expected<std::filesystem::path, ModelRuntimeError> locate_library(const RuntimeSearch& search);

}  // namespace onnx_runtime
}  // namespace velmora
