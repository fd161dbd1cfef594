#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/onnx/model_pins.hpp"
#include "velmora/onnx/model_runtime_error.hpp"
#include "velmora/onnx/runtime_identity.hpp"

namespace velmora::resources {

// What the lookups read from the process. `from_process` fills it from the environment and
// the program's own path; tests build their own.
struct ResourceContext {
    std::optional<std::filesystem::path> velmora_resources;  // VELMORA_RESOURCES
    std::optional<std::string> ort_dylib_path;               // ORT_DYLIB_PATH, set even when empty
    std::optional<std::filesystem::path> program_path;       // the running executable
    std::optional<std::filesystem::path> user_data_dir;      // XDG_DATA_HOME or ~/.local/share
    std::optional<std::filesystem::path> source_workspace;   // fixed at build time; development builds only
    ModelPins pins = ModelPins::built_in();                  // the identities the model files must have

    static ResourceContext from_process();
};

// What the program has of one model: its file is there (for the note model, with the pinned
// content), this build carries no identity for it (whatever file is placed), or it is missing.
enum class ModelPresence : std::uint8_t { Present, NotInBuild, Missing };

// "present", "not available in this build" or "missing".
std::string_view to_text(ModelPresence presence);

// The runtime and every model the analysis may use. The two models carried inside the program
// are present exactly when this build carries their identity.
struct ResourceStatus {
    bool onnxRuntime = false;  // members named as in the acceptance report
    ModelPresence basicPitch = ModelPresence::Missing;
    ModelPresence htdemucs6s = ModelPresence::Missing;
    ModelPresence btc170 = ModelPresence::Missing;
    ModelPresence pianoModel = ModelPresence::Missing;
    ModelPresence soundEvents = ModelPresence::Missing;
    bool operator==(const ResourceStatus&) const = default;
};

// The object with its members in sorted key order, two-space indent; `indent` is the
// indentation of the closing brace when the object is nested in a larger document.
std::string to_json(const ResourceStatus& status, int indent = 0);

inline constexpr std::string_view stem_model_missing_message =
    "Piano separation requires the local separation model. Choose Keyboard recording for a solo take.";

// VELMORA_RESOURCES; "resources" beside the program and the program folder; the parent's
// "Resources/resources" and "Resources"; the per-user "velmora" folder; the source workspace's
// "cores/pitch-core" and "products/velmora". Folders are not checked for existence.
std::vector<std::filesystem::path> resource_roots(const ResourceContext& context);
std::vector<std::filesystem::path> resource_roots();

// ORT_DYLIB_PATH when set, else "onnxruntime" and "models/onnxruntime" of every root, then the
// workspace's "third-party/onnxruntime"; the found file is identified (size and SHA-256).
std::expected<OnnxRuntimeIdentity, ModelRuntimeError> find_onnx_runtime(const ResourceContext& context);
std::expected<OnnxRuntimeIdentity, ModelRuntimeError> find_onnx_runtime();

// The note model file when it is present and ready: its size and SHA-256 are the pinned ones.
std::optional<std::filesystem::path> find_note_model(const ResourceContext& context);
std::optional<std::filesystem::path> find_note_model();

// The six-stem model file, or `stem_model_missing_message`.
std::expected<std::filesystem::path, std::string> find_stem_model(const ResourceContext& context);
std::expected<std::filesystem::path, std::string> find_stem_model();

// The log-CQT chord model file of a folder holding both chord model files (each plain or as
// its packed sibling).
std::optional<std::filesystem::path> probe_chord_model_files(const std::filesystem::path& folder);
// "models/btc-170", then "btc-170" under one root.
std::optional<std::filesystem::path> find_chord_model_dir(const std::filesystem::path& root);
// The first root that holds the chord model.
std::optional<std::filesystem::path> find_chord_model(const ResourceContext& context);
std::optional<std::filesystem::path> find_chord_model();

// The runtime and model lookups in order, each model's pin first; never fails.
ResourceStatus status(const ResourceContext& context);
ResourceStatus status();

}  // namespace velmora::resources
