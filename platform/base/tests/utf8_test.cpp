#include "velmora/base/utf8.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::base::utf8 {
namespace {

// What the first sequence of `bytes` decodes to: a scalar value and its length, or the length
// of the malformed prefix one replacement character stands for.
struct Case {
    const char* name;
    std::string_view bytes;
    std::optional<char32_t> scalar;  // none: malformed
    std::size_t length;
};
using namespace std::string_view_literals;
const Case cases[] = {
    {"ASCII", "A"sv, U'A', 1},
    {"NUL", "\0"sv, U'\0', 1},
    {"last ASCII", "\x7F"sv, 0x7F, 1},
    {"first two-byte", "\xC2\x80"sv, 0x80, 2},
    {"two-byte e acute", "\xC3\xA9x"sv, 0xE9, 2},
    {"last two-byte", "\xDF\xBF"sv, 0x7FF, 2},
    {"first three-byte", "\xE0\xA0\x80"sv, 0x800, 3},
    {"three-byte euro", "\xE2\x82\xAC"sv, 0x20AC, 3},
    {"before the surrogates", "\xED\x9F\xBF"sv, 0xD7FF, 3},
    {"after the surrogates", "\xEE\x80\x80"sv, 0xE000, 3},
    {"last three-byte", "\xEF\xBF\xBF"sv, 0xFFFF, 3},
    {"first four-byte", "\xF0\x90\x80\x80"sv, 0x10000, 4},
    {"four-byte G clef", "\xF0\x9D\x84\x9E"sv, 0x1D11E, 4},
    {"last scalar", "\xF4\x8F\xBF\xBF"sv, 0x10FFFF, 4},
    {"lone continuation", "\x80"sv, std::nullopt, 1},
    {"overlong two-byte lead C0", "\xC0\xAF"sv, std::nullopt, 1},
    {"overlong two-byte lead C1", "\xC1\xBF"sv, std::nullopt, 1},
    {"overlong three-byte", "\xE0\x80\xAF"sv, std::nullopt, 1},
    {"overlong four-byte", "\xF0\x8F\xBF\xBF"sv, std::nullopt, 1},
    {"high surrogate", "\xED\xA0\x80"sv, std::nullopt, 1},
    {"low surrogate", "\xED\xBF\xBF"sv, std::nullopt, 1},
    {"above U+10FFFF", "\xF4\x90\x80\x80"sv, std::nullopt, 1},
    {"lead F5", "\xF5\x80\x80\x80"sv, std::nullopt, 1},
    {"lead FF", "\xFF"sv, std::nullopt, 1},
    {"truncated two-byte", "\xC3"sv, std::nullopt, 1},
    {"truncated three-byte", "\xE2\x82"sv, std::nullopt, 2},
    {"truncated four-byte", "\xF0\x9D\x84"sv, std::nullopt, 3},
    {"three-byte cut by ASCII", "\xE2\x82x"sv, std::nullopt, 2},
    {"four-byte cut by a lead", "\xF0\x9D\xC3\xA9"sv, std::nullopt, 2},
};

TEST(Utf8, DecodesTheFirstSequence) {
    for (const Case& c : cases) {
        const auto got = decode(c.bytes);
        if (c.scalar) {
            ASSERT_TRUE(got) << c.name;
            EXPECT_EQ(got->value, *c.scalar) << c.name;
            EXPECT_EQ(got->length, c.length) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error(), c.length) << c.name;
        }
        // A whole well-formed sequence is valid text; a malformed one is not.
        const std::string_view whole = c.bytes.substr(0, c.scalar ? c.length : c.bytes.size());
        EXPECT_EQ(valid(whole), c.scalar.has_value()) << c.name;
    }
}

TEST(Utf8, FindsTheFirstMalformedByte) {
    EXPECT_EQ(first_malformed(""), std::nullopt);
    EXPECT_EQ(first_malformed("caf\xC3\xA9 \xE2\x82\xAC"), std::nullopt);
    EXPECT_EQ(first_malformed("caf\xC3\xA9 \xE2\x82"), 6u);
    EXPECT_EQ(first_malformed("ab\xED\xA0\x80"), 2u);
    EXPECT_EQ(first_malformed("\xC3\xA9\xC0\x80"), 2u);
}

