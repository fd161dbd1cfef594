#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "velmora/base/utf8.hpp"
#include "velmora/project/white_space.hpp"

namespace velmora::project {
namespace {

using namespace std::string_view_literals;

TEST(TrimWhiteSpace, RemovesEveryWhiteSpaceCharacterAtEitherEnd) {
    const char32_t spaces[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20,   0x85,   0xA0,   0x1680, 0x2000, 0x2001,
                               0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                               0x2029, 0x202F, 0x205F, 0x3000};
    for (const char32_t c : spaces) {
        std::string space;
        base::utf8::append(space, c);
        const std::string text = space + space + "C\xC3\xA9" + space + "x" + space + space;
        EXPECT_EQ(trim_white_space(text), "C\xC3\xA9" + space + "x") << std::hex << static_cast<unsigned>(c);
    }
}

TEST(TrimWhiteSpace, KeepsWhatIsNotWhiteSpace) {
    const struct {
        std::string_view text, trimmed;
    } cases[] = {
        {"", ""},
        {" \t ", ""},
        {"Am7", "Am7"},
        {"\xE2\x80\x8B" "Am7\xE2\x80\x8B", "\xE2\x80\x8B" "Am7\xE2\x80\x8B"},  // zero-width space is no white space
        {"\xC2\xA0\xC2", "\xC2"},                      // a cut-off sequence stops the trim
        {"\x80 Am \x80", "\x80 Am \x80"},              // so does a stray continuation byte
        {" \xE3\x80 ", "\xE3\x80"},                    // a cut-off ideographic space is not one
        {"\xE0\x80\xA0 x", "\xE0\x80\xA0 x"},          // nor is an overlong U+0020
        {"x \xE2\x80\x80\xE2\x80\x80", "x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
    }
}

}  // namespace
}  // namespace velmora::project
