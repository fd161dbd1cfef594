/*
 * Checks the template syntax of catalog texts at two levels: the finished string from format_text
 * and the segments from parse_template. Names in braces are replaced by matching arguments,
 * doubled braces stand for one brace, and anything malformed or unknown stays as written. The
 * segment cases also fix where literals are split.
 */
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/kit/i18n/catalog.hpp"

namespace velmora::kit::i18n {
namespace {

using Kind = TemplateSegment::Kind;

TemplateSegment lit(std::string_view text) { return {Kind::Literal, text, {}}; }
// The raw text keeps its braces, so a placeholder without an argument can be shown unchanged.
TemplateSegment ph(std::string_view raw, std::string_view name) { return {Kind::Placeholder, raw, name}; }

struct FormatCase {
    std::string_view text;
    std::string_view expected;
};

TEST(FormatText, FillsNamedPlaceholdersAndKeepsEverythingElse) {
    const PlaceholderArg args[] = {
        {"count", "3"}, {"start", "1"}, {"total", "40"}, {"_x1", "X"}, {"count", "ignored"},
    };
    // Braces are read from left to right. "{{{count}}}" is an escaped brace, a placeholder and
    // another escaped brace, giving "{3}". In "}}}" the first two make one brace and the last
    // stands alone. In "{a{count}" the first brace never closes, so "{a" stays and the inner
    // placeholder is filled.
    const FormatCase cases[] = {
        {"{{count}} = {count}", "{count} = 3"},
        {"{start}–{end} of {total}", "1–{end} of 40"},
        {"{start}{total}", "140"},
        {"{_x1}{count}{_x1}", "X3X"},
        {"", ""},
        {"no braces", "no braces"},
        {"ends in {c", "ends in {c"},
        {"ends in {", "ends in {"},
        {"{1count}", "{1count}"},
        {"{}", "{}"},
        {"{co-unt}", "{co-unt}"},
        {"{ count }", "{ count }"},
        {"lone } brace", "lone } brace"},
        {"}}}", "}}"},
        {"{{{count}}}", "{3}"},
        {"{a{count}", "{a3"},
        {"{Count}", "{Count}"},
        {"Zählung: {count} · fertig", "Zählung: 3 · fertig"},
    };
    for (const FormatCase& c : cases) {
        EXPECT_EQ(format_text(c.text, args), c.expected) << "template: \"" << c.text << "\"";
    }
}

TEST(FormatText, FirstArgumentWithTheNameWins) {
    const PlaceholderArg args[] = {{"n", "first"}, {"n", "second"}};
    EXPECT_EQ(format_text("{n}", args), "first");
    EXPECT_EQ(format_text("{n}", {}), "{n}");
}

TEST(ParseTemplate, SplitsIntoLiteralsAndPlaceholders) {
    struct Case {
        std::string_view text;
        std::vector<TemplateSegment> expected;
    };
    // Neighbouring literals are not joined: "{{count}}" yields three, for the brace, the word and
    // the brace. A failed placeholder ends where the next brace opens, so "a{b{c}" splits into
    // "a", "{b" and the placeholder "c".
    const Case cases[] = {
        {"{{count}} = {count}", {lit("{"), lit("count"), lit("}"), lit(" = "), ph("{count}", "count")}},
        {"Row {number}", {lit("Row "), ph("{number}", "number")}},
        {"{a}{b}", {ph("{a}", "a"), ph("{b}", "b")}},
        {"{9x} x", {lit("{9x}"), lit(" x")}},
        {"a{b{c}", {lit("a"), lit("{b"), ph("{c}", "c")}},
        {"x{", {lit("x"), lit("{")}},
        {"x{y", {lit("x"), lit("{y")}},
        {"a}b", {lit("a"), lit("}"), lit("b")}},
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_template(c.text), c.expected) << "template: \"" << c.text << "\"";
    }
}

}  // namespace
}  // namespace velmora::kit::i18n
