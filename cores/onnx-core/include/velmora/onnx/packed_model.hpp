#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "velmora/onnx/model_runtime_error.hpp"

namespace velmora {

// Owned bytes allocated once at their final size and not zero-filled first, so a large model
// is written only once. Large buffers ask for huge pages: first touches of fresh memory are
// what unpacking a big model mostly pays for.
class ModelBytes {
public:
    ModelBytes() = default;
    explicit ModelBytes(std::size_t size);
    ModelBytes(ModelBytes&& other) noexcept;
    ModelBytes& operator=(ModelBytes&& other) noexcept;
    ModelBytes(const ModelBytes&) = delete;
    ModelBytes& operator=(const ModelBytes&) = delete;
    ~ModelBytes();

    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::span<const std::uint8_t> span() const { return {data_, size_}; }
    std::span<std::uint8_t> span() { return {data_, size_}; }
    // Forgets the bytes past `size` (no reallocation).
    void shrink_to(std::size_t size);

private:
    void release() noexcept;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_bytes_ = 0;  // nonzero when the buffer is its own memory mapping
};

// A model's content identity: unpacked byte count and lowercase hex SHA-256.
struct ModelDigest {
    std::uint64_t bytes = 0;
    std::string sha256;
    bool operator==(const ModelDigest&) const = default;
};

// The "XPAK" packed-model container: magic, version 1, stride 1/2/4, unpacked length (u64 LE),
// SHA-256 of the unpacked bytes, then zstd data whose byte planes are regrouped by stride.
struct PackedModel {
    static constexpr std::size_t header_size = 46;
    // Largest unpacked length accepted; checked before anything is allocated.
    static constexpr std::uint64_t max_unpacked_bytes = std::uint64_t{1} << 32;

    // Decodes a container held in memory, streaming, with the output capped at its declared
    // length.
    static std::expected<ModelBytes, std::string> unpack(std::span<const std::uint8_t> container);
    // True when the file begins with "XPAK" and the version byte 1.
    static bool is_packed_file(const std::filesystem::path& path);
    // The path with ".xpak" appended to the whole file name.
    static std::filesystem::path sibling_path(const std::filesystem::path& path);
    // The path when it is a regular file, else its packed sibling when that is one.
    static std::optional<std::filesystem::path> resolve_path(const std::filesystem::path& path);
    // The model bytes, unpacked (streaming from the file) when the file is a container.
    static std::expected<ModelBytes, std::string> read_file(const std::filesystem::path& path);
    // Byte count and digest of the model content, plain or packed; plain files are hashed in
    // 64 KiB reads.
    static std::expected<ModelDigest, ModelRuntimeError> model_file_digest(const std::filesystem::path& path);
};

namespace packed {

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes);
std::string hex(std::span<const std::uint8_t> bytes);

}  // namespace packed
}  // namespace velmora
