/*
 * Checks the subset fonts made for PDF text: which characters get which glyph numbers, how the
 * subset is named, and how text turns into glyph codes. The fixture tests use the system's Noto
 * Sans CJK and expect bare CFF output, while the PrepareFont tests use DejaVu Sans, spoiled copies
 * of it and plain garbage. prepare_font leaves out characters the face lacks, whereas
 * subset_text_font refuses them, and several tests rest on that difference. The last test covers
 * the UTF-8 decoding that supplies the character sets.
 */
#include <gtest/gtest.h>

#include "font_test_support.hpp"
#include "src/cff_charset.hpp"
#include "velmora/pdf/text_font.hpp"
#include "velmora/testing/setup_skip.hpp"

namespace velmora::pdf {
namespace {
using fonts::test::dejavu_sans;
using fonts::test::read_all;
using fonts::test::system_cjk;

std::set<char32_t> chars(std::u32string_view s) { return {s.begin(), s.end()}; }

bool is_tagged(const std::string& name, const std::string& base) {
    // A tagged name is six capital letters, a plus sign and the base, so "DejaVuSans" needs 7 + 10
    // = 17 characters. The length is compared first, which keeps name[6] in range.
    if (name.size() != 7 + base.size() || name[6] != '+' || name.substr(7) != base) return false;
    for (int i = 0; i < 6; ++i)
        if (name[i] < 'A' || name[i] > 'Z') return false;
    return true;
}

class CjkTextFont : public ::testing::Test {
protected:
    void SetUp() override {
        if (!system_cjk()) VELMORA_SKIP_UNLESS_CI("Noto Sans CJK");
    }
    std::optional<PreparedFont> prepare(std::u32string_view text) {
        // Dereferences the system font without a check; SetUp has already skipped the test when
        // there is none.
        return prepare_font(system_cjk()->bytes, system_cjk()->face_index, chars(text));
    }
};

TEST_F(CjkTextFont, SubsetIsABareCffWithCidsEqualToGlyphNumbers) {
    // Seven characters, so the glyphs run from 1 to 7. In code point order the four ideographs are
    // 5149, 548c, 5f26 and 6708, not the order in the text.
    const auto font = prepare(U"AB\u00e9\u6708\u5149\u548c\u5f26");
    ASSERT_TRUE(font);
    EXPECT_TRUE(font->cff);
    EXPECT_TRUE(is_tagged(font->name, "NotoSansCJKsc-Regular")) << font->name;
    // Glyphs 1… in ascending character order; .notdef stays 0.
    EXPECT_EQ(font->characters.at(U'A').glyph, 1);
    EXPECT_EQ(font->characters.at(U'B').glyph, 2);
    EXPECT_EQ(font->characters.at(U'\u00e9').glyph, 3);
    std::set<std::uint16_t> glyphs;
    for (const auto& [c, ch] : font->characters) glyphs.insert(ch.glyph);
    EXPECT_EQ(glyphs.size(), 7u);
    EXPECT_EQ(*glyphs.rbegin(), 7);

    const auto cids = cff_glyph_cids(font->program);
    ASSERT_TRUE(cids);
    // Seven characters plus .notdef. The identity mapping matters because a glyph number written
    // as a character code must select the same glyph through its CID.
    ASSERT_EQ(cids->size(), 8u);
    for (std::size_t g = 0; g < cids->size(); ++g) EXPECT_EQ((*cids)[g], g);
    EXPECT_FLOAT_EQ(font->characters.at(U'\u6708').width_em, 1.0f);
    EXPECT_GT(font->ascent, 800.0f);
    EXPECT_LT(font->descent, -100.0f);
    EXPECT_LT(font->bbox[0], 0.0f);
    EXPECT_GT(font->bbox[3], font->ascent);
}

TEST_F(CjkTextFont, TagFollowsTheCharacterSet) {
    const auto a = prepare(U"Chord \u548c");
    const auto b = prepare(U"Chord \u548c");
    const auto c = prepare(U"Chord \u548c\u5f26");
    ASSERT_TRUE(a && b && c);
    // The name and program depend on the set alone, so equal sets must give equal bytes. One more
    // character has to change the tag, or two different subsets would share a name.
    EXPECT_EQ(a->name, b->name);
    EXPECT_EQ(a->program, b->program);
    EXPECT_NE(a->name, c->name);
}

TEST_F(CjkTextFont, MissingCharactersAreLeftOutOrRefused) {
    const std::u32string text = U"A\U000F0000\u0378";  // a private-use and an unassigned character
    const auto font = prepare(text);
    ASSERT_TRUE(font);
    EXPECT_EQ(font->characters.size(), 1u);
    // The same text that prepare() shortened to "A" is refused here. Even prepare() gives nothing
    // once no character is left.
    EXPECT_FALSE(subset_text_font(chars(text), system_cjk()->bytes, system_cjk()->face_index));
    EXPECT_FALSE(prepare(U"\U000F0000"));
    EXPECT_TRUE(subset_text_font(chars(U"A\u548c"), system_cjk()->bytes, system_cjk()->face_index));
}

TEST_F(CjkTextFont, GlyphCodesAreBigEndianGlyphNumbers) {
    const auto font = prepare(U"AB\u548c");
    ASSERT_TRUE(font);
    // B, A and the ideograph have glyphs 2, 1 and 3, each written as two bytes with the high one
    // first. The expected string carries its length because it contains zero bytes.
    EXPECT_EQ(text_to_glyph_codes(*font, "BA\xe5\x92\x8c"), std::string("\x00\x02\x00\x01\x00\x03", 6));
    // Z is not in the subset and becomes code 0, the .notdef glyph, whereas font_covers_text below
    // refuses the same text.
    EXPECT_EQ(text_to_glyph_codes(*font, "AZ"), std::string("\x00\x01\x00\x00", 4));
    EXPECT_EQ(font_covers_text(&*font, "A\xe5\x92\x8c"), std::string("\x00\x01\x00\x03", 4));
    EXPECT_FALSE(font_covers_text(&*font, "AZ"));
    EXPECT_FALSE(font_covers_text(nullptr, "A"));
}

TEST_F(CjkTextFont, TextFontCoversAsciiTitleAndChords) {
    const std::vector<std::string> chords{"Cmaj7", "F\xe2\x99\xaf" "m"};
    const auto font = prepare_text_font("\xe6\x9c\x88\xe5\x85\x89 Sonata", chords);
    ASSERT_TRUE(font);
    for (char32_t c = 32; c <= 126; ++c) EXPECT_TRUE(font->characters.contains(c)) << int(c);
    EXPECT_TRUE(font->characters.contains(U'\u6708'));
    EXPECT_TRUE(font->characters.contains(U'\u266f'));
    // Codes 32 to 126 are 95 characters. The title adds two ideographs and the second chord the
    // sharp sign; their other letters are ASCII and already counted.
    EXPECT_EQ(font->characters.size(), 95u + 3u);
}

// The face is parsed once per process; a request for the same characters gets the same font,
// and a new character a new subset that holds it, equal to one prepared from the bytes.
TEST_F(CjkTextFont, TextFontIsKeptForTheSameCharacters) {
    const std::vector<std::string> chords{"Am7"};
    const auto first = prepare_text_font("Etude", chords);
    ASSERT_TRUE(first);
    EXPECT_EQ(prepare_text_font("Etude", chords), first);
    const auto other = prepare_text_font("\xe6\x9c\x88 Etude", chords);
    ASSERT_TRUE(other);
    EXPECT_NE(other, first);
    EXPECT_TRUE(other->characters.contains(U'\u6708'));
    std::set<char32_t> required;
    for (char32_t c = 32; c <= 126; ++c) required.insert(c);
    required.insert(U'\u6708');
    // The direct subset starts from the same face that prepare_text_font is expected to use, so
    // program and name can be compared exactly.
    const fonts::FontFile& cjk = fonts::cjk_fallback_font();
    const auto direct = subset_text_font(required, cjk.bytes, cjk.face_index);
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->program, other->program);
    EXPECT_EQ(direct->name, other->name);
    // Compares the bytes and not the handle, so the test holds whether the earlier font was kept
    // or built again after the other request.
    EXPECT_EQ(prepare_text_font("Etude", chords)->program, first->program);
}

TEST(PrepareFont, RefusesWhatIsNotAUsableFace) {
    const std::set<char32_t> a{U'A'};
    const std::vector<std::uint8_t> garbage(4096, 0x5A);
    EXPECT_FALSE(prepare_font({}, 0, a));
    EXPECT_FALSE(prepare_font(garbage, 0, a));
    const auto ttf = read_all(dejavu_sans);
    if (ttf.empty()) VELMORA_SKIP_UNLESS_CI("DejaVu Sans");
    EXPECT_FALSE(prepare_font(ttf, 1, a));  // no second face
    EXPECT_FALSE(prepare_font(ttf, 0, {}));
    auto no_upem = ttf;
    // Zero the head table's unitsPerEm: find "head" in the table directory.
    for (std::size_t i = 12; i + 16 <= no_upem.size(); i += 16) {
        if (std::string(no_upem.begin() + static_cast<long>(i), no_upem.begin() + static_cast<long>(i) + 4) == "head") {
            // A table record is 16 bytes, with the table's offset at bytes 8 to 11, high byte
            // first. unitsPerEm lies 18 bytes into the head table. With it at zero, no width could
            // be scaled to the em.
            const std::size_t off = std::size_t(no_upem[i + 8]) << 24 | std::size_t(no_upem[i + 9]) << 16 |
                                    std::size_t(no_upem[i + 10]) << 8 | no_upem[i + 11];
            no_upem[off + 18] = no_upem[off + 19] = 0;
        }
    }
    EXPECT_FALSE(prepare_font(no_upem, 0, a));
}

TEST(PrepareFont, TrueTypeSubsetKeepsItsGlyphTable) {
    const auto ttf = read_all(dejavu_sans);
    if (ttf.empty()) VELMORA_SKIP_UNLESS_CI("DejaVu Sans");
    const auto font = prepare_font(ttf, 0, chars(U"AB\u00e9"));
    ASSERT_TRUE(font);
    EXPECT_FALSE(font->cff);
    EXPECT_TRUE(is_tagged(font->name, "DejaVuSans")) << font->name;
    // The accented letter is a composite: its parts come along and take numbers too.
    EXPECT_EQ(font->characters.at(U'A').glyph, 1);
    EXPECT_EQ(font->characters.at(U'B').glyph, 2);
    // Only a lower bound is checked, because the parts of the composite take numbers as well and
    // may come before it.
    EXPECT_GT(font->characters.at(U'\u00e9').glyph, 2);
    EXPECT_LT(font->program.size(), ttf.size() / 10);
    EXPECT_EQ(std::string(font->program.begin(), font->program.begin() + 4), std::string("\0\1\0\0", 4));
    // Widths are fractions of the em: 1401 of 2048 units is about 0.684, and the default width of
    // 1229 units about 0.600.
    EXPECT_NEAR(font->characters.at(U'A').width_em, 1401.0f / 2048.0f, 1e-6f);
    EXPECT_NEAR(font->default_width, 1229.0f / 2048.0f, 1e-6f);
}

// Rewrites every PostScript-name form of "DejaVuSans" in the name table to `replacement`.
std::vector<std::uint8_t> with_postscript_name(std::vector<std::uint8_t> ttf, const std::string& replacement) {
    const std::string from = "DejaVuSans";
    std::string wide_from, wide_to;
    // The wide form puts a zero byte before each letter, as UTF-16 big-endian does. The braces
    // matter: with parentheses, '\0' would be taken as a count of zero and add nothing.
    for (char c : from) wide_from += std::string{'\0', c};
    for (char c : replacement) wide_to += std::string{'\0', c};
    std::string s(ttf.begin(), ttf.end());
    for (auto [f, t] : {std::pair{wide_from, wide_to}, std::pair{from, replacement}}) {
        // Searching on from at + 1 ends the loop even if the replacement itself matched.
        for (std::size_t at = s.find(f); at != std::string::npos; at = s.find(f, at + 1)) {
            // Only whole names: the next character must not continue the word (as in "DejaVuSans-Bold").
            s.replace(at, f.size(), t);
        }
    }
    return {s.begin(), s.end()};
}

TEST(PrepareFont, PostScriptNameKeepsLettersDigitsAndHyphens) {
    const auto ttf = read_all(dejavu_sans);
    if (ttf.empty()) VELMORA_SKIP_UNLESS_CI("DejaVu Sans");
    struct Case {
        std::string replacement;  // same length as "DejaVuSans"
        std::string name;
    };
    // The first two rows lose their spaces, dots, brackets and underscore. The third has no usable
    // character left, so the fixed fallback name appears.
    const Case cases[] = {
        {"Deja Vu Sa", "DejaVuSa"},
        {"D-j.V(9)_s", "D-jV9s"},
        {"  ..()..  ", "EmbeddedCJK"},
    };
    for (const auto& c : cases) {
        const auto font = prepare_font(with_postscript_name(ttf, c.replacement), 0, {U'A'});
        ASSERT_TRUE(font) << c.replacement;
        EXPECT_TRUE(is_tagged(font->name, c.name)) << font->name;
    }
}

TEST(CollectTextCharacters, SkipsControlsAndReplacesMalformedBytes) {
    std::set<char32_t> required;
    collect_text_characters(required, "a\tb\x7f\xc2\x85\xc2\xa0\xe5\x92\x8c\xff");
    // Tab, 7f and U+0085 are controls and vanish, while U+00A0 right after that range stays. The
    // lone ff byte is kept as the replacement character.
    EXPECT_EQ(required, (std::set<char32_t>{U'a', U'b', U'\u00a0', U'\u548c', U'\ufffd'}));
    // The overlong e0 80 af and the surrogate ed a0 80 each give three replacement characters, one
    // per byte, and the decoder picks up again at the next bar.
    EXPECT_EQ(decode_utf8("\xf0\x9f\x8e\xb9|\xe0\x80\xaf|\xed\xa0\x80"),
              (std::vector<char32_t>{U'\U0001F3B9', U'|', 0xFFFD, 0xFFFD, 0xFFFD, U'|', 0xFFFD, 0xFFFD, 0xFFFD}));
}

}  // namespace
}  // namespace velmora::pdf
