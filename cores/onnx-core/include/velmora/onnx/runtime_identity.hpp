#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "velmora/onnx/model_runtime_error.hpp"

namespace velmora {

// The identity of the one ONNX Runtime library the process may use. A plain value.
struct OnnxRuntimeIdentity {
    std::filesystem::path path;  // canonical absolute form, as resolved when the identity was made
    std::string sha256;          // 64 lowercase hexadecimal digits of the file content
    std::uint64_t bytes = 0;     // file size

    // Nonzero size and a 64-digit lowercase hexadecimal digest.
    std::expected<void, ModelRuntimeError> validate() const;

    bool operator==(const OnnxRuntimeIdentity&) const = default;
};

namespace onnx_identity {

// Canonical absolute form of a library path (links resolved).
std::expected<std::filesystem::path, std::error_code> resolve_library_path(const std::filesystem::path& path);

// SHA-256 of a file's content as 64 lowercase hex digits, read in 64 KiB chunks.
std::expected<std::string, std::error_code> sha256_file(const std::filesystem::path& path);

// Same, from an open descriptor (read from its current position to the end).
std::expected<std::string, std::error_code> sha256_descriptor(int fd);

// Resolves, sizes and hashes a library file into a validated identity.
std::expected<OnnxRuntimeIdentity, ModelRuntimeError> verify_library(const std::filesystem::path& path);

// Re-reads the file at `identity.path` (no new resolution) and checks size and digest.
std::expected<void, ModelRuntimeError> verify_expectation(const OnnxRuntimeIdentity& identity);

}  // namespace onnx_identity
}  // namespace velmora
