/*
 * Compares the fonts carried in the program with the installed files, byte for byte, and checks
 * what the GUI makes of them. It covers the lookup of variation axes and the family chosen for a
 * proportional and a monospace letter.
 */
#include "velmora/fonts/gui_fonts.hpp"

#include <gtest/gtest.h>

#include "font_test_support.hpp"
#include "velmora/fonts/font_sources.hpp"
#include "velmora/gui/fonts.hpp"

namespace velmora::fonts {
namespace {

TEST(GuiFonts, CarriedFontsAreTheInstalledFiles) {
    const struct {
        std::span<const std::uint8_t> bytes;
        const char* path;
    } cases[] = {
        {embedded_ui_font(), "/usr/share/fonts/truetype/inter-vf/Inter-roman.var.ttf"},
        {embedded_sans_font(), "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
        {embedded_mono_font(), "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> file = test::read_all(c.path);
        EXPECT_TRUE(looks_like_font(c.bytes)) << c.path;
        // The four-iterator form also compares lengths, so a carried font that is only a prefix of
        // the file fails. A missing file reads as empty and fails too; this test does not skip.
        EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), file.begin(), file.end())) << c.path;
    }
}

TEST(GuiFonts, VariationAxes) {
    EXPECT_TRUE(has_variation_axis(embedded_ui_font(), "wght"));
    EXPECT_FALSE(has_variation_axis(embedded_sans_font(), "wght"));
    // An axis tag has four characters, so a shorter one finds nothing, even in a font that has
    // "wght".
    EXPECT_FALSE(has_variation_axis(embedded_ui_font(), "wgh"));
    EXPECT_FALSE(has_variation_axis({}, "wght"));
}

TEST(GuiFonts, DefaultSetDrawsLatinFromEachFamily) {
    gui::Fonts f(default_gui_fonts());
    EXPECT_EQ(f.family(gui::kProportional), std::vector<std::string>{"DejaVu Sans"});
    EXPECT_EQ(f.font_for(gui::FontId::proportional(14.0f), U'a'), "DejaVu Sans");
    EXPECT_EQ(f.font_for(gui::FontId::monospace(14.0f), U'a'), "DejaVu Sans Mono");
    // Mono: every glyph the same advance.
    EXPECT_FLOAT_EQ(f.glyph_advance(gui::FontId::monospace(14.0f), U'i'),
                    f.glyph_advance(gui::FontId::monospace(14.0f), U'W'));
}

}  // namespace
}  // namespace velmora::fonts
