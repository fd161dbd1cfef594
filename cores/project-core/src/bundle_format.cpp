/*
 * Holds the rules of a bundle format: which product and schema versions it accepts, its size
 * limits, and the checks made on target paths, asset declarations, manifests and document headers.
 * A format starts from create() or project_bundle(), and validate() tells whether its own settings
 * make sense; the other checks don't call it, so it belongs before them. The checks on single
 * names, sizes and digests are delegated to the integrity functions. Failures come back as a
 * BundleError, and the first one found ends the check.
 */
#include "velmora/project/bundle_format.hpp"

#include <optional>
#include <set>
#include <system_error>

#include "json_pull.hpp"
#include "velmora/project/bundle_integrity.hpp"

namespace velmora::project {
namespace {

using Result = std::expected<void, BundleError>;

std::unexpected<BundleError> spec_error(std::string text) {
    return std::unexpected(BundleError::invalid_specification(std::move(text)));
}

// Accepts 1 to 128 bytes of lowercase ASCII letters, digits and hyphens, with no hyphen at either
// end: "my-app2" passes, while "My-app" and "-app" don't.
bool is_kebab(std::string_view s) {
    if (s.empty() || s.size() > 128 || s.front() == '-' || s.back() == '-') return false;
    for (const char c : s) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    return true;
}

}  // namespace

// Nothing is checked here; that is left to validate(). The lowest accepted schema version starts
// equal to the current one, so older documents are refused until min_schema_version is lowered.
// The limits keep the defaults of the class.
BundleFormat BundleFormat::create(std::string product, std::string extension, std::uint32_t schema_version) {
    BundleFormat f;
    f.product = std::move(product);
    f.extension = std::move(extension);
    f.schema_version = schema_version;
    f.min_schema_version = schema_version;
    return f;
}

BundleFormat BundleFormat::project_bundle() {
    BundleFormat f = create("velmora", "vmora", 1);
    // Two of the five entries are the manifest and the document, which leaves room for three
    // assets.
    f.max_entries = 5;
    f.max_manifest_bytes = 2 * 1024 * 1024;
    f.max_document_bytes = 64 * 1024 * 1024;
    f.max_entry_bytes = 768ull * 1024 * 1024;
    // This is 2304 MiB, exactly three times the 768 MiB allowed for one entry.
    f.max_total_bytes = 2'415'919'104ull;
    return f;
}

// Returns the extension without its leading dot and with its letter case kept. Just one dot is
// dropped, so ".vmora" gives "vmora" but "..vmora" fails on the second dot. The length limit of 32
// applies after the dot is gone.
std::expected<std::string, BundleError> BundleFormat::validate_extension() const {
    std::string_view ext = extension;
    if (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
    bool ok = !ext.empty() && ext.size() <= 32;
    for (const char c : ext) {
        ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-');
    }
    if (!ok) return spec_error("extension must contain only ASCII letters, digits, or hyphens");
    return std::string(ext);
}

Result BundleFormat::validate() const {
    if (!is_kebab(product)) return spec_error("product must be a non-empty kebab-case identifier");
    if (auto ext = validate_extension(); !ext) return std::unexpected(ext.error());
    if (min_schema_version < 1 || min_schema_version > schema_version) {
        return spec_error("schema range must be non-zero and ordered");
    }
    // validate_manifest computes max_entries - 2, so a limit below 2 would wrap around to a huge
    // number and let any count of assets through.
    if (max_entries < 2 || max_manifest_bytes == 0 || max_document_bytes == 0 || max_entry_bytes == 0 ||
        max_total_bytes == 0 || max_compression_ratio == 0 || max_entry_name_bytes == 0 ||
        max_original_name_bytes == 0) {
        return spec_error("all limits must be non-zero and max_entries must include two reserved entries");
    }
    return {};
}

// Gives the path a bundle will be written to: the extension is corrected first, then the folder
// must exist. An extension that differs just in ASCII case is left as typed, so "song.VMORA"
// stays, while "song" and "song.mp3" both become "song.vmora". The target itself may or may not
// exist.
std::expected<std::filesystem::path, BundleError> BundleFormat::resolve_target(const std::filesystem::path& target) const {
    auto ext = validate_extension();
    if (!ext) return std::unexpected(ext.error());
    std::filesystem::path path = target;
    // A name that begins with its only dot has no extension: ".vmora" becomes ".vmora.vmora".
    const std::string current = path.extension().string();
    // The size test must come first: current is empty for a name without an extension, and
    // substr(1) would then throw.
    const bool matches = current.size() > 1 && integrity::ascii_lower(current.substr(1)) == integrity::ascii_lower(*ext);
    if (!matches) path.replace_extension(*ext);
    if (path.filename().empty()) return spec_error("bundle target must have a file name");
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    std::error_code ec;
    // With an error code passed in, is_directory doesn't throw; a missing folder, a plain file or
    // a failed lookup all end in the same error.
    if (!std::filesystem::is_directory(folder, ec)) {
        return std::unexpected(BundleError::io(folder, "locating the bundle directory", "bundle directory does not exist"));
    }
    return path;
}

// Applies the same name and media type rules as validate_manifest does to an asset, for a
// declaration whose size and digest aren't given. Duplicates can't be noticed here, since one
// asset is seen at a time.
Result BundleFormat::validate_declared_asset(std::string_view entry, std::string_view original_name,
                                             std::string_view media_type) const {
    if (auto r = integrity::check_entry_path(entry, max_entry_name_bytes); !r) return r;
    if (integrity::is_reserved_entry(entry)) {
        return std::unexpected(BundleError::with_entry(BundleErrorCode::ReservedEntry, std::string(entry)));
    }
    if (auto r = integrity::check_original_name(original_name, max_original_name_bytes); !r) return r;
    return integrity::check_media_type(entry, media_type);
}

// Checks what the manifest claims, not the stored bytes: sizes are compared with the limits and
// digests are tested for form alone. The versions and the product come first, so a bundle of
// another kind is reported as such and not by some detail further down.
Result BundleFormat::validate_manifest(const BundleManifest& m) const {
    if (m.bundle_version != bundle_version) {
        return std::unexpected(BundleError::unsupported_bundle_version(m.bundle_version, bundle_version));
    }
    if (m.product != product) return std::unexpected(BundleError::product_mismatch(product, m.product));
    if (m.document_schema_version < min_schema_version || m.document_schema_version > schema_version) {
        return std::unexpected(
            BundleError::unsupported_schema_version(m.document_schema_version, min_schema_version, schema_version));
    }
    if (m.document.entry != document_entry) {
        return std::unexpected(BundleError::with_entry(BundleErrorCode::MissingEntry, std::string(document_entry)));
    }
    if (auto r = integrity::check_entry_size(document_entry, m.document.size_bytes, max_document_bytes); !r) return r;
    if (auto r = integrity::check_digest_form(document_entry, m.document.sha256); !r) return r;
    // The limit counts the two reserved entries, which m.assets must not contain. With max_entries
    // at 5, three assets pass and four are reported as 6 entries.
    if (m.assets.size() > max_entries - 2) {
        return std::unexpected(BundleError::too_many_entries(m.assets.size() + 2, max_entries));
    }
    std::set<std::string> seen;
    for (const AssetManifest& a : m.assets) {
        if (auto r = integrity::check_entry_path(a.entry, max_entry_name_bytes); !r) return r;
        if (integrity::is_reserved_entry(a.entry)) {
            return std::unexpected(BundleError::with_entry(BundleErrorCode::ReservedEntry, a.entry));
        }
        // Names are compared in lowercase, because "Cover.png" and "cover.png" would collide on a
        // file system that ignores case. insert() yields false in second when the lowered name is
        // already there.
        if (!seen.insert(integrity::ascii_lower(a.entry)).second) {
            return std::unexpected(BundleError::with_entry(BundleErrorCode::DuplicateEntry, a.entry));
        }
        if (auto r = integrity::check_original_name(a.original_name, max_original_name_bytes); !r) return r;
        if (auto r = integrity::check_media_type(a.entry, a.media_type); !r) return r;
        if (auto r = integrity::check_entry_size(a.entry, a.size_bytes, max_entry_bytes); !r) return r;
        if (auto r = integrity::check_digest_form(a.entry, a.sha256); !r) return r;
    }
    return {};
}

// When writing, the document must carry the current schema version; when reading, anything from
// min_schema_version up to it will do. With a range of 1 to 3, version 2 can be read but not
// written.
std::expected<BundleFormat::DocumentHeader, BundleError> BundleFormat::check_document_header(std::string_view document,
                                                                                              bool writing) const {
    static constexpr const char* stage = "reading the project document header";
    // One pass checks the syntax of the whole text, as a full parse would, and keeps only the
    // two top-level members; of a repeated member the last counts.
    json::Pull in(document);
    json::Pull::Next next{};
    bool is_object = false;
    std::optional<std::string> found_product;
    std::optional<std::uint64_t> found_version;
    if (in.peek(next)) {
        is_object = next == json::Pull::Next::Object;
        if (!is_object) {
            // The value is still walked although its type is wrong, so broken syntax inside it is
            // reported ahead of the complaint about the type.
            in.skip_value();
        } else if (in.begin_object()) {
            std::string key;
            // first tells next_key that no member came before. Each break on a failed call leaves
            // the reporting to the failed() test after the loop.
            for (bool first = true;; first = false) {
                bool done = false;
                if (!in.next_key(key, done, first) || done) break;
                json::Pull::Next member{};
                if (!in.peek(member)) break;
                if (key == "product") {
                    if (member == json::Pull::Next::String) {
                        std::string text;
                        if (!in.read_string(text)) break;
                        found_product = std::move(text);
                    } else {
                        // A later "product" that isn't a string cancels an earlier good one, in
                        // keeping with the rule that the last member counts.
                        found_product.reset();
                        if (!in.skip_value()) break;
                    }
                } else if (key == "schemaVersion") {
                    found_version.reset();
                    if (member == json::Pull::Next::Number) {
                        json::Pull::Number n;
                        if (!in.read_number(n)) break;
                        // A number that is negative or doesn't fit leaves found_version empty, so
                        // -1 is reported as a missing unsigned integer field.
                        if (n.fits_u64 && !n.negative) found_version = n.magnitude;
                    } else if (!in.skip_value()) {
                        break;
                    }
                } else if (!in.skip_value()) {
                    break;
                }
            }
        }
    }
    in.finish();
    // Parser errors are returned before the members are judged, since a walk that stopped early
    // may not have reached them.
    if (in.failed()) return std::unexpected(BundleError::json(stage, in.error()));
    if (!is_object) return std::unexpected(BundleError::invalid_document("top-level JSON value must be an object"));
    if (!found_product) return std::unexpected(BundleError::invalid_document("missing string field 'product'"));
    if (*found_product != product) return std::unexpected(BundleError::product_mismatch(product, *found_product));
    if (!found_version) {
        return std::unexpected(BundleError::invalid_document("missing unsigned integer field 'schemaVersion'"));
    }
    const std::uint64_t lower = writing ? schema_version : min_schema_version;
    // The comparison is made in 64 bits. Cut to 32 bits, version 4294967297 would turn into 1 and
    // could pass.
    if (*found_version < lower || *found_version > schema_version) {
        return std::unexpected(BundleError::unsupported_schema_version(*found_version, static_cast<std::uint32_t>(lower),
                                                                       schema_version));
    }
    DocumentHeader header;
    header.product = std::move(*found_product);
    header.schema_version = *found_version;
    return header;
}

}  // namespace velmora::project
