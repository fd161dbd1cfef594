/*
 * Opens, reads and hashes files through raw descriptors, handing system failures back as error
 * codes. hash_descriptor pulls chunks through read_some into one running SHA-256 until a read
 * gives zero bytes, then takes the digest from finish_or_stop.
 */
#include "file_access.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "velmora/base/fatal.hpp"

namespace velmora::detail {

std::expected<UniqueFd, std::error_code> open_for_reading(const std::filesystem::path& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(base::last_system_error());
    return UniqueFd(fd);
}

std::expected<std::size_t, std::error_code> read_some(int fd, std::span<std::uint8_t> buffer) {
    for (;;) {
        // A read may return fewer bytes than asked for, so a short count does not mean the end of
        // the file; only 0 does.
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(base::last_system_error());
    }
}

std::array<std::uint8_t, 32> finish_or_stop(base::Sha256& sha) {
    auto digest = sha.finish();
    // A digest that cannot be computed is out-of-memory, which the program does not survive.
    if (!digest) base::fatal("velmora: the SHA-256 digest of a model file could not be computed");
    return *digest;
}

std::expected<std::array<std::uint8_t, 32>, std::error_code> hash_descriptor(int fd, std::size_t chunk_bytes) {
    // chunk_bytes must be nonzero: reads into an empty buffer return 0, which the loop takes for
    // the end of the file.
    std::vector<std::uint8_t> buffer(chunk_bytes);
    base::Sha256 sha;
    for (;;) {
        auto n = read_some(fd, buffer);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        // Only the first *n bytes belong to this read; the rest of the buffer may still hold an
        // earlier chunk.
        sha.update(std::span<const std::uint8_t>(buffer.data(), *n));
    }
    return finish_or_stop(sha);
}

}  // namespace velmora::detail
