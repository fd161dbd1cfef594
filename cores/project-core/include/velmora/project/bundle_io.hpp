#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "velmora/project/bundle_error.hpp"
#include "velmora/project/bundle_format.hpp"
#include "velmora/project/bundle_manifest.hpp"
#include "velmora/project/project_document.hpp"

namespace velmora::project {

struct LocalFile {
    std::filesystem::path path;
};
using AssetSource = std::variant<LocalFile, std::vector<std::uint8_t>>;

// What a caller asks the bundle writer to store.
struct DeclaredAsset {
    std::string entry;
    std::string original_name;
    std::string media_type;
    AssetSource source;
};

// One checked row of an archive's directory.
struct ZipEntryInfo {
    std::uint64_t size = 0;
    std::uint64_t compressed_size = 0;
    bool deflated = false;
};
using ZipDirectory = std::map<std::string, ZipEntryInfo>;  // by exact name, in byte order

// A bundle whose directory, manifest and document have passed every check.
struct LoadedBundle {
    std::filesystem::path path;
    BundleFormat format;
    Document document;
    BundleManifest manifest;
};

namespace bundle {

// Checks and measures everything, then publishes the archive atomically; nothing touches the
// target until the final rename. Returns the path written.
std::expected<std::filesystem::path, BundleError> write_bundle(const BundleFormat& format,
                                                               const std::filesystem::path& target,
                                                               const Document& document,
                                                               const std::vector<DeclaredAsset>& assets);

// Whether `bytes` may be deflated without exceeding `ratio` (otherwise they are stored).
std::expected<bool, BundleError> fits_compression_ratio(std::string_view entry, std::string_view bytes,
                                                        std::uint64_t ratio);

// Reads a bundle that trusts nothing: directory, manifest, cross-check, document digest,
// header and document, in this order.
std::expected<LoadedBundle, BundleError> read_bundle(const BundleFormat& format, const std::filesystem::path& path);

// Reopens the bundle and checks it again before returning a declared asset's verified bytes.
std::expected<std::vector<std::uint8_t>, BundleError> read_asset(const LoadedBundle& bundle, std::string_view entry);

}  // namespace bundle

namespace integrity {
// SHA-256 of an open file from its start, read in 64 KiB blocks; leaves it rewound.
std::expected<std::string, BundleError> hash_local_file(int fd, const std::filesystem::path& path);
}  // namespace integrity

}  // namespace velmora::project
