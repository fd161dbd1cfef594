
/*
 * Damages project bundles in one chosen way and checks that the reader refuses them with an exact
 * message. A parameterised test builds a manifest, makes raw ZIP entries from it, lets the row
 * alter either stage, then writes the archive and reads it back. A damaged bundle can break
 * several checks at once, so the expected text also fixes which check comes first. Further tests
 * cover files that cannot be opened as archives, and asset reads made after the file on disk has
 * changed.
 */
#include <gtest/gtest.h>

#include "bundle_fixtures.hpp"
#include "raw_zip.hpp"
#include "velmora/project/bundle_integrity.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::project {
namespace {

using namespace velmora::project::testing;

// A valid bundle as raw entries, with its manifest built from them; each row of the table
// changes one thing.
struct Fixture {
    // Feeds both the manifest's size and digest and the entry's data, so the two agree until a row
    // changes one of them.
    std::string document = ten_note_document().serialize();
    std::vector<std::pair<std::string, std::string>> assets{{"audio/backing.wav", "backing"}, {"audio/original.wav", "original"}};
    BundleManifest manifest;
    std::vector<RawEntry> entries;

    // Starts from an empty manifest, so a row that replaces the document can call it again without
    // doubling the asset list.
    void build_manifest() {
        manifest = {};
        manifest.product = "velmora";
        manifest.document = {"project.json", document.size(), integrity::sha256_hex(document)};
        for (const auto& [entry, data] : assets) {
            // Dropping the first 6 characters removes "audio/", so audio/backing.wav gives
            // backing.wav.
            manifest.assets.push_back({entry, entry.substr(6), "audio/wav", data.size(), integrity::sha256_hex(data)});
        }
    }
    // Must run after build_manifest, since it serializes the manifest as it stands. Method 8 is
    // deflate, used for the two JSON entries; the assets keep RawEntry's default method, because
    // the reader wants them stored.
    void build_entries() {
        entries = {{"manifest.json", manifest.to_pretty_json(), 8}, {"project.json", document, 8}};
        for (const auto& [entry, data] : assets) entries.push_back({entry, data});
    }
    // Gives a reference into the vector, so a row can edit an entry in place. Adding entries may
    // invalidate it.
    RawEntry& entry(std::string_view name) {
        for (RawEntry& e : entries) {
            if (e.name == name) return e;
        }
        // An unknown name fails the test, but the function must still return a reference. The
        // first entry serves, which needs build_entries to have run.
        ADD_FAILURE() << "no entry " << name;
        return entries.front();
    }
};

struct Row {
    const char* name;
    void (*change_manifest)(Fixture&);  // before the entries are made from it
    // Runs on the finished entries, so the manifest keeps describing the bundle as it was before
    // the change. Either pointer may be null, which skips that stage.
    void (*change_entries)(Fixture&);
    std::string message;
};

class BundleReaderRejects : public velmora::testing::TempDirTest, public ::testing::WithParamInterface<Row> {};

TEST_P(BundleReaderRejects, AtTheFirstFailingCheck) {
    Fixture f;
    f.build_manifest();
    if (GetParam().change_manifest) GetParam().change_manifest(f);
    f.build_entries();
    if (GetParam().change_entries) GetParam().change_entries(f);
    const auto path = temp.file("bad.vmora");
    write_file(path, raw_zip(f.entries));
    const auto r = bundle::read_bundle(BundleFormat::project_bundle(), path);
    ASSERT_FALSE(r) << "read a bad bundle";
    // "*" in the expected text stands for a number that depends on the fixture's bytes.
    const std::string expected = GetParam().message;
    const std::string got = message(r.error());
    const std::size_t star = expected.find('*');
    if (star == std::string::npos) {
        EXPECT_EQ(got, expected);
    } else {
        const std::string tail = expected.substr(star + 1);
        // The size test makes "*" cover at least one character: expected has size - 1 characters
        // without it, so got must be longer. It also keeps the head and tail from overlapping in a
        // short message.
        EXPECT_TRUE(got.starts_with(expected.substr(0, star)) && got.ends_with(tail) &&
                    got.size() > expected.size() - 1)
            << got;
    }
}

// Kept at namespace scope so that the ratio row's lambda needs no capture; a capturing lambda
// would not convert to the function pointers in Row. A million equal bytes deflate to far less
// than the 5000 bytes that a 200:1 limit requires.
const std::string big(1'000'000, ' ');

// The base fixture has 4 entries against a maximum of 5. The control row adds one unreferenced
// entry and gets as far as that complaint, which shows that the raw archive passes the checks
// before it. The mode rows use the Unix file types for a symbolic link and a directory, and the
// case row shows that names differing just in letter case count as duplicates.
INSTANTIATE_TEST_SUITE_P(
    DetectionOrder, BundleReaderRejects,
    ::testing::Values(
        Row{"valid_control", nullptr, [](Fixture& f) { f.entries.push_back({"extra.txt", "x"}); },
            "bundle contains unreferenced entry 'extra.txt'"},
        Row{"too_many_entries", nullptr,
            [](Fixture& f) {
                // Two more make 6; a single extra would still fit the limit of 5.
                for (int i = 0; i < 2; ++i) f.entries.push_back({"audio/x" + std::to_string(i), "x"});
            },
            "bundle has 6 entries; maximum is 5"},
        Row{"unsafe_path", nullptr, [](Fixture& f) { f.entries.push_back({"../evil", "x"}); }, "unsafe ZIP entry path '../evil'"},
        Row{"symlink_mode", nullptr, [](Fixture& f) { f.entry("audio/original.wav").unix_mode = 0120777; },
            "ZIP entry 'audio/original.wav' is not a regular file"},
        Row{"folder_mode", nullptr, [](Fixture& f) { f.entries.push_back({"audio", "", 0, 040755}); },
            "ZIP entry 'audio' is not a regular file"},
        Row{"duplicate", nullptr, [](Fixture& f) { f.entries.push_back(f.entry("project.json")); },
            "duplicate ZIP entry 'project.json'"},
        Row{"duplicate_case", nullptr, [](Fixture& f) { f.entries.push_back({"AUDIO/original.wav", "x"}); },
            "duplicate ZIP entry 'AUDIO/original.wav'"},
        Row{"manifest_too_large", nullptr, [](Fixture& f) { f.entry("manifest.json").claimed_size = 2 * 1024 * 1024 + 1; },
            "entry 'manifest.json' has 2097153 bytes; maximum is 2097152"},
        Row{"compressed_beyond_file", nullptr,
            [](Fixture& f) { f.entry("audio/original.wav").claimed_compressed_size = 1u << 30; },
            "entry 'audio/original.wav' has * bytes; expected 1073741824"},
        Row{"expands_too_far", nullptr,
            [](Fixture& f) {
                // With the third asset below, the claims add up to 3 * 805306368 = 2415919104,
                // exactly the maximum, so the manifest and document bytes push the total over. The
                // entry count is 5, which is still accepted.
                for (const char* n : {"audio/backing.wav", "audio/original.wav"}) f.entry(n).claimed_size = 768u << 20;
                f.entries.push_back({"audio/third.wav", "x", 0, 0100600, 768u << 20});
            },
            "bundle expands to * bytes; maximum is 2415919104"},
        Row{"deflated_asset", nullptr, [](Fixture& f) { f.entry("audio/original.wav").method = 8; },
            "asset entry 'audio/original.wav' must be stored without ZIP compression"},
        Row{"ratio", [](Fixture& f) { f.document = ten_note_document().serialize(); }, [](Fixture& f) {
                // The manifest still records the old document's size and digest, so the expected
                // message shows that the ratio is checked before either.
                f.entry("project.json").data = big;
            },
            "entry 'project.json' expands from * to 1000000 bytes, above the 200:1 limit"},
        Row{"bzip2_method", nullptr, [](Fixture& f) { f.entry("audio/original.wav").method = 12; },
            "entry 'audio/original.wav' uses unsupported ZIP compression"},
        Row{"manifest_json", nullptr, [](Fixture& f) { f.entry("manifest.json").data = "{\"bundleVersion\": 1,"; },
            "JSON error while deserializing the bundle manifest: EOF while parsing a value at line 1 column 20"},
        Row{"bundle_version", [](Fixture& f) { f.manifest.bundle_version = 2; }, nullptr,
            "bundle format version 2 is unsupported; expected 1"},
        Row{"product", [](Fixture& f) { f.manifest.product = "corvel"; }, nullptr, "project belongs to 'corvel', expected 'velmora'"},
        Row{"manifest_schema", [](Fixture& f) { f.manifest.document_schema_version = 2; }, nullptr,
            "project schema version 2 is unsupported; expected 1 through 1"},
        Row{"document_entry", [](Fixture& f) { f.manifest.document.entry = "doc.json"; }, nullptr,
            "bundle is missing entry 'project.json'"},
        Row{"digest_form", [](Fixture& f) { f.manifest.assets[0].sha256 = "abc"; }, nullptr,
            "entry 'audio/backing.wav' has an invalid SHA-256 digest"},
        Row{"asset_missing", nullptr, [](Fixture& f) { f.entries.pop_back(); }, "bundle is missing entry 'audio/original.wav'"},
        Row{"asset_size", [](Fixture& f) { f.manifest.assets[1].size_bytes = 9; }, nullptr,
            "entry 'audio/original.wav' has 8 bytes; expected 9"},
        Row{"document_size", [](Fixture& f) { f.manifest.document.size_bytes += 1; }, nullptr,
            "entry 'project.json' has " + std::to_string(ten_note_document().serialize().size()) + " bytes; expected " +
                std::to_string(ten_note_document().serialize().size() + 1)},
        Row{"document_digest", nullptr,
            [](Fixture& f) { f.entry("project.json").data[10] ^= 1; },
            "entry 'project.json' failed SHA-256 verification"},
        Row{"document_product", [](Fixture& f) {
                f.document = R"({"product": "corvel", "schemaVersion": 1})";
                // Makes size and digest match the new text, so the read gets as far as the product
                // inside the document. The manifest's own product stays velmora, unlike in the
                // product row.
                f.build_manifest();
            },
            nullptr, "project belongs to 'corvel', expected 'velmora'"},
        Row{"document_typed", [](Fixture& f) {
                // Product and schema version are acceptable here, which leaves the missing field
                // as the failure. The text is 42 characters long, so the error is placed at the
                // closing brace.
                f.document = R"({"product": "velmora", "schemaVersion": 1})";
                f.build_manifest();
            },
            nullptr, "JSON error while deserializing the project document: missing field `project` at line 1 column 42"}),
    [](const auto& p) { return std::string(p.param.name); });

class BundleReader : public velmora::testing::TempDirTest {};

TEST_F(BundleReader, FileLevelFailures) {
    const BundleFormat format = BundleFormat::project_bundle();
    const auto missing = bundle::read_bundle(format, temp.file("none.vmora"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(message(missing.error()),
              "I/O error while opening the project bundle at " + temp.file("none.vmora").string() + ": No such file or directory");
    write_file(temp.file("text.vmora"), "not a zip");
    const auto text = bundle::read_bundle(format, temp.file("text.vmora"));
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().code, BundleErrorCode::Zip);
    EXPECT_EQ(text.error().stage, "opening the project bundle");
}

TEST_F(BundleReader, AssetReadsCheckTheFileAgain) {
    const BundleFormat format = BundleFormat::project_bundle();
    const auto path = temp.file("a.vmora");
    ASSERT_TRUE(bundle::write_bundle(format, path, ten_note_document(), {asset("original.wav", bytes_of("the original"))}));
    // The loaded bundle keeps the manifest from this moment; the asset reads below go back to the
    // file and are judged against that manifest.
    const auto loaded = bundle::read_bundle(format, path);
    ASSERT_TRUE(loaded) << message(loaded.error());
    EXPECT_EQ(message(bundle::read_asset(*loaded, "audio/other.wav").error()), "bundle has no declared asset 'audio/other.wav'");

    // One asset byte changed on disk after the bundle was opened: the archive's own check
    // stops the read.
    const std::string original = read_file(path);
    std::string bytes = original;
    // Assets are stored without compression, so their bytes can be found as plain text in the
    // archive.
    const std::size_t at = bytes.find("the original");
    ASSERT_NE(at, std::string::npos);
    // Swapping one letter keeps the length, so the archive's offsets and sizes stay right and just
    // the content disagrees with its checksum.
    bytes[at] = 'T';
    write_file(path, bytes);
    const auto corrupted = bundle::read_asset(*loaded, "audio/original.wav");
    ASSERT_FALSE(corrupted);
    EXPECT_EQ(corrupted.error().stage, "reading a project bundle entry");

    // A consistent archive swapped in with the same sizes: only the manifest's digest catches it.
    ASSERT_TRUE(bundle::write_bundle(format, path, ten_note_document(), {asset("original.wav", bytes_of("The original"))}));
    const auto swapped = bundle::read_asset(*loaded, "audio/original.wav");
    ASSERT_FALSE(swapped);
    EXPECT_EQ(message(swapped.error()), "entry 'audio/original.wav' failed SHA-256 verification");
}

}  // namespace
}  // namespace velmora::project
