/*
 * Pins down the exact operations PageCanvas appends for lines, curves, text and notation glyphs,
 * and how GlyphPathBuilder turns font outlines into page paths. Input positions are in layout
 * coordinates, y down, and the expected ones are measured from the bottom of a page 841.89 pt
 * high. Text cases use a stub font with three characters, while glyph cases share a fixture
 * holding the embedded notation font. The last test checks that font's data directly.
 */
#include <gtest/gtest.h>

#include "pdf_test_support.hpp"
#include "velmora/fonts/embedded_fonts.hpp"
#include "velmora/pdf/page_canvas.hpp"
#include "velmora/testing/setup_skip.hpp"

namespace velmora::pdf {
namespace {

ContentOp op(std::string name, std::vector<PdfObject> operands = {}) { return ContentOp{std::move(name), std::move(operands)}; }

// A font whose program is never looked at: enough for the canvas, which only maps characters.
std::shared_ptr<const PreparedFont> tiny_font() {
    auto f = std::make_shared<PreparedFont>();
    // The second value is the glyph code that text writes as two bytes, high byte first, so code 1
    // appears as 00 01.
    f->characters[U'1'] = {0.5f, 1};
    f->characters[U'2'] = {0.5f, 2};
    f->characters[U'\u548c'] = {1.0f, 3};
    return f;
}

TEST(PageCanvas, LineIsItsOwnStrokedPath) {
    PageCanvas canvas;
    // The y of 100 becomes 841.89 - 100 = 741.89. The width comes first, so each line carries its
    // own and does not depend on what was drawn before.
    canvas.line(38, 100, 557.28f, 100, 0.52f);
    EXPECT_EQ(canvas.operations, (std::vector<ContentOp>{op("w", {0.52f}), op("m", {38.0f, 741.89f}),
                                                        op("l", {557.28f, 741.89f}), op("S")}));
}

TEST(PageCanvas, CurveFlipsEveryPoint) {
    PageCanvas canvas;
    // The start point goes into m; the two control points and the end point follow in one c.
    canvas.curve(10, 20, 30, 40, 50, 60, 70, 80, 1.5f);
    EXPECT_EQ(canvas.operations,
              (std::vector<ContentOp>{op("w", {1.5f}), op("m", {10.0f, 841.89f - 20.0f}),
                                      op("c", {30.0f, 841.89f - 40.0f, 50.0f, 841.89f - 60.0f, 70.0f, 841.89f - 80.0f}),
                                      op("S")}));
}

TEST(PageCanvas, TextIsShownByGlyphCodes) {
    PageCanvas canvas;
    canvas.text_font = tiny_font();
    // The last three bytes are the UTF-8 form of U+548C, so they must come out as the single code
    // 3. The baseline flips to 841.89 - 819.89 = 22.
    canvas.text("12\xe5\x92\x8c", 547.28f, 819.89f, 9);
    EXPECT_EQ(canvas.operations,
              (std::vector<ContentOp>{op("BT"), op("Tf", {name("F1"), 9.0f}),
                                      op("Tm", {1, 0, 0, 1, 547.28f, 22.0f}),
                                      op("Tj", {hex_string(std::string("\0\1\0\2\0\3", 6))}), op("ET")}));
    const auto content = encode_content(canvas.operations);
    ASSERT_TRUE(content);
    EXPECT_EQ(*content, "BT\n/F1 9 Tf\n1 0 0 1 547.28 22 Tm\n<000100020003> Tj\nET\n");
}

TEST(PageCanvas, TextTheFontCannotShowIsNotDrawn) {
    PageCanvas canvas;
    canvas.text("1", 10, 10, 9);  // no font at all
    canvas.text_font = tiny_font();
    // The stub font has '1' but not '3', and the whole string is dropped rather than shown with a
    // gap.
    canvas.text("13", 10, 10, 9);
    EXPECT_TRUE(canvas.operations.empty());
}

TEST(GlyphPathBuilder, QuadraticsBecomeCubics) {
    std::vector<ContentOp> ops;
    // The origin is (100, 200) in layout coordinates at 0.5 pt per font unit. Font outlines
    // already have y up, so only the origin is flipped: font point (20, 40) lands at 100 + 10 =
    // 110 and 641.89 + 20 = 661.89.
    GlyphPathBuilder path(ops, 100, 200, 0.5f);
    path.move_to(0, 0);
    path.quad_to(30, 60, 60, 0);
    path.close();
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[0], op("m", {100.0f, 641.89f}));
    ASSERT_EQ(ops[1].op, "c");
    // Controls p0 + 2/3 (q - p0) = (20, 40) and p + 2/3 (q - p) = (40, 40), in font units.
    const float expected[] = {110, 661.89f, 120, 661.89f, 130, 641.89f};
    ASSERT_EQ(ops[1].operands.size(), 6u);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(std::get<float>(ops[1].operands[i].value), expected[i], 1e-3f) << i;
    EXPECT_EQ(ops[2], op("h"));
    // The current point stays in unscaled font units, because the next quadratic needs it as p0 to
    // work out its cubic controls.
    EXPECT_EQ(path.current_x, 60.0f);
    EXPECT_EQ(path.current_y, 0.0f);
}

class MusicGlyphTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the operations start empty every time.
    PageCanvas canvas{{}, nullptr, MusicFont::embedded()};
};

