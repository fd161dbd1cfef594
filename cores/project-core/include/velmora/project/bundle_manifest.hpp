#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::project {

struct DocumentManifest {
    std::string entry;            // "project.json"
    std::uint64_t size_bytes = 0;
    std::string sha256;           // 64 lower-case hexadecimal digits when written
    friend bool operator==(const DocumentManifest&, const DocumentManifest&) = default;
};

struct AssetManifest {
    std::string entry;            // "audio/" + original name
    std::string original_name;
    std::string media_type;
    std::uint64_t size_bytes = 0;
    std::string sha256;
    friend bool operator==(const AssetManifest&, const AssetManifest&) = default;
};

// The bundle's table of contents, "manifest.json". The reader checks only JSON types and
// widths; values are checked against the bundle format afterwards.
struct BundleManifest {
    std::uint32_t bundle_version = 1;
    std::string product;
    std::uint32_t document_schema_version = 1;
    DocumentManifest document;
    std::vector<AssetManifest> assets;  // sorted by entry in byte order when written

    std::string to_pretty_json() const;
    // The error is the reading message with " at line L column C".
    static std::expected<BundleManifest, std::string> from_json(std::string_view bytes);

    friend bool operator==(const BundleManifest&, const BundleManifest&) = default;
};

}  // namespace velmora::project
