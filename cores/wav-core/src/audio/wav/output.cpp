/*
 * Carries a wave file's bytes to a file descriptor or to a caller's vector, and turns a WavError
 * into its text. Both sinks keep a current position that write advances and seek moves, so a
 * header can go out first and be patched in place later. Failed system calls come back as error
 * codes for the writer to wrap.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "velmora/base/system_error.hpp"
#include "velmora/wav/wav_error.hpp"
#include "velmora/wav/wav_output.hpp"

namespace velmora::wav {

std::string message(const WavError& error) {
    switch (error.code) {
    case WavErrorCode::Io:
        return "io error: " + error.system.message();
    case WavErrorCode::EncodeFailed:
        return "encode failed: " + error.detail;
    case WavErrorCode::InvalidInput:
        return "invalid input: " + error.detail;
    }
    return "invalid input: " + error.detail;
}

// An existing file is emptied here, before a sample has been checked, so a buffer refused later
// still costs the old contents.
std::expected<std::unique_ptr<FileOutput>, std::error_code> FileOutput::create(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return std::unexpected(base::last_system_error());
    }
    return std::make_unique<FileOutput>(fd);
}

std::expected<void, std::error_code> FileOutput::write(std::span<const std::byte> bytes) {
    if (!fd_.valid()) {
        return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
    }
    // One call may take fewer bytes than offered: with 100 offered and 60 taken, the loop goes on
    // with the last 40. EINTR means none were taken, so the same span is tried again.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(base::last_system_error());
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, std::error_code> FileOutput::seek(std::uint64_t offset) {
    if (::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
        return std::unexpected(base::last_system_error());
    }
    return {};
}

// Writes go straight to the file; nothing is held back here.
std::expected<void, std::error_code> FileOutput::flush() {
    if (!fd_.valid()) {
        return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
    }
    return {};
}

// Closing an output that is already closed succeeds.
std::expected<void, std::error_code> FileOutput::close() {
    if (!fd_.valid()) {
        return {};
    }
    // Closed here rather than by the owner, so that its error reaches the writer.
    if (::close(fd_.release()) != 0 && errno != EINTR) {
        return std::unexpected(base::last_system_error());
    }
    return {};
}

std::expected<void, std::error_code> MemoryOutput::write(std::span<const std::byte> bytes) {
    // Grows only past the end: patching 4 bytes at offset 4 of a 244-byte target leaves 244 bytes.
    if (position_ + bytes.size() > target_.size()) {
        target_.resize(position_ + bytes.size());
    }
    std::memcpy(target_.data() + position_, bytes.data(), bytes.size());
    position_ += bytes.size();
    return {};
}

std::expected<void, std::error_code> MemoryOutput::seek(std::uint64_t offset) {
    // The end itself is allowed, for appending; beyond it a write would leave a gap.
    if (offset > target_.size()) {
        return std::unexpected(std::make_error_code(std::errc::invalid_seek));
    }
    position_ = static_cast<std::size_t>(offset);
    return {};
}

}  // namespace velmora::wav
