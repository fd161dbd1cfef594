/*
 * Compares the registry's variable-font advances with those FreeType gives when asked directly.
 * freetype_advance() opens the same font bytes on its own and sets the weight axis, which makes it
 * an independent reference for each glyph. The second test covers axis settings a font cannot
 * honour: an axis it lacks is ignored, and a value beyond the range is clamped.
 */
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H

#include "text_fonts.hpp"

namespace velmora::gui {
namespace {

using test_fonts::load;

// FreeType's own advance of `c` in `font` at `size` pixels, with "wght" set to `weight`.
float freetype_advance(const FontData& font, float weight, char32_t c, float size) {
    FT_Library lib = nullptr;
    FT_Init_FreeType(&lib);
    FT_Face face = nullptr;
    // FreeType reads a memory face straight from the caller's buffer without copying it, so `font`
    // has to stay alive until FT_Done_Face.
    EXPECT_EQ(FT_New_Memory_Face(lib, font.bytes.data(), static_cast<FT_Long>(font.bytes.size()), 0, &face), 0);
    FT_MM_Var* mm = nullptr;
    EXPECT_EQ(FT_Get_MM_Var(face, &mm), 0);
    std::vector<FT_Fixed> coords(mm->num_axis);
    // Design coordinates are 16.16 fixed point, so weight 600 is passed as 600 × 65536 = 39321600.
    // The call below takes a value for each axis, so the others get their defaults.
    for (FT_UInt i = 0; i < mm->num_axis; ++i)
        coords[i] = mm->axis[i].tag == FT_MAKE_TAG('w', 'g', 'h', 't') ? static_cast<FT_Fixed>(weight * 65536.0f)
                                                                      : mm->axis[i].def;
    FT_Set_Var_Design_Coordinates(face, mm->num_axis, coords.data());
    FT_Done_MM_Var(lib, mm);
    // The size is in 26.6 fixed point: 22 becomes 1408. At 72 dpi a point equals a pixel, so
    // `size` is in pixels.
    FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(size * 64.0f), 72, 72);
    // The unrounded advance of the scaled outline, 16.16 pixels.
    EXPECT_EQ(FT_Load_Glyph(face, FT_Get_Char_Index(face, c), FT_LOAD_NO_HINTING), 0);
    // The glyph slot belongs to the face, so the advance is copied out before the face is freed.
    const FT_Fixed advance = face->glyph->linearHoriAdvance;
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return static_cast<float>(advance) / 65536.0f;
}

TEST(FontVariation, WeightInstancesHaveFreeTypesAdvances) {
    const FontData inter = load(test_fonts::kInter);
    ASSERT_FALSE(inter.bytes.empty()) << "fonts-inter-variable is not installed";
    Fonts fonts;
    const float weights[] = {400, 600};
    float widths[2] = {};
    for (int w = 0; w < 2; ++w) {
        const std::string name = "inter-" + std::to_string(static_cast<int>(weights[w]));
        // Inter-roman.var.ttf has no optical-size axis: "opsz" is ignored.
        fonts.add_font(name, inter.with_axes({{"wght", weights[w]}, {"opsz", 14}}), {name, FamilyPriority::first});
        // Each instance sits in a family of its own name, so the lookup cannot fall back to the
        // other weight.
        const FontId font{22, name};
        for (char32_t c : std::u32string_view(U"Hamburg"))
            EXPECT_NEAR(fonts.glyph_advance(font, c), freetype_advance(inter, weights[w], c, 22), 1.0f / 256)
                << "weight " << weights[w] << " char " << static_cast<char>(c);
        widths[w] = fonts.layout_no_wrap("Hamburg", font)->size().x;
    }
    // Matching FreeType glyph by glyph is not the whole check: the heavier word must also be over
    // a pixel wider, which fails if both weights give the same instance.
    EXPECT_GT(widths[1], widths[0] + 1.0f);
}

TEST(FontVariation, FontWithoutTheAxisKeepsItsDefaultInstance) {
    const FontData dejavu = load(test_fonts::kDejaVuSans);
    Fonts fonts;
    fonts.add_font("plain", dejavu, {"plain", FamilyPriority::first});
    fonts.add_font("heavy", dejavu.with_axes({{"wght", 900}}), {"heavy", FamilyPriority::first});
    const auto plain = fonts.layout_no_wrap("Hamburg", {22, "plain"});
    const auto heavy = fonts.layout_no_wrap("Hamburg", {22, "heavy"});
    EXPECT_EQ(plain->size().x, heavy->size().x);
    // Out-of-range values are clamped to the axis: the widest Inter is its weight 900.
    const FontData inter = load(test_fonts::kInter);
    fonts.add_font("inter-900", inter.with_axes({{"wght", 900}}), {"inter-900", FamilyPriority::first});
    fonts.add_font("inter-far", inter.with_axes({{"wght", 5000}}), {"inter-far", FamilyPriority::first});
    EXPECT_EQ(fonts.layout_no_wrap("Hamburg", {22, "inter-900"})->size().x,
              fonts.layout_no_wrap("Hamburg", {22, "inter-far"})->size().x);
}

}  // namespace
}  // namespace velmora::gui
