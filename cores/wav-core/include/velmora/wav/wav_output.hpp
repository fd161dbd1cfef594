#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>
#include <vector>

#include "velmora/base/unique_fd.hpp"

namespace velmora::wav {

// A seekable byte sink that the writer takes over: it writes, seeks back to patch sizes, flushes
// and closes it.
class WavOutput {
public:
    virtual ~WavOutput() = default;
    virtual std::expected<void, std::error_code> write(std::span<const std::byte> bytes) = 0;
    virtual std::expected<void, std::error_code> seek(std::uint64_t offset) = 0;
    virtual std::expected<void, std::error_code> flush() = 0;
    virtual std::expected<void, std::error_code> close() = 0;
};

// An open file; closed by `close` or on destruction.
class FileOutput final : public WavOutput {
public:
    // Creates (or truncates) the file at `path` for writing.
    static std::expected<std::unique_ptr<FileOutput>, std::error_code> create(const std::filesystem::path& path);
    // Takes over an open, writable file descriptor.
    explicit FileOutput(int fd) : fd_(fd) {}

    std::expected<void, std::error_code> write(std::span<const std::byte> bytes) override;
    std::expected<void, std::error_code> seek(std::uint64_t offset) override;
    std::expected<void, std::error_code> flush() override;
    std::expected<void, std::error_code> close() override;

private:
    base::UniqueFd fd_;
};

// Bytes kept in the caller's vector (which must outlive the output), e.g. for an archive entry.
class MemoryOutput final : public WavOutput {
public:
    explicit MemoryOutput(std::vector<std::byte>& target) : target_(target) { target_.clear(); }
    std::expected<void, std::error_code> write(std::span<const std::byte> bytes) override;
    std::expected<void, std::error_code> seek(std::uint64_t offset) override;
    std::expected<void, std::error_code> flush() override { return {}; }
    std::expected<void, std::error_code> close() override { return {}; }

private:
    std::vector<std::byte>& target_;
    std::size_t position_ = 0;
};

}  // namespace velmora::wav
