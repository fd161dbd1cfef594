#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/onnx/runtime_location.hpp"

namespace velmora {

namespace model_paths {

// An existing file (not a folder) with the extension "onnx" or "ort", in any ASCII case.
bool is_model_file(const std::filesystem::path& path);

}  // namespace model_paths

namespace basic_pitch {

// Where the note model is looked for: the resource roots in order and an optional file.
struct ModelSearch {
    std::vector<std::filesystem::path> roots;
    std::optional<std::filesystem::path> explicit_path;
};

struct ModelStatus {
    std::string kind = "onnx";
    std::string id = "basic-pitch-onnx";
    std::string message;
    std::optional<std::filesystem::path> path;
    bool available = false;
};

// Candidates under each root, in order.
inline constexpr std::string_view model_candidates[] = {
    "models/basic-pitch-onnx/model.onnx", "models/basic-pitch-onnx/model.ort",
    "basic-pitch-onnx/model.onnx", "basic-pitch-onnx/model.ort"};

// The accepted explicit path, else the first accepted candidate.
std::optional<std::filesystem::path> find_model(const ModelSearch& search);

// Found or not, with the status text; a found model is reported ready with `expected_sha256`
// (the file is not hashed here).
ModelStatus model_status(const ModelSearch& search, std::string_view expected_sha256);

}  // namespace basic_pitch

namespace universal {

inline constexpr std::string_view stem_model_file_name = "htdemucs_6s_fp16weights.onnx";

using ModelLookup = FolderSearch;

// The six-stem model file: the explicit file, or under each folder "models/htdemucs-6s" then
// "htdemucs-6s". Only plain files count. The error is the model-not-found text.
std::expected<std::filesystem::path, std::string> locate_model(const ModelLookup& lookup);

}  // namespace universal

// Lossless for valid UTF-8; other bytes become U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace velmora
