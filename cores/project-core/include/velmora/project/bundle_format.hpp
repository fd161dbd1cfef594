#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "velmora/project/bundle_error.hpp"
#include "velmora/project/bundle_manifest.hpp"

namespace velmora::project {

inline constexpr std::string_view manifest_entry = "manifest.json";
inline constexpr std::string_view document_entry = "project.json";
inline constexpr std::uint32_t bundle_version = 1;

// The policy shared by the bundle writer and reader.
struct BundleFormat {
    std::string product;
    std::string extension;  // without the dot
    std::uint32_t schema_version = 1;
    std::uint32_t min_schema_version = 1;
    std::uint64_t max_entries = 64;
    std::uint64_t max_manifest_bytes = 2 * 1024 * 1024;
    std::uint64_t max_document_bytes = 32 * 1024 * 1024;
    std::uint64_t max_entry_bytes = 1024ull * 1024 * 1024;
    std::uint64_t max_total_bytes = 4096ull * 1024 * 1024;
    std::uint64_t max_compression_ratio = 200;
    std::uint64_t max_entry_name_bytes = 255;
    std::uint64_t max_original_name_bytes = 255;

    // General defaults around one product, extension and schema version.
    static BundleFormat create(std::string product, std::string extension, std::uint32_t schema_version);
    // The product's ".vmora" format. Its document limit is 64 MiB: a project within its own
    // note and chord limits serialises to about 38 MB.
    static BundleFormat project_bundle();

    std::expected<void, BundleError> validate() const;
    std::expected<std::string, BundleError> validate_extension() const;
    // The path the writer writes: the target with this format's extension, in a folder that exists.
    std::expected<std::filesystem::path, BundleError> resolve_target(const std::filesystem::path& target) const;
    std::expected<void, BundleError> validate_manifest(const BundleManifest& manifest) const;
    std::expected<void, BundleError> validate_declared_asset(std::string_view entry, std::string_view original_name,
                                                             std::string_view media_type) const;

    struct DocumentHeader {
        std::string product;
        std::uint64_t schema_version = 0;
    };
    // Checks the document's syntax in one streaming pass and reads its top-level "product" and
    // "schemaVersion" before any field of the project is read.
    std::expected<DocumentHeader, BundleError> check_document_header(std::string_view document, bool writing) const;
};

}  // namespace velmora::project
