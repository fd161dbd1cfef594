#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "velmora/base/sha256.hpp"
#include "velmora/project/bundle_error.hpp"

namespace velmora::project::integrity {

// Entry names use "/" as the only separator and stay inside the archive.
std::expected<void, BundleError> check_entry_path(std::string_view name, std::uint64_t max_bytes);
std::expected<void, BundleError> check_original_name(std::string_view name, std::uint64_t max_bytes);
std::expected<void, BundleError> check_media_type(std::string_view entry, std::string_view media_type);
// "manifest.json" or "project.json", ignoring ASCII case.
bool is_reserved_entry(std::string_view name);
std::expected<void, BundleError> check_entry_size(std::string_view entry, std::uint64_t actual, std::uint64_t maximum);
std::expected<void, BundleError> check_compression_ratio(std::string_view entry, std::uint64_t uncompressed,
                                                         std::uint64_t compressed, std::uint64_t ratio);
std::expected<void, BundleError> check_digest_form(std::string_view entry, std::string_view digest);
std::string sha256_hex(std::span<const std::uint8_t> bytes);
inline std::string sha256_hex(std::string_view bytes) {
    return sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}
// Checks the declared digest's form, then compares ignoring ASCII case.
std::expected<void, BundleError> verify_entry_digest(std::string_view entry, std::span<const std::uint8_t> bytes,
                                                     std::string_view declared);
bool digests_equal(std::string_view a, std::string_view b);
std::string ascii_lower(std::string_view text);

// The digest of what `hasher` was given (assets streamed from disk) as 64 lower-case
// hexadecimal digits; the hasher then starts again.
std::string finish_hex(base::Sha256& hasher);

}  // namespace velmora::project::integrity
