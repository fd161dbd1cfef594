#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "velmora/onnx/model_runtime_error.hpp"
#include "velmora/onnx/runtime_identity.hpp"

namespace velmora {

// What the binding needs of the layer that loads ONNX Runtime. The process uses the real layer
// (dlopen of the verified descriptor); tests give their own.
class BindingLayer {
public:
    virtual ~BindingLayer() = default;
    // Only the first registration in a process takes effect; later ones are ignored.
    virtual void register_library(const std::string& path_text) = 0;
    // Loads the registered library from `verified_fd` (a descriptor of the file just hashed) on
    // first use and creates the process-wide environment. True when this call created it.
    virtual std::expected<bool, std::string> commit_environment(int verified_fd) = 0;
};

// The process-wide binding record under its ownership lock. It only moves forward:
// unbound → latched (a path was handed to the layer) → bound (that path loaded here).
class OnnxRuntimeBinding {
public:
    // Steps 2 to 7 of a bind; `verified_fd` holds the file whose content was just checked
    // against `identity`. Holds the lock for the whole load.
    std::expected<void, ModelRuntimeError> bind(const OnnxRuntimeIdentity& identity, BindingLayer& layer,
                                                int verified_fd);

    std::optional<OnnxRuntimeIdentity> bound() const;
    std::optional<std::filesystem::path> latched_path() const;

private:
    mutable std::mutex mutex_;
    bool poisoned_ = false;                            // guarded by mutex_
    std::optional<OnnxRuntimeIdentity> bound_;         // guarded by mutex_
    std::optional<std::filesystem::path> latched_;     // guarded by mutex_
};

namespace onnx_runtime {

// Verifies `identity` against its file and binds the process to exactly that library, once.
// Call before every session creation; later calls with the same identity load nothing.
std::expected<void, ModelRuntimeError> bind_verified(const OnnxRuntimeIdentity& identity);

// The identity this process bound, if any.
std::optional<OnnxRuntimeIdentity> bound_identity();

}  // namespace onnx_runtime
}  // namespace velmora
