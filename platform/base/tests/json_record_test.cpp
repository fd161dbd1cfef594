/*
 * Reads JSON text against two small shapes, one nested in the other, and compares the outcome as a
 * line of text. read_text calls read_record and turns either the error or the values into that
 * line, with field_text writing each value and calling itself for a nested record. One table can
 * therefore hold good and bad inputs side by side.
 */
#include "velmora/base/json_record.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::base::json {
namespace {

constexpr FieldShape inner_fields[] = {
    {"n", FieldKind::Count, true},
    {"s", FieldKind::Text, true},
};
constexpr RecordShape inner_shape{inner_fields, 2};

// The order here is the order of the values in an array record and in the result. The flag says
// whether an object must have the member: without "name" it is an error, without "note" the value
// stays unset.
constexpr FieldShape outer_fields[] = {
    {"name", FieldKind::Text, true},
    {"on", FieldKind::Boolean, true},
    {"note", FieldKind::NullableText, false},
    {"inner", FieldKind::NullableRecord, false, &inner_shape},
};
// The 2 is the fewest values an array record may have: ["f",true] is accepted and leaves the last
// two fields unset, while ["a"] is too short.
constexpr RecordShape outer_shape{outer_fields, 2};

// The record read back as one line of text, so that a table can say what each input gives.
std::string field_text(const FieldValue& v) {
    // An absent member and one given as null are different results, so they print differently: "-"
    // and "null".
    if (std::holds_alternative<std::monostate>(v)) return "-";
    if (std::holds_alternative<Null>(v)) return "null";
    if (const auto* s = std::get_if<std::string>(&v)) return '"' + *s + '"';
    if (const auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
    if (const auto* n = std::get_if<std::uint64_t>(&v)) return std::to_string(*n);
    // The record is the one alternative left; std::get would throw on another kind instead of
    // printing something wrong.
    const RecordValue& r = *std::get<std::unique_ptr<RecordValue>>(v);
    std::string out = "(";
    for (std::size_t i = 0; i < r.values.size(); ++i) out += (i ? " " : "") + field_text(r.values[i]);
    return out + ")";
}

std::string read_text(std::string_view text) {
    auto read = read_record(text, outer_shape);
    if (!read) return "error: " + read.error();
    std::string out;
    for (std::size_t i = 0; i < read->values.size(); ++i) out += (i ? " " : "") + field_text(read->values[i]);
    return out;
}

TEST(JsonRecord, ReadsObjectsAndArraysByTheirShape) {
    struct Case {
        std::string_view text;
        std::string_view want;
    };
    // Results follow the shape, not the text: "on" before "name" still prints the name first.
    // 18446744073709551615 is the largest 64-bit count. "Name" differs in case and "more" is
    // undeclared, so both are skipped, and the "name" inside "more" is no repeat.
    const Case cases[] = {
        {R"({"name":"a","on":true})", R"("a" true - -)"},
        {R"({"on":false,"name":"b","note":null,"inner":null})", R"("b" false null null)"},
        {R"({"name":"c","on":true,"inner":{"s":"x","n":18446744073709551615}})",
         R"("c" true - (18446744073709551615 "x"))"},
        {R"({"name":"d","on":true,"inner":[3,"y"]})", R"("d" true - (3 "y"))"},
        {R"({"Name":1,"name":"e","more":{"a":[1,{"b":null}],"name":2},"on":true})", R"("e" true - -)"},
        {R"(["f",true])", R"("f" true - -)"},
        {R"(["g",false,"h",null])", R"("g" false "h" null)"},
        {" \n\t{\"name\":\"\\u00e9\",\"on\":true} \n", "\"\xC3\xA9\" true - -"},
        // Shape errors name the member.
        {R"({"on":true})", R"(error: missing member "name")"},
        {R"({"name":"a","on":true,"name":"b"})", R"(error: repeated member "name")"},
        {R"({"name":1,"on":true})", R"(error: member "name" must be a string)"},
        {R"({"name":"a","on":"yes"})", R"(error: member "on" must be true or false)"},
        {R"({"name":"a","on":true,"note":false})", R"(error: member "note" must be a string or null)"},
        {R"({"name":"a","on":true,"inner":7})", R"(error: member "inner" must be an object, an array or null)"},
        {R"({"name":"a","on":true,"inner":{"n":-1,"s":""}})", R"(error: member "n" must be a non-negative integer)"},
        {R"({"name":"a","on":true,"inner":{"n":1.5,"s":""}})", R"(error: member "n" must be a non-negative integer)"},
        {R"({"name":"a","on":true,"inner":{"n":1e3,"s":""}})", R"(error: member "n" must be a non-negative integer)"},
        {R"({"name":"a","on":true,"inner":[1]})", "error: too few values in an array record"},
        {R"(["a"])", "error: too few values in an array record"},
        {R"(["a",true,null,null,5])", "error: too many values in an array record"},
        {R"("name")", "error: the document must be an object or an array"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_text(c.text), c.want) << c.text;
}

TEST(JsonRecord, SyntaxErrorsAreTheParsersTextWithTheirPlace) {
    // What stands after the record, a cut record and a number too large for 64 bits all fail
    // with the parser's own description, which says where.
    for (const std::string_view text : {std::string_view(R"({"name":"a","on":true} x)"),
                                        std::string_view(R"({"name":"a","on":tr)"), std::string_view(""),
                                        std::string_view("{\"name\":\"\xFF\",\"on\":true}")}) {
        const std::string got = read_text(text);
        // Searching backwards from position 0 can match just at the start, so a result of 0 means
        // the text begins with this prefix. The column is left out because it differs by input.
        EXPECT_EQ(got.rfind("error: [json.exception.parse_error.101] parse error at line 1, column ", 0), 0u)
            << text << ": " << got;
    }
    // This is 2 to the power 64, one more than fits; the error names the member and gives no
    // place.
    EXPECT_EQ(read_text(R"({"name":"a","on":true,"inner":{"n":18446744073709551616,"s":""}})"),
              R"(error: member "n" must be a non-negative integer)");
}

}  // namespace
}  // namespace velmora::base::json
