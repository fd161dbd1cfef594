/*
 * Turns a bundle manifest into JSON text and back. Writing goes through one json::Writer in a
 * fixed key order; reading pulls through one json::Pull, where read_record hands a member's index
 * to a lambda that fills the matching field. The nested document and asset records share that
 * Pull, so each reader must consume exactly its own value before control returns to the outer
 * record. The member name arrays, the switch cases and the writer's keys must be changed together.
 */
#include "velmora/project/bundle_manifest.hpp"

#include <array>

#include "json_record.hpp"

namespace velmora::project {
namespace {

// The position of a name is the index that the switch in from_json receives: "document" is 3 and
// goes to read_document. Reordering the names without the cases would put values into the wrong
// fields.
constexpr std::array<std::string_view, 5> manifest_members{"bundleVersion", "product", "documentSchemaVersion",
                                                           "document", "assets"};
constexpr std::array<std::string_view, 3> document_members{"entry", "sizeBytes", "sha256"};
constexpr std::array<std::string_view, 5> asset_members{"entry", "originalName", "mediaType", "sizeBytes", "sha256"};

constexpr json::RecordShape manifest_shape{"BundleManifest", manifest_members, true};
constexpr json::RecordShape document_shape{"DocumentManifest", document_members, true};
constexpr json::RecordShape asset_shape{"AssetManifest", asset_members, true};

bool read_document(json::Pull& in, DocumentManifest& d) {
    return json::read_record(in, document_shape, [&](std::size_t i) {
        switch (i) {
            case 0: return json::read_text(in, d.entry);
            case 1: return json::read_u64(in, d.size_bytes);
            // The default case stands for index 2, the last name in document_members; a name added
            // there needs its own case, or it would land in sha256.
            default: return json::read_text(in, d.sha256);
        }
    });
}

bool read_asset(json::Pull& in, AssetManifest& a) {
    return json::read_record(in, asset_shape, [&](std::size_t i) {
        switch (i) {
            case 0: return json::read_text(in, a.entry);
            case 1: return json::read_text(in, a.original_name);
            case 2: return json::read_text(in, a.media_type);
            case 3: return json::read_u64(in, a.size_bytes);
            default: return json::read_text(in, a.sha256);
        }
    });
}

}  // namespace

std::string BundleManifest::to_pretty_json() const {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("bundleVersion");
    w.value_unsigned(bundle_version);
    w.key("product");
    w.value_text(product);
    w.key("documentSchemaVersion");
    w.value_unsigned(document_schema_version);
    w.key("document");
    w.begin_object();
    w.key("entry");
    w.value_text(document.entry);
    w.key("sizeBytes");
    w.value_unsigned(document.size_bytes);
    w.key("sha256");
    w.value_text(document.sha256);
    w.end_object();
    w.key("assets");
    w.begin_array();
    for (const AssetManifest& a : assets) {
        w.element();
        w.begin_object();
        w.key("entry");
        w.value_text(a.entry);
        w.key("originalName");
        w.value_text(a.original_name);
        w.key("mediaType");
        w.value_text(a.media_type);
        w.key("sizeBytes");
        w.value_unsigned(a.size_bytes);
        w.key("sha256");
        w.value_text(a.sha256);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    w.finish();
    return out;
}

std::expected<BundleManifest, std::string> BundleManifest::from_json(std::string_view bytes) {
    BundleManifest m;
    json::Pull in(bytes);
    const bool ok = json::read_record(in, manifest_shape, [&](std::size_t i) {
        switch (i) {
            case 0: return json::read_u32(in, m.bundle_version);
            case 1: return json::read_text(in, m.product);
            case 2: return json::read_u32(in, m.document_schema_version);
            case 3: return read_document(in, m.document);
            default:
                // The list is emptied first, so that it holds only the elements of this array.
                // Each element is appended empty and then filled in place.
                m.assets.clear();
                return json::read_sequence(in, [&] { return read_asset(in, m.assets.emplace_back()); });
        }
    });
    // Even a complete record is rejected if finish fails, and either failure hands back the text
    // held by the Pull.
    if (!ok || !in.finish()) return std::unexpected(in.error());
    return m;
}

}  // namespace velmora::project