TEST(Utf8, EncodesEveryLengthAndDecodesItBack) {
    const struct {
        char32_t scalar;
        std::string_view bytes;
    } encodings[] = {{U'A', "A"}, {0x7F, "\x7F"}, {0x80, "\xC2\x80"}, {0x7FF, "\xDF\xBF"}, {0x800, "\xE0\xA0\x80"},
                     {0xE050, "\xEE\x81\x90"}, {0xFFFD, "\xEF\xBF\xBD"}, {0x10000, "\xF0\x90\x80\x80"},
                     {0x10FFFF, "\xF4\x8F\xBF\xBF"}};
    std::string all;
    std::u32string scalars;
    for (const auto& e : encodings) {
        std::string out = "x";
        append(out, e.scalar);
        EXPECT_EQ(out.substr(1), e.bytes) << std::hex << static_cast<unsigned>(e.scalar);
        all += e.bytes;
        scalars += e.scalar;
    }
    EXPECT_EQ(decode_all(all), scalars);
    EXPECT_EQ(decode_all(all + "\xE2\x82"), std::nullopt);
}

TEST(Utf8, ReadsScalarsReplacingEachByteThatBeginsNoSequence) {
    // A, e acute, a euro sign cut after two bytes, B, a stray continuation byte.
    const std::string_view text = "A\xC3\xA9\xE2\x82" "B\x80";
    const struct {
        char32_t scalar;
        std::size_t after;
    } reads[] = {{U'A', 1}, {0xE9, 3}, {0xFFFD, 4}, {0xFFFD, 5}, {U'B', 6}, {0xFFFD, 7}};
    std::size_t at = 0;
    for (const auto& r : reads) {
        EXPECT_EQ(next_scalar(text, at), r.scalar) << r.after;
        EXPECT_EQ(at, r.after);
    }
}

// ASCII, a two-, a three- and a four-byte sequence, a stray continuation byte, then ASCII.
constexpr std::string_view kMixed = "A\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E\x80z";

TEST(Utf8, FindsCodePointBoundariesFromTheBytes) {
    const struct {
        std::size_t at, start, next;
    } boundaries[] = {
        {0, 0, 1},   {1, 1, 3},   {2, 1, 3},                // ASCII, then the second byte of two
        {3, 3, 6},   {5, 3, 6},   {6, 6, 11}, {9, 6, 11},   // the ends of the three- and four-byte sequences
        {10, 6, 11},                                        // the stray byte joins the code point before it
        {11, 11, 12}, {12, 12, 12}, {40, 12, 12},           // the last byte, the end and past it
    };
    for (const auto& b : boundaries) {
        EXPECT_EQ(code_point_start(kMixed, b.at), b.start) << b.at;
        EXPECT_EQ(next_code_point(kMixed, b.at), b.next) << b.at;
    }
    EXPECT_EQ(code_point_starts(kMixed), (std::vector<std::size_t>{0, 1, 3, 6, 11}));
    EXPECT_EQ(code_point_count(kMixed), 5u);
    EXPECT_TRUE(is_continuation('\x80'));
    EXPECT_TRUE(is_continuation('\xBF'));
    EXPECT_FALSE(is_continuation('\x7F'));
    EXPECT_FALSE(is_continuation('\xC0'));

    // A stray continuation byte at the very start begins no code point.
    EXPECT_EQ(code_point_starts("\x80" "A"), (std::vector<std::size_t>{1}));
    EXPECT_EQ(code_point_start("\x80" "A", 0), 0u);
    EXPECT_EQ(next_code_point("\x80" "A", 0), 1u);
    EXPECT_EQ(code_point_count(""), 0u);
    EXPECT_TRUE(code_point_starts("").empty());
}

}  // namespace
}  // namespace velmora::base::utf8
