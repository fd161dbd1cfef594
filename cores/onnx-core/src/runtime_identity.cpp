/*
 * Measures library files as path, size and SHA-256, and checks files against such a record.
 * verify_library builds an identity from a file on disk; open_verified goes the other way,
 * measuring again and comparing with a given identity. Both use size_and_hash on a single open
 * descriptor, so replacing the path halfway cannot mix the size of one file with the content of
 * another. Failures to open or read come back as I/O errors, a mismatch as Unavailable.
 */
#include "velmora/onnx/runtime_identity.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "file_access.hpp"
#include "runtime_verify.hpp"
#include "velmora/onnx/model_lookup.hpp"

namespace velmora {
namespace {

// Affects only how the content is split while hashing; the SHA-256 of a stream does not depend on
// the split.
constexpr std::size_t hash_chunk_bytes = 65536;

// Upper case is refused because digests are compared as text: "AB" and "ab" stand for the same
// byte but would not match.
bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

struct SizedDigest {
    std::uint64_t bytes = 0;
    std::string sha256;
};

// Size from the descriptor's metadata, then its content hashed from the start.
std::expected<SizedDigest, std::error_code> size_and_hash(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(base::last_system_error());
    auto digest = detail::hash_descriptor(fd, hash_chunk_bytes);
    if (!digest) return std::unexpected(digest.error());
    return SizedDigest{static_cast<std::uint64_t>(info.st_size), base::hex_digits(*digest)};
}

}  // namespace

std::expected<void, ModelRuntimeError> OnnxRuntimeIdentity::validate() const {
    // A SHA-256 digest has 32 bytes, two hex digits each, hence 64 characters. The test for zero
    // bytes also makes verify_library refuse an empty file, although such a file has a well-formed
    // digest.
    const bool digest_ok = sha256.size() == 64 && std::all_of(sha256.begin(), sha256.end(), is_lower_hex);
    if (bytes == 0 || !digest_ok) {
        return std::unexpected(ModelRuntimeError::unavailable(
            "exact ONNX Runtime expectation needs nonzero bytes and lowercase SHA-256"));
    }
    return {};
}

namespace onnx_identity {

// canonical follows all symbolic links and fails if the path does not exist. Two links to one
// library therefore give the same path, which matters because OnnxRuntimeBinding compares paths.
std::expected<std::filesystem::path, std::error_code> resolve_library_path(const std::filesystem::path& path) {
    std::error_code error;
    auto resolved = std::filesystem::canonical(path, error);
    if (error) return std::unexpected(error);
    return resolved;
}

// Only borrows the descriptor; the caller goes on owning it.
std::expected<std::string, std::error_code> sha256_descriptor(int fd) {
    auto digest = detail::hash_descriptor(fd, hash_chunk_bytes);
    if (!digest) return std::unexpected(digest.error());
    return base::hex_digits(*digest);
}

std::expected<std::string, std::error_code> sha256_file(const std::filesystem::path& path) {
    auto fd = detail::open_for_reading(path);
    if (!fd) return std::unexpected(fd.error());
    return sha256_descriptor(fd->get());
}

std::expected<OnnxRuntimeIdentity, ModelRuntimeError> verify_library(const std::filesystem::path& path) {
    auto resolved = resolve_library_path(path);
    if (!resolved) {
        return std::unexpected(ModelRuntimeError::unavailable("exact ONNX Runtime library " + display_path(path) +
                                                              " cannot be resolved: " + resolved.error().message()));
    }
    std::error_code error;
    // Turns away folders, and also pipes and devices, where opening or reading could block. A
    // failed status query yields false as well, so it is reported with the same message.
    if (!std::filesystem::is_regular_file(*resolved, error)) {
        return std::unexpected(
            ModelRuntimeError::unavailable("exact ONNX Runtime library is not a file: " + display_path(*resolved)));
    }
    auto fd = detail::open_for_reading(*resolved);
    if (!fd) return std::unexpected(ModelRuntimeError::io_error(fd.error()));
    auto measured = size_and_hash(fd->get());
    if (!measured) return std::unexpected(ModelRuntimeError::io_error(measured.error()));
    // Stores the resolved path rather than the argument, so a link that is changed later does not
    // change which file the identity names.
    OnnxRuntimeIdentity identity{*resolved, std::move(measured->sha256), measured->bytes};
    if (auto valid = identity.validate(); !valid) return std::unexpected(valid.error());
    return identity;
}

// Tells only that the file matched at the time of the call, as the descriptor is dropped on
// return. Code that goes on to load the file should keep the one from open_verified, as
// bind_verified does.
std::expected<void, ModelRuntimeError> verify_expectation(const OnnxRuntimeIdentity& identity) {
    auto fd = detail::open_verified(identity);
    if (!fd) return std::unexpected(fd.error());
    return {};
}

}  // namespace onnx_identity

namespace detail {

// Opens identity.path as it stands, without resolving links again or calling validate; a malformed
// digest simply fails the comparison.
std::expected<UniqueFd, ModelRuntimeError> open_verified(const OnnxRuntimeIdentity& identity) {
    auto fd = open_for_reading(identity.path);
    if (!fd) return std::unexpected(ModelRuntimeError::io_error(fd.error()));
    auto measured = size_and_hash(fd->get());
    if (!measured) return std::unexpected(ModelRuntimeError::io_error(measured.error()));
    if (measured->bytes != identity.bytes || measured->sha256 != identity.sha256) {
        return std::unexpected(ModelRuntimeError::unavailable(
            "exact ONNX Runtime integrity failed at " + display_path(identity.path) + ": expected " +
            std::to_string(identity.bytes) + " bytes/" + identity.sha256 + ", actual " +
            std::to_string(measured->bytes) + " bytes/" + measured->sha256));
    }
    // Moves the descriptor out of the local result, so that ownership passes to the caller and the
    // file stays open.
    return std::move(*fd);
}

}  // namespace detail
}  // namespace velmora
