#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "velmora/base/unique_fd.hpp"
#include "velmora/codec/codec_error.hpp"
#include "velmora/codec/decode_limits.hpp"

namespace velmora::codec::decode {

// An I/O failure inside a byte source; `text` is what the failing step reports.
struct SourceError {
    enum class Kind : std::uint8_t { InvalidInput, Other };
    Kind kind = Kind::Other;
    std::string text;
};

enum class SeekFrom : std::uint8_t { Start, End, Current };

// The seekable bytes the container reader pulls from.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // 0 bytes at the end of data or for an empty buffer.
    virtual std::expected<std::size_t, SourceError> read(std::span<std::uint8_t> out) = 0;
    // Returns the new position.
    virtual std::expected<std::uint64_t, SourceError> seek(SeekFrom from, std::int64_t offset) = 0;
    virtual std::uint64_t byte_length() const = 0;
};

inline constexpr const char* outside_snapshot = "audio decoder attempted to seek outside the inspected file snapshot";

// A file opened by path, read only up to the size it had when it was inspected. Owns the handle.
class FileSnapshotSource final : public ByteSource {
public:
    // Opens, inspects and checks the encoded size against the limits.
    static std::expected<FileSnapshotSource, CodecError> open(const std::filesystem::path& path,
                                                              const DecodeLimits& limits);
    FileSnapshotSource(FileSnapshotSource&& other) noexcept = default;
    FileSnapshotSource& operator=(FileSnapshotSource&&) = delete;
    ~FileSnapshotSource() override = default;

    std::expected<std::size_t, SourceError> read(std::span<std::uint8_t> out) override;
    std::expected<std::uint64_t, SourceError> seek(SeekFrom from, std::int64_t offset) override;
    std::uint64_t byte_length() const override { return snapshot_length_; }

private:
    FileSnapshotSource(base::UniqueFd fd, std::uint64_t length) : fd_(std::move(fd)), snapshot_length_(length) {}
    base::UniqueFd fd_;
    std::uint64_t snapshot_length_;
};

// Bytes handed in by the caller, taken over, read in place.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::expected<std::size_t, SourceError> read(std::span<std::uint8_t> out) override;
    std::expected<std::uint64_t, SourceError> seek(SeekFrom from, std::int64_t offset) override;
    std::uint64_t byte_length() const override { return bytes_.size(); }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint64_t position_ = 0;
};

// The extension of `path` as a detection hint, when it has one and it is valid UTF-8.
std::optional<std::string> extension_hint(const std::filesystem::path& path);

}  // namespace velmora::codec::decode
