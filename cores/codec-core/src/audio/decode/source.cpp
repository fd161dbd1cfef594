/*
 * Supplies encoded audio bytes to the container reader, from an open file or from a vector in
 * memory, and keeps both within a length fixed when the source was made. For a file, open takes
 * that length from fstat, checks it against the limits and moves the descriptor into the new
 * object. The kernel's file offset then serves as the position, so read and a relative seek ask
 * lseek for it, while the memory source keeps its own counter. Both seeks share one bounds check.
 */
#include "audio/decode/source.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "velmora/base/system_error.hpp"
#include "velmora/base/utf8.hpp"

namespace velmora::codec::decode {

namespace {

using base::system_error_text;

// Target of a seek in a stream of `length` bytes, or nothing when it leaves 0..length.
std::optional<std::uint64_t> seek_target(SeekFrom from, std::int64_t offset, std::uint64_t position,
                                         std::uint64_t length) {
    std::uint64_t base = 0;
    switch (from) {
    case SeekFrom::Start:
        if (offset < 0) return std::nullopt;
        base = 0;
        break;
    case SeekFrom::End: base = length; break;
    case SeekFrom::Current: base = position; break;
    }
    std::uint64_t target = 0;
    if (offset >= 0) {
        if (__builtin_add_overflow(base, static_cast<std::uint64_t>(offset), &target)) return std::nullopt;
    } else {
        // Negating the smallest int64 directly would overflow, so 1 is added before the negation
        // and again afterwards as unsigned. An offset of -4 gives 3 + 1 = 4, and the smallest
        // value gives 2^63.
        const std::uint64_t back = static_cast<std::uint64_t>(-(offset + 1)) + 1;
        if (back > base) return std::nullopt;
        target = base - back;
    }
    // A target equal to the length is accepted; the next read there returns 0 bytes, which marks
    // the end of data.
    if (target > length) return std::nullopt;
    return target;
}

SourceError outside() { return SourceError{SourceError::Kind::InvalidInput, outside_snapshot}; }

}  // namespace

std::expected<FileSnapshotSource, CodecError> FileSnapshotSource::open(const std::filesystem::path& path,
                                                                       const DecodeLimits& limits) {
    // Non-blocking so that a FIFO cannot stall the open; the type check below refuses it.
    base::UniqueFd fd;
    // A signal can interrupt the open, so EINTR alone repeats it; any other errno leaves the loop
    // and is reported.
    do {
        fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    } while (!fd.valid() && errno == EINTR);
    if (!fd.valid()) return std::unexpected(CodecError::io(system_error_text(errno)));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(CodecError::io(system_error_text(errno)));
    if (!S_ISREG(st.st_mode)) {
        return std::unexpected(CodecError::invalid_input("audio source '" + path.string() + "' is not a regular file"));
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > limits.max_encoded_bytes) {
        return std::unexpected(CodecError::limit_exceeded("encoded byte count", size, limits.max_encoded_bytes));
    }
    // Non-blocking mode was needed just for the open, so that one flag is cleared and the other
    // status flags stay. A failing fcntl does not fail the open.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return FileSnapshotSource(std::move(fd), size);
}

std::expected<std::size_t, SourceError> FileSnapshotSource::read(std::span<std::uint8_t> out) {
    const off_t pos = ::lseek(fd_.get(), 0, SEEK_CUR);
    if (pos < 0) return std::unexpected(SourceError{SourceError::Kind::Other, system_error_text(errno)});
    const auto position = static_cast<std::uint64_t>(pos);
    if (out.empty() || position >= snapshot_length_) return 0;
    // Cutting the request to the rest of the snapshot keeps out bytes appended to the file later.
    // With length 300, position 290 and a 64-byte buffer, 10 bytes are asked for, and the kernel
    // may still deliver fewer.
    const std::uint64_t want = std::min<std::uint64_t>(out.size(), snapshot_length_ - position);
    for (;;) {
        const ssize_t n = ::read(fd_.get(), out.data(), want);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(SourceError{SourceError::Kind::Other, system_error_text(errno)});
    }
}

std::expected<std::uint64_t, SourceError> FileSnapshotSource::seek(SeekFrom from, std::int64_t offset) {
    std::uint64_t position = 0;
    // Start and End do not depend on the present offset, so the extra lseek is made for Current
    // alone.
    if (from == SeekFrom::Current) {
        const off_t pos = ::lseek(fd_.get(), 0, SEEK_CUR);
        if (pos < 0) return std::unexpected(SourceError{SourceError::Kind::Other, system_error_text(errno)});
        position = static_cast<std::uint64_t>(pos);
        if (position > snapshot_length_) return std::unexpected(outside());
    }
    const auto target = seek_target(from, offset, position, snapshot_length_);
    if (!target) return std::unexpected(outside());
    if (::lseek(fd_.get(), static_cast<off_t>(*target), SEEK_SET) < 0)
        return std::unexpected(SourceError{SourceError::Kind::Other, system_error_text(errno)});
    return *target;
}

std::expected<std::size_t, SourceError> MemorySource::read(std::span<std::uint8_t> out) {
    if (out.empty() || position_ >= bytes_.size()) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), bytes_.size() - position_));
    std::memcpy(out.data(), bytes_.data() + position_, n);
    position_ += n;
    return n;
}

std::expected<std::uint64_t, SourceError> MemorySource::seek(SeekFrom from, std::int64_t offset) {
    const auto target = seek_target(from, offset, position_, bytes_.size());
    if (!target) return std::unexpected(SourceError{SourceError::Kind::InvalidInput, "seek outside the audio bytes"});
    // A refused seek returns before this assignment, so the old position stays valid.
    position_ = *target;
    return position_;
}

std::optional<std::string> extension_hint(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    // The extension includes its dot, so a name ending in a bare dot yields one character and
    // gives no hint, like a name without an extension.
    if (ext.size() < 2) return std::nullopt;
    ext.erase(0, 1);
    if (!base::utf8::valid(ext)) return std::nullopt;
    return ext;
}

}  // namespace velmora::codec::decode
