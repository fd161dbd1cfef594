/*
 * Feeds malformed JSON to the document header check and compares the whole error text, position
 * included. The table rows run through one parameterised test that puts the fixed prefix in front
 * of the row's message, while the plain tests cover nesting depth and string escapes. Escapes go
 * through BundleManifest::from_json because it hands back a decoded string to compare. Lines count
 * from 1 and a column counts the bytes read on that line, so an empty text fails at column 0.
 */
#include <string>

#include <gtest/gtest.h>

#include "velmora/project/bundle_format.hpp"
#include "velmora/project/bundle_manifest.hpp"

// Syntax faults are found the same way by every project file reader; the header check, which
// reads the whole text, stands in for them here.
namespace velmora::project {
namespace {

struct Case {
    const char* name;
    std::string text;
    std::string message;
};

class JsonSyntax : public ::testing::TestWithParam<Case> {};

TEST_P(JsonSyntax, ReportsTheFaultAndWhereItStopped) {
    const auto read = BundleFormat::project_bundle().check_document_header(GetParam().text, false);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(message(read.error()), "JSON error while reading the project document header: " + GetParam().message);
}

// The object itself is level 1, so the text is levels + 1 deep. Its opening takes 6 bytes, which
// puts bracket n at column 6 + n.
std::string nested(std::size_t levels) {
    return "{\"x\": " + std::string(levels, '[') + std::string(levels, ']') + "}";
}

// Columns point at the byte that stopped the reader: in `{"x": 01}` the 0 is byte 7 and the
// refused 1 is byte 8. nested(127) is 128 levels deep and fails at its last opening bracket, 6 +
// 127 = 133. Row names become test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonSyntax,
    ::testing::Values(
        Case{"empty", "", "EOF while parsing a value at line 1 column 0"},
        Case{"only_space", " \n ", "EOF while parsing a value at line 2 column 1"},
        Case{"eof_object", "{\"product\": \"v\"", "EOF while parsing an object at line 1 column 15"},
        Case{"eof_list", "{\"x\": [", "EOF while parsing a list at line 1 column 7"},
        Case{"eof_string", "{\"product\": \"v", "EOF while parsing a string at line 1 column 14"},
        Case{"eof_value", "{\"x\":", "EOF while parsing a value at line 1 column 5"},
        Case{"missing_colon", "{\"product\" \"v\"}", "expected `:` at line 1 column 12"},
        Case{"missing_comma_object", "{\"product\": \"v\" \"x\"}", "expected `,` or `}` at line 1 column 17"},
        Case{"missing_comma_list", "{\"x\": [{} {}]}", "expected `,` or `]` at line 1 column 11"},
        Case{"bad_ident", "{\"x\": nul}", "expected ident at line 1 column 10"},
        Case{"stray_byte", "{\"x\": @}", "expected value at line 1 column 7"},
        Case{"bad_escape", "{\"x\": \"\\q\"}", "invalid escape at line 1 column 9"},
        Case{"bad_hex_escape", "{\"x\": \"\\u12G4\"}", "invalid escape at line 1 column 12"},
        Case{"bad_number", "{\"x\": -}", "invalid number at line 1 column 8"},
        Case{"bad_fraction", "{\"x\": 1.e5}", "invalid number at line 1 column 9"},
        Case{"leading_zero", "{\"x\": 01}", "invalid number at line 1 column 8"},
        Case{"huge_number", "{\"x\": 1e400}", "number out of range at line 1 column 11"},
        Case{"bad_utf8", "{\"x\": \"\xff\"}", "invalid unicode code point at line 1 column 8"},
        Case{"control", "{\"x\": \"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
        Case{"key_not_string", "{1: 2}", "key must be a string at line 1 column 2"},
        Case{"lone_trailing_surrogate", "{\"x\": \"\\udc00\"}", "lone leading surrogate in hex escape at line 1 column 13"},
        Case{"lone_leading_surrogate", "{\"x\": \"\\ud800\\u0041\"}", "lone leading surrogate in hex escape at line 1 column 19"},
        Case{"unpaired_surrogate", "{\"x\": \"\\ud800x\"}", "unexpected end of hex escape at line 1 column 14"},
        Case{"trailing_comma_object", "{\"x\": 1,}", "trailing comma at line 1 column 9"},
        Case{"trailing_comma_list", "{\"x\": [1,]}", "trailing comma at line 1 column 10"},
        Case{"second_value", "{\"x\": 1} {}", "trailing characters at line 1 column 10"},
        Case{"depth_128", nested(127), "recursion limit exceeded at line 1 column 133"}),
    [](const auto& p) { return std::string(p.param.name); });

// A recursive reader would overflow the stack long before ten million levels.
TEST(JsonSyntax, DeepInputStopsAtTheLimit) {
    // No bracket is closed, yet the error is the depth limit and not an early end of text: reading
    // stops at bracket 127, the same column 133 as in the table.
    const auto read = BundleFormat::project_bundle().check_document_header("{\"x\": " + std::string(10'000'000, '['), false);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(message(read.error()),
              "JSON error while reading the project document header: recursion limit exceeded at line 1 column 133");
}

TEST(JsonSyntax, NestingOf127LevelsIsAccepted) {
    // The object plus 126 lists makes 127 levels, one less than the first refused depth.
    const auto read = BundleFormat::project_bundle().check_document_header(
        "{\"product\": \"velmora\", \"schemaVersion\": 1, \"x\": " + std::string(126, '[') + std::string(126, ']') + "}",
        false);
    // The streamed part runs only when the check fails, so error() is not touched on a successful
    // read.
    EXPECT_TRUE(read.has_value()) << message(read.error());
}

TEST(JsonSyntax, EscapesDecodeToUtf8) {
    // The raw string passes the backslashes on to the JSON reader untouched. The pair d83c, dfb9
    // must join into the single code point U+1F3B9, four bytes in UTF-8, and not become two
    // separate characters.
    const auto read = BundleManifest::from_json(
        R"({"bundleVersion": 1, "product": "\u00e9\ud83c\udfb9\n\"\\\/", "documentSchemaVersion": 1,
            "document": {"entry": "", "sizeBytes": 0, "sha256": ""}, "assets": []})");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->product, "\xc3\xa9\xf0\x9f\x8e\xb9\n\"\\/");
}

}  // namespace
}  // namespace velmora::project