TEST_F(MusicGlyphTest, GlyphIsFilledOutlineScaledToTheStaffSpace) {
    ASSERT_TRUE(canvas.music_font);
    const auto& font = *canvas.music_font;
    EXPECT_EQ(font.units_per_em(), 1000);
    const auto g_clef = font.glyph_for(0xE050);
    ASSERT_TRUE(g_clef);
    const float advance = canvas.music_glyph(0xE050, 100, 400, 8, false);
    // The size is one staff space and the em spans four of them, so a font unit is 4 * 8 / 1000 =
    // 0.032 pt.
    EXPECT_FLOAT_EQ(advance, static_cast<float>(font.advance(*g_clef)) * 0.032f);
    ASSERT_GT(canvas.operations.size(), 3u);
    EXPECT_EQ(canvas.operations.front().op, "m");
    // The last contour is closed before the single fill that ends the glyph. The engraving tests'
    // glyph_boxes finds glyphs by this shape, from the first m to the final f.
    EXPECT_EQ(canvas.operations[canvas.operations.size() - 2].op, "h");
    EXPECT_EQ(canvas.operations.back().op, "f");
    for (const auto& o : canvas.operations) EXPECT_TRUE(o.op == "m" || o.op == "l" || o.op == "c" || o.op == "h" || o.op == "f");
    // Every point lies near the glyph's origin on the flipped page.
    for (const auto& o : canvas.operations) {
        for (std::size_t i = 0; i + 1 < o.operands.size(); i += 2) {
            const float x = std::get<float>(o.operands[i].value), y = std::get<float>(o.operands[i + 1].value);
            EXPECT_GT(x, 95.0f);
            EXPECT_LT(x, 100.0f + advance + 5.0f);
            // The origin lies at 841.89 - 400 = 441.89 on the page, so the clef may reach 30 pt
            // below it and 60 pt above.
            EXPECT_GT(y, 841.89f - 400.0f - 30.0f);
            EXPECT_LT(y, 841.89f - 400.0f + 60.0f);
        }
    }
}

TEST_F(MusicGlyphTest, CentredGlyphMovesLeftByHalfItsAdvance) {
    PageCanvas left{{}, nullptr, canvas.music_font};
    const float advance = left.music_glyph(0xE0A4, 100, 300, 7, false);
    // Starting half an advance further right cancels the centring, so both canvases must hold the
    // same outline. The returned advance is the full one in either mode.
    const float centred = canvas.music_glyph(0xE0A4, 100 + advance / 2, 300, 7, true);
    EXPECT_EQ(advance, centred);
    EXPECT_EQ(left.operations, canvas.operations);
}

TEST_F(MusicGlyphTest, UnmappedCodePointDrawsNothing) {
    // Something is drawn first so the test also shows that a failed glyph leaves earlier
    // operations untouched.
    canvas.line(0, 0, 1, 1, 1);
    const auto before = canvas.operations;
    EXPECT_EQ(canvas.music_glyph(0x41, 10, 10, 8, false), 0.0f);       // no Latin letters in the notation font
    EXPECT_EQ(canvas.music_glyph(0xF8FFF, 10, 10, 8, false), 0.0f);
    EXPECT_EQ(canvas.operations, before);
    PageCanvas no_font;
    EXPECT_EQ(no_font.music_glyph(0xE050, 10, 10, 8, false), 0.0f);
}

TEST_F(MusicGlyphTest, GlyphWithoutContoursStillAdvances) {
    // SMuFL's staff-space-wide blank (U+E003 hidden in some fonts); use the plain space if mapped.
    const auto space = canvas.music_font->glyph_for(0x20);
    if (!space) VELMORA_SKIP_UNLESS_CI("a notation font that maps the space");
    const float advance = canvas.music_glyph(0x20, 10, 10, 8, false);
    // A blank glyph must not leave a stray fill behind, yet it still returns its width, unlike an
    // unmapped code point, which returns 0.
    EXPECT_TRUE(canvas.operations.empty());
    EXPECT_FLOAT_EQ(advance, static_cast<float>(canvas.music_font->advance(*space)) * 0.032f);
}

TEST(EmbeddedMusicFont, IsBravuraWithItsMetadata) {
    const auto font = fonts::embedded_music_font();
    // Asserted rather than expected, since the next check reads the first four bytes.
    ASSERT_GT(font.size(), 100000u);
    // OTTO is the OpenType signature for fonts with CFF outlines.
    EXPECT_EQ(std::string(font.begin(), font.begin() + 4), "OTTO");
    EXPECT_NE(fonts::embedded_music_metadata().find("\"fontName\""), std::string_view::npos);
    EXPECT_NE(fonts::embedded_music_metadata().find("Bravura"), std::string_view::npos);
}

}  // namespace
}  // namespace velmora::pdf
