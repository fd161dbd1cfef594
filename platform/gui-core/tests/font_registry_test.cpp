/*
 * Checks how a font registry picks a font for each character and what it lays out when a font is
 * missing or damaged. Each family is an ordered list of font names: lookup walks the list until a
 * font has the character, so the position given at registration decides which font wins. Most
 * cases use the fixed-advance box font, whose widths can be worked out by hand, and the real fonts
 * appear where coverage or the notdef shape matters.
 */
#include <gtest/gtest.h>

#include "text_fonts.hpp"
#include "velmora/gui/painter.hpp"

namespace velmora::gui {
namespace {

using test_fonts::load;

FontDefinitions dejavu_defaults() {
    FontDefinitions d;
    d.font_data["DejaVuSans"] = load(test_fonts::kDejaVuSans);
    d.font_data["DejaVuSansMono"] = load(test_fonts::kDejaVuMono);
    d.families[std::string(kProportional)] = {"DejaVuSans"};
    d.families[std::string(kMonospace)] = {"DejaVuSansMono"};
    return d;
}

// Every `first` goes to the very front, so the later first-b ends up ahead of first-a, while
// `last` goes behind the defaults. Adding to a family that does not exist yet, such as "role",
// creates it.
TEST(FontRegistry, InsertFirstAndAppendKeepTheirOrder) {
    Fonts fonts(dejavu_defaults());
    const FontData box = FontData::fixed_advance();
    fonts.add_font("first-a", box, {std::string(kProportional), FamilyPriority::first});
    fonts.add_font("last-a", box, {std::string(kProportional), FamilyPriority::last});
    fonts.add_font("first-b", box, {std::string(kProportional), FamilyPriority::first});
    const FamilyEntry both[] = {{"role", FamilyPriority::first}, {std::string(kMonospace), FamilyPriority::last}};
    fonts.add_font("shared", box, both);
    EXPECT_EQ(fonts.family(kProportional),
              (std::vector<std::string>{"first-b", "first-a", "DejaVuSans", "last-a"}));
    EXPECT_EQ(fonts.family("role"), std::vector<std::string>{"shared"});
    EXPECT_EQ(fonts.family(kMonospace), (std::vector<std::string>{"DejaVuSansMono", "shared"}));
    // The defaults stay as the creator passed them.
    EXPECT_EQ(fonts.defaults().families.at(std::string(kProportional)), std::vector<std::string>{"DejaVuSans"});
    // Registering a name again moves it rather than listing it twice.
    fonts.add_font("last-a", box, {std::string(kProportional), FamilyPriority::first});
    EXPECT_EQ(fonts.family(kProportional),
              (std::vector<std::string>{"last-a", "first-b", "first-a", "DejaVuSans"}));
}

TEST(FontRegistry, CjkFallbackDrawsWhatTheLatinFontLacks) {
    Fonts fonts(dejavu_defaults());
    fonts.add_font("cjk", load(test_fonts::kNotoCjk), {std::string(kProportional), FamilyPriority::last});
    const FontId body = FontId::proportional(13);
    // Both fonts are in the family, but DejaVuSans stands earlier and so keeps the Latin letters;
    // the appended font gets just what falls through.
    EXPECT_EQ(fonts.font_for(body, U'H'), "DejaVuSans");
    for (char32_t c : {U'日', U'本', U'語'}) EXPECT_EQ(fonts.font_for(body, c), "cjk");

    const auto galley = fonts.layout_no_wrap("Tokyo 日本語", body);
    ASSERT_EQ(galley->rows().size(), 1u);
    // Glyphs are counted per character, not per UTF-8 byte: five letters, a space and three
    // ideographs make 9, with the ideographs at indices 6 to 8.
    ASSERT_EQ(galley->glyphs().size(), 9u);
    // CJK ideographs advance one em in Noto Sans CJK.
    for (std::size_t i = 6; i < 9; ++i) EXPECT_NEAR(galley->glyphs()[i].advance, 13.0f, 0.01f);
    EXPECT_EQ(galley->paint_glyphs({})->quads.size(), 8u);  // the space draws nothing
}

TEST(FontRegistry, MissingEverywhereDrawsTheNotdefBox) {
    Fonts fonts(dejavu_defaults());
    // \U takes exactly eight hex digits, so the b after it is a character of its own. \x has no
    // such limit, which is why the control-character string below is split before its c: joined,
    // the c would be read as a hex digit.
    const auto galley = fonts.layout_no_wrap("a\U0010FFFDb", FontId::proportional(20));
    ASSERT_EQ(galley->glyphs().size(), 3u);
    EXPECT_GT(galley->glyphs()[1].advance, 5.0f);
    const auto quads = galley->paint_glyphs({})->quads;
    ASSERT_EQ(quads.size(), 3u);
    EXPECT_GT(quads[1].rect.height(), 8.0f);  // DejaVu's notdef is a tall box
    // Control characters are not missing glyphs: they draw nothing.
    EXPECT_EQ(fonts.layout_no_wrap("a\tb\x01" "c\r", FontId::proportional(20))->paint_glyphs({})->quads.size(), 3u);
}

TEST(FontRegistry, FontsThatDoNotOpenAreSkipped) {
    FontDefinitions d;
    d.font_data["broken"] = FontData::from_owned({1, 2, 3, 4});
    d.font_data["box"] = FontData::fixed_advance();
    d.families[std::string(kProportional)] = {"broken", "box"};
    Fonts fonts(d);
    EXPECT_EQ(fonts.font_for(FontId::proportional(10), U'x'), "box");
    // The box font advances half the font size: 5 per character at size 10, so "xy" is 10 wide.
    EXPECT_FLOAT_EQ(fonts.layout_no_wrap("xy", FontId::proportional(10))->size().x, 10.0f);
    // An unknown family reads as proportional.
    EXPECT_FLOAT_EQ(fonts.layout_no_wrap("xy", {10, "nowhere"})->size().x, 10.0f);

    // Nothing opens at all: text still lays out (in boxes), nothing crashes.
    FontDefinitions none;
    none.font_data["broken"] = FontData::from_owned({});
    none.families[std::string(kProportional)] = {"broken"};
    Fonts empty(none);
    EXPECT_EQ(empty.font_for(FontId::proportional(10), U'x'), "");
    EXPECT_FLOAT_EQ(empty.layout_no_wrap("abc", FontId::proportional(10))->size().x, 15.0f);
}

TEST(FontRegistry, TweakScalesAndMovesGlyphs) {
    FontDefinitions d;
    d.font_data["box"] = FontData::fixed_advance().with_tweak({0.5f, 0.1f, 2.0f});
    d.families[std::string(kProportional)] = {"box"};
    Fonts fonts(d);
    const auto galley = fonts.layout_no_wrap("ab", FontId::proportional(20));
    // Scale 0.5 turns size 20 into 10, so each glyph advances 5 and two make 10. The line is 12
    // high although the baseline below lands at 14: the shift moves the glyphs without making the
    // line taller.
    EXPECT_FLOAT_EQ(galley->size().x, 10.0f);
    EXPECT_FLOAT_EQ(galley->size().y, 12.0f);
    // Baseline at the scaled ascent (10), then 0.1 × 20 + 2 lower.
    EXPECT_FLOAT_EQ(galley->glyphs()[0].pos.y, 14.0f);
}

}  // namespace
}  // namespace velmora::gui
