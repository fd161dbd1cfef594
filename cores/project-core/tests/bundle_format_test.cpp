/*
 * Pins the rules of the bundle format: its limits, how a save path is resolved, which entry names,
 * sizes and digests pass, and how manifests and document headers are checked. Most tests start
 * from a valid value, break one thing per table row and compare the whole error message, so a
 * change of wording fails them too. Some rows break two things at once to fix which check comes
 * first.
 */
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/project/bundle_format.hpp"
#include "velmora/project/bundle_integrity.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::project {
namespace {

// Success turns into "ok", which matches no expected message, so a check that wrongly passes shows
// up as a plain text mismatch.
std::string error_text(const std::expected<void, BundleError>& r) { return r ? "ok" : message(r.error()); }

TEST(BundleFormat, ProductFormatAndSpecificationRules) {
    const BundleFormat f = BundleFormat::project_bundle();
    EXPECT_TRUE(f.validate());
    EXPECT_EQ(f.max_entries, 5u);
    EXPECT_EQ(f.max_document_bytes, 64u * 1024 * 1024);
    // This is 2304 MiB, three times the 768 MiB that the manifest test below finds to be the limit
    // for one asset.
    EXPECT_EQ(f.max_total_bytes, 2'415'919'104u);

    // Lambdas without captures convert to plain function pointers, which lets each row carry its
    // own change.
    const struct {
        void (*change)(BundleFormat&);
        const char* message;
    } cases[] = {
        {[](BundleFormat& g) { g.product = "Velmora"; }, "invalid bundle specification: product must be a non-empty kebab-case identifier"},
        {[](BundleFormat& g) { g.product = "-velmora"; }, "invalid bundle specification: product must be a non-empty kebab-case identifier"},
        {[](BundleFormat& g) { g.extension = "vm_ora"; }, "invalid bundle specification: extension must contain only ASCII letters, digits, or hyphens"},
        {[](BundleFormat& g) { g.min_schema_version = 2; }, "invalid bundle specification: schema range must be non-zero and ordered"},
        {[](BundleFormat& g) { g.max_entries = 1; }, "invalid bundle specification: all limits must be non-zero and max_entries must include two reserved entries"},
        {[](BundleFormat& g) { g.max_compression_ratio = 0; }, "invalid bundle specification: all limits must be non-zero and max_entries must include two reserved entries"},
    };
    for (const auto& c : cases) {
        // Every row changes a fresh copy, so no row sees the damage done by an earlier one.
        BundleFormat g = f;
        c.change(g);
        EXPECT_EQ(error_text(g.validate()), c.message);
    }
    BundleFormat dotted = f;
    dotted.extension = ".vmora";
    // A leading dot is accepted and dropped from the returned extension, whereas the underscore in
    // the table above is refused.
    EXPECT_EQ(dotted.validate_extension().value(), "vmora");
}

TEST(BundleFormat, GeneralDefaults) {
    const BundleFormat g = BundleFormat::create("demo", "dm", 3);
    // With only one schema version given, the oldest accepted version is that same one.
    EXPECT_EQ(g.min_schema_version, 3u);
    EXPECT_EQ(g.max_entries, 64u);
    // The general defaults are 1 GiB for an entry and 4 GiB for the whole bundle.
    EXPECT_EQ(g.max_entry_bytes, 1ull << 30);
    EXPECT_EQ(g.max_total_bytes, 1ull << 32);
}

class BundleTarget : public velmora::testing::TempDirTest {};

TEST_F(BundleTarget, ResolveTargetKeepsOrReplacesTheExtension) {
    const BundleFormat f = BundleFormat::project_bundle();
    const auto dir = temp.path();
    // The extension is compared without regard to case, and the path keeps the spelling it came
    // with.
    EXPECT_EQ(f.resolve_target(dir / "take.VMORA").value(), dir / "take.VMORA");
    // A different extension is replaced, not added to, and a name without one gets it appended.
    EXPECT_EQ(f.resolve_target(dir / "take.wav").value(), dir / "take.vmora");
    EXPECT_EQ(f.resolve_target(dir / "song").value(), dir / "song.vmora");
    // The standard library treats a name that only starts with a dot as having no extension, so
    // the real one is appended.
    EXPECT_EQ(f.resolve_target(dir / ".vmora").value(), dir / ".vmora.vmora");
    // The target file need not exist, but its directory must, and the error names the directory
    // instead of the file.
    const auto missing = f.resolve_target(dir / "nowhere" / "x.vmora");
    ASSERT_FALSE(missing);
    EXPECT_EQ(message(missing.error()),
              "I/O error while locating the bundle directory at " + (dir / "nowhere").string() +
                  ": bundle directory does not exist");
}

TEST(BundleIntegrity, EntryAndOriginalNames) {
    // The last name holds a two-byte UTF-8 letter, so names are not limited to ASCII.
    for (const char* safe : {"audio/original.wav", "a/b/c", "caf\xc3\xa9.wav"}) {
        EXPECT_TRUE(integrity::check_entry_path(safe, 255)) << safe;
    }
    // Covers absolute paths, empty, "." and ".." parts, backslash, colon, control characters in
    // ASCII and beyond (U+0085), and 256 bytes against a limit of 255. The literals are split
    // before "b" because it is a hex digit and would otherwise be read as part of the escape.
    for (const std::string& unsafe : std::vector<std::string>{"/abs", "dir/", "a//b", "a/./b", "../x", "a\\b", "c:x", "", "a\x01" "b",
                                     "a\xc2\x85" "b", std::string(256, 'a')}) {
        const auto r = integrity::check_entry_path(unsafe, 255);
        ASSERT_FALSE(r) << unsafe;
        EXPECT_EQ(message(r.error()), "unsafe ZIP entry path '" + unsafe + "'");
    }
    EXPECT_TRUE(integrity::check_original_name("original.wav", 255));
    // An original name is a single file name, so a slash is refused here although entry paths may
    // contain it.
    for (const char* unsafe : {".", "..", "a/b", "a:b", ""}) {
        EXPECT_EQ(error_text(integrity::check_original_name(unsafe, 255)),
                  std::string("unsafe original asset name '") + unsafe + "'");
    }
    // Reserved names match in any case, but only as the full path: the same file name under
    // "audio/" is allowed.
    EXPECT_TRUE(integrity::is_reserved_entry("MANIFEST.JSON"));
    EXPECT_TRUE(integrity::is_reserved_entry("Project.json"));
    EXPECT_FALSE(integrity::is_reserved_entry("audio/project.json"));
}

TEST(BundleIntegrity, SizesRatiosAndDigests) {
    // The maximum itself is allowed; one byte more is not.
    EXPECT_TRUE(integrity::check_entry_size("e", 10, 10));
    EXPECT_EQ(error_text(integrity::check_entry_size("e", 11, 10)), "entry 'e' has 11 bytes; maximum is 10");
    // Five packed bytes at 200:1 may grow to exactly 1000, so 1001 is the first size refused.
    EXPECT_TRUE(integrity::check_compression_ratio("e", 1000, 5, 200));
    EXPECT_EQ(error_text(integrity::check_compression_ratio("e", 1001, 5, 200)),
              "entry 'e' expands from 5 to 1001 bytes, above the 200:1 limit");
    // An empty entry packed to nothing passes, but any content from zero packed bytes has no
    // finite ratio and fails.
    EXPECT_TRUE(integrity::check_compression_ratio("e", 0, 0, 200));
    EXPECT_FALSE(integrity::check_compression_ratio("e", 1, 0, 200));
    // The true ratio is about 2:1, so this must pass even though the packed size times 200 does
    // not fit in 64 bits.
    EXPECT_TRUE(integrity::check_compression_ratio("e", UINT64_MAX, UINT64_MAX / 2, 200));  // product overflows

    const std::string lower = integrity::sha256_hex(std::string_view("abc"));
    // The well-known SHA-256 test value for "abc".
    EXPECT_EQ(lower, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::string upper = lower;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string_view abc = "abc";
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size());
    // Digests are accepted in upper case as well.
    EXPECT_TRUE(integrity::verify_entry_digest("e", bytes, upper));
    // A digest of 63 characters, or one with a non-hex letter, is malformed; a well-formed digest
    // of other content gets a different message below.
    EXPECT_EQ(error_text(integrity::verify_entry_digest("e", bytes, lower.substr(1))), "entry 'e' has an invalid SHA-256 digest");
    EXPECT_EQ(error_text(integrity::verify_entry_digest("e", bytes, "g" + lower.substr(1))), "entry 'e' has an invalid SHA-256 digest");
    EXPECT_EQ(error_text(integrity::verify_entry_digest("e", bytes, std::string(64, '0'))), "entry 'e' failed SHA-256 verification");

    // Hashing in pieces must give the same digest as hashing all at once, wherever the cut falls.
    base::Sha256 pieces;
    pieces.update(bytes.subspan(0, 1));
    pieces.update(bytes.subspan(1));
    EXPECT_EQ(integrity::finish_hex(pieces), lower);
}

// The version fields keep their defaults, which must therefore be supported ones for the unchanged
// manifest to pass. The digests only need the right form, as no content is compared with them.
BundleManifest valid_manifest() {
    BundleManifest m;
    m.product = "velmora";
    m.document = {"project.json", 10, std::string(64, 'a')};
    m.assets = {{"audio/backing.wav", "backing.wav", "audio/wav", 44, std::string(64, 'b')}};
    return m;
}

// Row order follows the order of the checks. The first two rows each hold two faults and expect
// the earlier one: bundle version before product, product before schema version. The row with four
// assets adds bad paths too, yet expects the count error, since 4 assets and 2 reserved entries
// make 6 against a maximum of 5.
TEST(BundleFormat, ManifestChecksInOrder) {
    const BundleFormat f = BundleFormat::project_bundle();
    EXPECT_TRUE(f.validate_manifest(valid_manifest()));
    const struct {
        void (*change)(BundleManifest&);
        const char* message;
    } cases[] = {
        {[](BundleManifest& m) { m.bundle_version = 2; m.product = "x"; }, "bundle format version 2 is unsupported; expected 1"},
        {[](BundleManifest& m) { m.product = "other"; m.document_schema_version = 9; }, "project belongs to 'other', expected 'velmora'"},
        {[](BundleManifest& m) { m.document_schema_version = 2; }, "project schema version 2 is unsupported; expected 1 through 1"},
        {[](BundleManifest& m) { m.document.entry = "doc.json"; }, "bundle is missing entry 'project.json'"},
        {[](BundleManifest& m) { m.document.size_bytes = 64ull * 1024 * 1024 + 1; }, "entry 'project.json' has 67108865 bytes; maximum is 67108864"},
        {[](BundleManifest& m) { m.document.sha256 = "00"; }, "entry 'project.json' has an invalid SHA-256 digest"},
        {[](BundleManifest& m) { m.assets.resize(4, {"/bad", "", "", 0, ""}); }, "bundle has 6 entries; maximum is 5"},
        {[](BundleManifest& m) { m.assets[0].entry = "a//b"; }, "unsafe ZIP entry path 'a//b'"},
        {[](BundleManifest& m) { m.assets[0].entry = "MANIFEST.JSON"; }, "ZIP entry 'MANIFEST.JSON' is reserved by the project bundle format"},
        {[](BundleManifest& m) {
             m.assets[0].entry = "audio/A.wav";
             // Copied after the rename, so both assets differ only in the case of one letter; that
             // still counts as a duplicate, and the second one is reported.
             m.assets.push_back(m.assets[0]);
             m.assets[1].entry = "audio/a.wav";
         },
         "duplicate ZIP entry 'audio/a.wav'"},
        {[](BundleManifest& m) { m.assets[0].original_name = ".."; }, "unsafe original asset name '..'"},
        {[](BundleManifest& m) { m.assets[0].media_type = ""; }, "asset 'audio/backing.wav' has invalid media type ''"},
        {[](BundleManifest& m) { m.assets[0].size_bytes = 768ull * 1024 * 1024 + 1; },
         "entry 'audio/backing.wav' has 805306369 bytes; maximum is 805306368"},
        {[](BundleManifest& m) { m.assets[0].sha256 = std::string(64, 'G'); }, "entry 'audio/backing.wav' has an invalid SHA-256 digest"},
    };
    for (const auto& c : cases) {
        BundleManifest m = valid_manifest();
        c.change(m);
        EXPECT_EQ(error_text(f.validate_manifest(m)), c.message);
    }
    // A single asset declared for writing meets the same reserved-name rule as one listed in a
    // manifest.
    EXPECT_EQ(error_text(f.validate_declared_asset("project.json", "x", "audio/wav")),
              "ZIP entry 'project.json' is reserved by the project bundle format");
}

TEST(BundleFormat, DocumentHeader) {
    const BundleFormat f = BundleFormat::project_bundle();
    // The two header fields may come in any order and after other members, whose nested values are
    // skipped.
    const auto header = f.check_document_header(R"({"project": {"x": [1, 2]}, "schemaVersion": 1, "product": "velmora"})", false);
    ASSERT_TRUE(header) << message(header.error());
    EXPECT_EQ(header->product, "velmora");
    EXPECT_EQ(header->schema_version, 1u);

    // The product is judged before the version, so a foreign document is named as such even if its
    // version is not a number. 1.0 is not taken as an integer. The last two rows show that the
    // rest of the text must still be well-formed JSON after both fields are found; columns count
    // from 1, so the stray "x" is at 44.
    const struct {
        const char* text;
        bool writing;
        const char* message;
    } cases[] = {
        {"[1]", false, "invalid project document: top-level JSON value must be an object"},
        {R"({"product": 5, "schemaVersion": 1})", false, "invalid project document: missing string field 'product'"},
        {R"({"product": "other", "schemaVersion": "x"})", false, "project belongs to 'other', expected 'velmora'"},
        {R"({"product": "velmora", "schemaVersion": 1.0})", false, "invalid project document: missing unsigned integer field 'schemaVersion'"},
        {R"({"product": "velmora", "schemaVersion": 2})", false, "project schema version 2 is unsupported; expected 1 through 1"},
        {R"({"product": "velmora", "schemaVersion": 2})", true, "project schema version 2 is unsupported; expected 1 through 1"},
        {R"({"product": "velmora", "schemaVersion": 1} x)", false, "JSON error while reading the project document header: trailing characters at line 1 column 44"},
        {R"({"product": "velmora", "schemaVersion": 1, "p": [)", false, "JSON error while reading the project document header: EOF while parsing a list at line 1 column 49"},
    };
    for (const auto& c : cases) {
        const auto r = f.check_document_header(c.text, c.writing);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(message(r.error()), c.message) << c.text;
    }
}

}  // namespace
}  // namespace velmora::project
