/*
 * Checks the names, sizes, media types and digests of bundle entries, and computes SHA-256 digests
 * as hex text. The check functions keep no state and return either nothing or a BundleError naming
 * the entry or file name at fault. Letter case is folded for ASCII alone, and the reserved name
 * test and the digest comparison share that folding.
 */
#include "velmora/project/bundle_integrity.hpp"

#include <cstdlib>

#include "velmora/base/fatal.hpp"
#include "velmora/base/sha256.hpp"

namespace velmora::project::integrity {
namespace {

bool is_control(std::uint32_t cp) { return cp < 32 || (cp >= 127 && cp <= 159); }

// Walks UTF-8 text and reports whether any code point is a control character. Bytes that do
// not form UTF-8 are taken one by one, so a stray byte 0x80..0x9F never hides a C1 control.
bool has_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if (is_control(b)) return true;
            ++i;
            continue;
        }
        // U+0080 to U+009F are encoded as C2 followed by 80 to 9F, so C2 85 is caught while C2 A0,
        // a no-break space, passes. In valid UTF-8, C2 occurs just as a first byte, so other
        // characters can't match by chance.
        if (b == 0xC2 && i + 1 < text.size()) {
            const auto b1 = static_cast<unsigned char>(text[i + 1]);
            if (b1 >= 0x80 && b1 <= 0x9F) return true;
        }
        ++i;
    }
    return false;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Bytes outside A to Z stay as they are, so UTF-8 sequences survive and the result doesn't depend
// on the locale.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

// Allows relative paths with '/' between non-empty parts. Backslash and colon are refused because
// Windows reads them as a separator and a drive or stream mark.
std::expected<void, BundleError> check_entry_path(std::string_view name, std::uint64_t max_bytes) {
    const auto unsafe = [&] { return std::unexpected(BundleError::with_entry(BundleErrorCode::UnsafeEntryPath, std::string(name))); };
    if (name.empty() || name.size() > max_bytes) return unsafe();
    if (name.front() == '/' || name.back() == '/') return unsafe();
    if (name.find_first_of("\\:") != std::string_view::npos || has_control(name)) return unsafe();
    std::size_t start = 0;
    // After the last part, start becomes name.size() + 1 and the loop ends. "a//b" fails on its
    // empty middle part and "a/../b" on the "..".
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return unsafe();
        start = end + 1;
    }
    return {};
}

std::expected<void, BundleError> check_original_name(std::string_view name, std::uint64_t max_bytes) {
    if (name.empty() || name.size() > max_bytes || name == "." || name == ".." ||
        name.find_first_of("/\\:") != std::string_view::npos || has_control(name)) {
        return std::unexpected(BundleError::with_entry(BundleErrorCode::UnsafeOriginalName, std::string(name)));
    }
    return {};
}

// Tests length and control characters, not the type/subtype form.
std::expected<void, BundleError> check_media_type(std::string_view entry, std::string_view media_type) {
    if (media_type.empty() || media_type.size() > 255 || has_control(media_type)) {
        return std::unexpected(BundleError::invalid_media_type(std::string(entry), std::string(media_type)));
    }
    return {};
}

// The whole path is compared, so "Manifest.JSON" is reserved but "assets/manifest.json" isn't.
bool is_reserved_entry(std::string_view name) {
    const std::string lowered = ascii_lower(name);
    return lowered == "manifest.json" || lowered == "project.json";
}

std::expected<void, BundleError> check_entry_size(std::string_view entry, std::uint64_t actual, std::uint64_t maximum) {
    if (actual <= maximum) return {};
    return std::unexpected(BundleError::entry_too_large(std::string(entry), actual, maximum));
}

std::expected<void, BundleError> check_compression_ratio(std::string_view entry, std::uint64_t uncompressed,
                                                         std::uint64_t compressed, std::uint64_t ratio) {
    if (uncompressed == 0) return {};
    std::uint64_t limit = 0;
    // An overflowing product is larger than any 64-bit size, so the entry is within the limit. At
    // ratio 100, 10 compressed bytes allow up to 1000; non-empty content from 0 bytes fails.
    if (__builtin_mul_overflow(compressed, ratio, &limit) || limit >= uncompressed) return {};
    return std::unexpected(BundleError::compression_ratio_exceeded(std::string(entry), uncompressed, compressed, ratio));
}

std::expected<void, BundleError> check_digest_form(std::string_view entry, std::string_view digest) {
    bool ok = digest.size() == 64;
    for (const char c : digest) {
        ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
    }
    if (ok) return {};
    return std::unexpected(BundleError::with_entry(BundleErrorCode::InvalidDigest, std::string(entry)));
}

// Hex digits may come in either case, so "AB" equals "ab". The length test also keeps b[i] in
// range.
bool digests_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The caller feeds the hasher beforehand, which lets data be hashed in pieces; sha256_hex does it
// for a single buffer.
std::string finish_hex(base::Sha256& hasher) {
    const auto digest = hasher.finish();
    // Without a digest nothing can be verified; this is not a user error.
    if (!digest) base::fatal("velmora: the SHA-256 digest of a bundle entry could not be computed");
    return base::hex_digits(*digest);
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    base::Sha256 hasher;
    hasher.update(bytes);
    return finish_hex(hasher);
}

std::expected<void, BundleError> verify_entry_digest(std::string_view entry, std::span<const std::uint8_t> bytes,
                                                     std::string_view declared) {
    // A malformed digest is reported as InvalidDigest before any hashing, which keeps it apart
    // from a DigestMismatch.
    if (auto form = check_digest_form(entry, declared); !form) return form;
    if (!digests_equal(sha256_hex(bytes), declared)) {
        return std::unexpected(BundleError::with_entry(BundleErrorCode::DigestMismatch, std::string(entry)));
    }
    return {};
}

}  // namespace velmora::project::integrity
