#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace velmora::project {

// The failures of the bundle area, in the order their numbers are known by.
enum class BundleErrorCode : std::uint8_t {
    InvalidSpecification,
    InvalidDocument,
    ProductMismatch,
    UnsupportedSchemaVersion,
    UnsupportedBundleVersion,
    UnsafeEntryPath,
    ReservedEntry,
    DuplicateEntry,
    UnsafeOriginalName,
    InvalidMediaType,
    InvalidDigest,
    TooManyEntries,
    EntryTooLarge,
    BundleTooLarge,
    CompressionRatioExceeded,
    UnsupportedCompression,
    CompressedAsset,
    NotRegularFile,
    MissingEntry,
    UnreferencedEntry,
    SizeMismatch,
    DigestMismatch,
    UndeclaredAsset,
    SizeOverflow,
    Io,
    Zip,
    Json,
};

// One failure with the fields its variant carries; the factories below name them.
struct BundleError {
    BundleErrorCode code = BundleErrorCode::InvalidSpecification;
    std::string entry;       // entry or asset name; the text of InvalidSpecification and InvalidDocument
    std::string detail;      // media type; product found; the underlying error of Io, Zip and Json
    std::string expected_product;
    std::string stage;       // Io, Zip and Json: the step that failed
    std::filesystem::path path;
    std::uint64_t found = 0;     // versions found, counts, actual and uncompressed sizes, totals
    std::uint64_t expected = 0;  // expected versions and sizes, compressed sizes
    std::uint64_t minimum = 0;
    std::uint64_t maximum = 0;   // limits; the ratio of CompressionRatioExceeded

    static BundleError invalid_specification(std::string text);
    static BundleError invalid_document(std::string text);
    static BundleError product_mismatch(std::string expected, std::string found);
    static BundleError unsupported_schema_version(std::uint64_t found, std::uint32_t minimum, std::uint32_t maximum);
    static BundleError unsupported_bundle_version(std::uint32_t found, std::uint32_t expected);
    static BundleError with_entry(BundleErrorCode code, std::string entry);
    static BundleError invalid_media_type(std::string entry, std::string media_type);
    static BundleError too_many_entries(std::uint64_t count, std::uint64_t maximum);
    static BundleError entry_too_large(std::string entry, std::uint64_t actual, std::uint64_t maximum);
    static BundleError bundle_too_large(std::uint64_t total, std::uint64_t maximum);
    static BundleError compression_ratio_exceeded(std::string entry, std::uint64_t uncompressed,
                                                  std::uint64_t compressed, std::uint64_t ratio);
    static BundleError size_mismatch(std::string entry, std::uint64_t expected, std::uint64_t actual);
    static BundleError size_overflow();
    static BundleError io(std::filesystem::path path, std::string stage, std::string error);
    static BundleError zip(std::string stage, std::string error);
    static BundleError json(std::string stage, std::string error);
};

// The text callers show as a detail.
std::string message(const BundleError& error);

}  // namespace velmora::project
