/*
 * Fixes the JSON form of the bundle manifest in both directions: the exact text written, the
 * variations accepted when reading, and the exact message and position for each kind of bad input.
 * Reading judges only structure and number ranges; whether versions, names and sizes are
 * acceptable is left to the format's own checks.
 */
#include <string>

#include <gtest/gtest.h>

#include "velmora/project/bundle_manifest.hpp"

namespace velmora::project {
namespace {

BundleManifest sample() {
    BundleManifest m;
    m.product = "velmora";
    m.document = {"project.json", 1234, std::string(64, 'a')};
    m.assets.push_back({"audio/backing.wav", "backing.wav", "audio/wav", 44, std::string(64, 'b')});
    // This size needs more than 32 bits, so the round trip would expose a narrower field.
    m.assets.push_back({"audio/original.wav", "original.wav", "audio/wav", 1ull << 40, std::string(64, 'c')});
    return m;
}

TEST(BundleManifestJson, WritesTheExactLayout) {
    BundleManifest m = sample();
    // Keeps only the first asset, the one spelled out in the expected text.
    m.assets.resize(1);
    const std::string expected = R"({
  "bundleVersion": 1,
  "product": "velmora",
  "documentSchemaVersion": 1,
  "document": {
    "entry": "project.json",
    "sizeBytes": 1234,
    "sha256": ")" + std::string(64, 'a') + R"("
  },
  "assets": [
    {
      "entry": "audio/backing.wav",
      "originalName": "backing.wav",
      "mediaType": "audio/wav",
      "sizeBytes": 44,
      "sha256": ")" + std::string(64, 'b') + R"("
    }
  ]
})";
    EXPECT_EQ(m.to_pretty_json(), expected);
    m.assets.clear();
    const std::string text = m.to_pretty_json();
    // An empty list stays on one line instead of opening an indented block.
    EXPECT_NE(text.find("\"assets\": []\n}"), std::string::npos) << text;
    EXPECT_EQ(BundleManifest::from_json(text).value(), m);
}

TEST(BundleManifestJson, RoundTripsAndAcceptsOtherOrdersAndArrayForm) {
    const BundleManifest m = sample();
    EXPECT_EQ(BundleManifest::from_json(m.to_pretty_json()).value(), m);

    const std::string digest(64, 'd');
    // Keys come in another order, and "document" is an array whose values are taken by position:
    // entry, size, digest. White space after the closing brace is accepted.
    const std::string reordered = R"({"assets": [{"sha256": ")" + digest +
                                  R"(", "sizeBytes": 5, "mediaType": "x", "originalName": "o", "entry": "e"}],
        "document": ["project.json", 7, ")" + digest + R"("], "documentSchemaVersion": 2, "product": "p",
        "bundleVersion": 2} )";
    const auto read = BundleManifest::from_json(reordered);
    ASSERT_TRUE(read) << read.error();
    // Version 2 is read without complaint although the format supports only 1, because parsing
    // does not judge it.
    EXPECT_EQ(read->bundle_version, 2u);
    EXPECT_EQ(read->document.size_bytes, 7u);
    ASSERT_EQ(read->assets.size(), 1u);
    EXPECT_EQ(read->assets[0].original_name, "o");
}

// One row of the table: `name` becomes the test's name, so it must be unique and hold only
// letters, digits and underscores.
struct Bad {
    const char* name;
    std::string text;
    std::string message;
};

class BundleManifestRejects : public ::testing::TestWithParam<Bad> {};

TEST_P(BundleManifestRejects, WithTheExactMessage) {
    const auto read = BundleManifest::from_json(GetParam().text);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), GetParam().message);
}

// The length of this text matters. In the "missing_assets" row 65 characters precede it and it
// adds 68, which puts the closing brace, where the missing field is noticed, at column 134.
const std::string doc = R"("document": {"entry": "project.json", "sizeBytes": 1, "sha256": "x"})";

// Positions depend on the kind of fault. An unknown or repeated key is reported at the colon after
// it, as in column 37 for the second "sha256", while a bad number, boolean or null is reported at
// its last character. Editing a row's text therefore means counting its column again.
INSTANTIATE_TEST_SUITE_P(
    Table, BundleManifestRejects,
    ::testing::Values(
        Bad{"extra_top", R"({"bundleVersion": 1, "extra": [1, {"a": null}]})",
            "unknown field `extra`, expected one of `bundleVersion`, `product`, `documentSchemaVersion`, `document`, "
            "`assets` at line 1 column 29"},
        Bad{"extra_document", R"({"document": {"entry": "p", "x": 1}})",
            "unknown field `x`, expected one of `entry`, `sizeBytes`, `sha256` at line 1 column 32"},
        Bad{"missing_assets", "{\"bundleVersion\": 1, \"product\": \"v\", \"documentSchemaVersion\": 1, " + doc + "}",
            "missing field `assets` at line 1 column 134"},
        Bad{"duplicate_sha", R"({"assets": [{"sha256": "a", "sha256": "b"}]})",
            "duplicate field `sha256` at line 1 column 37"},
        Bad{"negative_size", R"({"document": {"sizeBytes": -1}})",
            "invalid value: integer `-1`, expected u64 at line 1 column 29"},
        Bad{"fractional_size", R"({"document": {"sizeBytes": 1.5}})",
            "invalid type: floating point `1.5`, expected u64 at line 1 column 30"},
        Bad{"short_array", R"([1, "velmora"])", "invalid length 2, expected struct BundleManifest with 5 elements at line 1 column 14"},
        Bad{"long_array", R"({"document": ["project.json", 1, "x", 4]})", "trailing characters at line 1 column 39"},
        Bad{"wrong_record_type", R"({"document": 5})", "invalid type: integer `5`, expected struct DocumentManifest at line 1 column 14"},
        Bad{"assets_not_array", R"({"assets": {}})", "invalid type: map, expected a sequence at line 1 column 11"},
        Bad{"null_product", R"({"product": null})", "invalid type: null, expected a string at line 1 column 16"},
        Bad{"version_too_wide", R"({"bundleVersion": 4294967296})",
            "invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
        Bad{"multiline_position", "{\n  \"bundleVersion\": true\n}", "invalid type: boolean `true`, expected u32 at line 2 column 23"}),
    [](const auto& p) { return std::string(p.param.name); });

// The largest 64-bit value must be read without overflow, and empty strings are accepted as well;
// limits on them apply only when the manifest is validated.
TEST(BundleManifestJson, LargestSizeIsReadAndLeftToTheChecks) {
    const auto read = BundleManifest::from_json(R"({"bundleVersion": 2, "product": "", "documentSchemaVersion": 0,
        "document": {"entry": "", "sizeBytes": 18446744073709551615, "sha256": ""}, "assets": []})");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->document.size_bytes, UINT64_MAX);
    EXPECT_EQ(read->bundle_version, 2u);
}

}  // namespace
}  // namespace velmora::project
