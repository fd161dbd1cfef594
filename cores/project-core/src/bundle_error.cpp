/*
 * Builds the error values that the bundle code returns and later turns them into text for people.
 * Each factory sets a code and the fields that code needs, and message() picks its wording by the
 * code and reads the same fields back. The fields are shared between codes, so the meaning of
 * found, expected, maximum, entry or detail depends on the code. A change to what a factory stores
 * therefore needs a matching change in message().
 */
#include "velmora/project/bundle_error.hpp"

namespace velmora::project {

// entry carries the reason here, not the name of a ZIP entry; message() appends it to a fixed
// prefix.
BundleError BundleError::invalid_specification(std::string text) {
    BundleError e;
    e.code = BundleErrorCode::InvalidSpecification;
    e.entry = std::move(text);
    return e;
}
BundleError BundleError::invalid_document(std::string text) {
    BundleError e;
    e.code = BundleErrorCode::InvalidDocument;
    e.entry = std::move(text);
    return e;
}
// The product that was found goes into detail, because expected_product holds just the other side.
// With expected "velmora" and found "other", message() gives: project belongs to 'other', expected
// 'velmora'.
BundleError BundleError::product_mismatch(std::string expected, std::string found) {
    BundleError e;
    e.code = BundleErrorCode::ProductMismatch;
    e.detail = std::move(found);
    e.expected_product = std::move(expected);
    return e;
}
// found is 64 bits wide while the bounds have 32, so a version read from a document is reported as
// it stood there, even when it is far above the supported range.
BundleError BundleError::unsupported_schema_version(std::uint64_t found, std::uint32_t minimum, std::uint32_t maximum) {
    BundleError e;
    e.code = BundleErrorCode::UnsupportedSchemaVersion;
    e.found = found;
    e.minimum = minimum;
    e.maximum = maximum;
    return e;
}
BundleError BundleError::unsupported_bundle_version(std::uint32_t found, std::uint32_t expected) {
    BundleError e;
    e.code = BundleErrorCode::UnsupportedBundleVersion;
    e.found = found;
    e.expected = expected;
    return e;
}
// Serves the codes whose message names nothing but the entry, such as DuplicateEntry or
// DigestMismatch. A code whose message reads more, such as SizeMismatch or InvalidMediaType, has
// its own factory; built here, its text would show fields that were not filled in.
BundleError BundleError::with_entry(BundleErrorCode code, std::string entry) {
    BundleError e;
    e.code = code;
    e.entry = std::move(entry);
    return e;
}
BundleError BundleError::invalid_media_type(std::string entry, std::string media_type) {
    BundleError e;
    e.code = BundleErrorCode::InvalidMediaType;
    e.entry = std::move(entry);
    e.detail = std::move(media_type);
    return e;
}
// count must already include the two reserved entries if it is to compare with maximum, as
// validate_manifest does by adding 2 to the number of assets.
BundleError BundleError::too_many_entries(std::uint64_t count, std::uint64_t maximum) {
    BundleError e;
    e.code = BundleErrorCode::TooManyEntries;
    e.found = count;
    e.maximum = maximum;
    return e;
}
BundleError BundleError::entry_too_large(std::string entry, std::uint64_t actual, std::uint64_t maximum) {
    BundleError e;
    e.code = BundleErrorCode::EntryTooLarge;
    e.entry = std::move(entry);
    e.found = actual;
    e.maximum = maximum;
    return e;
}
BundleError BundleError::bundle_too_large(std::uint64_t total, std::uint64_t maximum) {
    BundleError e;
    e.code = BundleErrorCode::BundleTooLarge;
    e.found = total;
    e.maximum = maximum;
    return e;
}
// Reuses the number fields: found is the expanded size, expected the compressed size and maximum
// the allowed ratio. For 5000 bytes unpacked from 10 at a ratio of 100, message() says the entry
// expands from 10 to 5000 bytes, above the 100:1 limit.
BundleError BundleError::compression_ratio_exceeded(std::string entry, std::uint64_t uncompressed,
                                                    std::uint64_t compressed, std::uint64_t ratio) {
    BundleError e;
    e.code = BundleErrorCode::CompressionRatioExceeded;
    e.entry = std::move(entry);
    e.found = uncompressed;
    e.expected = compressed;
    e.maximum = ratio;
    return e;
}
// The order is expected, then actual, the reverse of entry_too_large, where the actual size comes
// first. Both are the same type, so swapped arguments compile and merely produce a misleading
// text.
BundleError BundleError::size_mismatch(std::string entry, std::uint64_t expected, std::uint64_t actual) {
    BundleError e;
    e.code = BundleErrorCode::SizeMismatch;
    e.entry = std::move(entry);
    e.found = actual;
    e.expected = expected;
    return e;
}
BundleError BundleError::size_overflow() {
    BundleError e;
    e.code = BundleErrorCode::SizeOverflow;
    return e;
}
// stage completes the phrase "I/O error while ...", so it should read like "locating the bundle
// directory". The same holds for the stage of zip() and json(), which carry no path.
BundleError BundleError::io(std::filesystem::path path, std::string stage, std::string error) {
    BundleError e;
    e.code = BundleErrorCode::Io;
    e.detail = std::move(error);
    e.stage = std::move(stage);
    e.path = std::move(path);
    return e;
}
BundleError BundleError::zip(std::string stage, std::string error) {
    BundleError e;
    e.code = BundleErrorCode::Zip;
    e.detail = std::move(error);
    e.stage = std::move(stage);
    return e;
}
BundleError BundleError::json(std::string stage, std::string error) {
    BundleError e;
    e.code = BundleErrorCode::Json;
    e.detail = std::move(error);
    e.stage = std::move(stage);
    return e;
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new code that lacks a text.
std::string message(const BundleError& e) {
    using C = BundleErrorCode;
    const auto n = [](std::uint64_t v) { return std::to_string(v); };
    const std::string& entry = e.entry;
    switch (e.code) {
        case C::InvalidSpecification: return "invalid bundle specification: " + entry;
        case C::InvalidDocument: return "invalid project document: " + entry;
        case C::ProductMismatch: return "project belongs to '" + e.detail + "', expected '" + e.expected_product + "'";
        case C::UnsupportedSchemaVersion:
            return "project schema version " + n(e.found) + " is unsupported; expected " + n(e.minimum) + " through " +
                   n(e.maximum);
        case C::UnsupportedBundleVersion:
            return "bundle format version " + n(e.found) + " is unsupported; expected " + n(e.expected);
        case C::UnsafeEntryPath: return "unsafe ZIP entry path '" + entry + "'";
        case C::ReservedEntry: return "ZIP entry '" + entry + "' is reserved by the project bundle format";
        case C::DuplicateEntry: return "duplicate ZIP entry '" + entry + "'";
        case C::UnsafeOriginalName: return "unsafe original asset name '" + entry + "'";
        case C::InvalidMediaType: return "asset '" + entry + "' has invalid media type '" + e.detail + "'";
        case C::InvalidDigest: return "entry '" + entry + "' has an invalid SHA-256 digest";
        case C::TooManyEntries: return "bundle has " + n(e.found) + " entries; maximum is " + n(e.maximum);
        case C::EntryTooLarge: return "entry '" + entry + "' has " + n(e.found) + " bytes; maximum is " + n(e.maximum);
        case C::BundleTooLarge: return "bundle expands to " + n(e.found) + " bytes; maximum is " + n(e.maximum);
        case C::CompressionRatioExceeded:
            return "entry '" + entry + "' expands from " + n(e.expected) + " to " + n(e.found) + " bytes, above the " +
                   n(e.maximum) + ":1 limit";
        case C::UnsupportedCompression: return "entry '" + entry + "' uses unsupported ZIP compression";
        case C::CompressedAsset: return "asset entry '" + entry + "' must be stored without ZIP compression";
        case C::NotRegularFile: return "ZIP entry '" + entry + "' is not a regular file";
        case C::MissingEntry: return "bundle is missing entry '" + entry + "'";
        case C::UnreferencedEntry: return "bundle contains unreferenced entry '" + entry + "'";
        case C::SizeMismatch: return "entry '" + entry + "' has " + n(e.found) + " bytes; expected " + n(e.expected);
        case C::DigestMismatch: return "entry '" + entry + "' failed SHA-256 verification";
        case C::UndeclaredAsset: return "bundle has no declared asset '" + entry + "'";
        case C::SizeOverflow: return "bundle size calculation overflowed";
        case C::Io: return "I/O error while " + e.stage + " at " + e.path.string() + ": " + e.detail;
        case C::Zip: return "ZIP error while " + e.stage + ": " + e.detail;
        case C::Json: return "JSON error while " + e.stage + ": " + e.detail;
    }
    // Reached when code holds a value without a case above; it keeps the function from ending
    // without a return value.
    return "unknown bundle error";
}

}  // namespace velmora::project
