/*
 * Exercises real glyph outlines: first the metrics and quad sizes of music glyphs from a font that
 * a Python script generates, then whole sheets of text rendered offscreen and written as PNG
 * files. A sheet goes from fonts to galleys to a shape list to pixels, and the heights noted while
 * placing the text later pick the bands of the picture to measure. The fonts are attached to GL
 * once the canvas exists, and the atlas is uploaded after the last galley is laid out and before
 * the render. The system fonts and Python with fonttools have to be installed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "text_fonts.hpp"
#include "velmora/gui/offscreen.hpp"
#include "velmora/gui/painter.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::gui {
namespace {

using test_fonts::load;

// The notation sizes: 4 × staff space 8.5 × zoom 0.55 .. 2.4.
constexpr float kSmallMusic = 4 * 8.5f * 0.55f;
// 4 × 8.5 is 34, so the two sizes are 18.7 and 81.6 points.
constexpr float kLargeMusic = 4 * 8.5f * 2.4f;

// The font is read into memory, so the result does not depend on the temporary folder afterwards.
// A failing script is only recorded here, since gtest's fatal assertions need a function returning
// void; if no file was written the bytes are empty, and callers meet that later.
FontData make_pua_cff_font(const velmora::testing::TempDir& dir) {
    const std::filesystem::path script =
        velmora::testing::source_dir() / "platform/gui-core/tests/scripts/make_pua_cff_font.py";
    const std::filesystem::path out = dir.file("pua.otf");
    // The quotes keep a space in either path from splitting the shell command.
    const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + out.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << "python3-fonttools is needed: " << command;
    return load(out);
}

TEST(TextPrivateUse, CffGlyphsLayOutAndRasterise) {
    velmora::testing::TempDir dir;
    const FontData music = make_pua_cff_font(dir);
    ASSERT_GT(music.bytes.size(), 100u);
    Fonts fonts;
    fonts.add_font("score-music", FontData::from_static(music.bytes), {"score-music", FamilyPriority::first});
    for (float size : {kSmallMusic, kLargeMusic}) {
        SCOPED_TRACE(size);
        const auto g = fonts.layout_no_wrap("\uE050\uE062\uE0A4", {size, "score-music"});
        ASSERT_EQ(g->glyphs().size(), 3u);
        // Advances scale with the size: 600, 400 and 300 units of a 1000-unit em. At 18.7 points
        // the first is 11.22.
        EXPECT_NEAR(g->glyphs()[0].advance, 0.6f * size, 1e-3f);
        EXPECT_NEAR(g->glyphs()[1].advance, 0.4f * size, 1e-3f);
        EXPECT_NEAR(g->glyphs()[2].advance, 0.3f * size, 1e-3f);
        EXPECT_NEAR(g->size().y, size, 1e-3f);  // ascent 800 + descent 200 of 1000
        const auto quads = g->paint_glyphs({})->quads;
        ASSERT_EQ(quads.size(), 3u);
        // The bar spans 100..500 across and -200..800 up: 0.4 × 1.0 em.
        EXPECT_NEAR(quads[0].rect.width(), 0.4f * size, 2.0f);  // edges fall inside pixels
        EXPECT_NEAR(quads[0].rect.height(), 1.0f * size, 2.0f);
        // y grows downwards, so a bar reaching 200 units below the baseline ends 0.2 em further
        // down the picture.
        EXPECT_NEAR(quads[0].rect.max.y, g->rows()[0].baseline + 0.2f * size, 1.0f);
    }
}

// `sum` weighs each pixel by its darkness, so soft edges count in part and small differences in
// stroke weight show; `pixels` counts just the clearly dark ones.
struct Ink {
    double sum = 0;
    int pixels = 0;
};

// Darkness over a band of rows of a light picture.
Ink ink(const RgbaImage& img, int y0, int y1, int x0 = 0, int x1 = -1) {
    // A negative `x1` stands for the full width. Rows are clamped to the picture but columns are
    // not, so a caller passing its own has to keep them inside.
    if (x1 < 0) x1 = img.width;
    Ink out;
    for (int y = std::max(y0, 0); y < std::min(y1, img.height); ++y)
        for (int x = x0; x < x1; ++x) {
            const auto p = img.at(x, y);
            const int dark = 255 - (p[0] + p[1] + p[2]) / 3;
            out.sum += dark;
            // The text colour averages 29, a darkness of 226, and counts. The accent of the large
            // music glyphs averages 135, a darkness of 120, so it adds to `sum` but not to
            // `pixels`.
            out.pixels += dark > 128;
        }
    return out;
}

// Latin, German, Russian and CJK lines at 11, 12.5 and 22 points in Inter at weights 400,
// 500 and 600 (Noto Sans CJK behind each), and music glyphs, rendered at `ppp` pixels
// per point into a PNG beside the test program; checks ink, weights and one colour.
void check_sheet(float ppp, const char* file) {
    const FontData inter = load(test_fonts::kInter);
    const FontData cjk = load(test_fonts::kNotoCjk);
    ASSERT_FALSE(inter.bytes.empty());
    ASSERT_FALSE(cjk.bytes.empty());
    velmora::testing::TempDir dir;
    const FontData music = make_pua_cff_font(dir);

    constexpr int kW = 1100;
    constexpr int kH = 860;
    // Layout works in points and the picture in pixels. At two pixels per point the canvas becomes
    // 2200 × 1720.
    const auto px_of = [ppp](float points) { return static_cast<int>(points * ppp); };
    auto made = OffscreenCanvas::create(px_of(kW), px_of(kH));
    ASSERT_TRUE(made) << message(made.error());
    auto& canvas = *made;

    Fonts fonts;
    fonts.set_pixels_per_point(ppp);
    fonts.attach_gl();
    const int weights[] = {400, 500, 600};
    // A FontId carries just a size and a family, so each weight needs a family of its own to be
    // chosen by name. The optical size is held at 14 so that the three differ in weight alone.
    for (int w : weights) {
        const std::string family = "inter-" + std::to_string(w);
        fonts.add_font(family, inter.with_axes({{"wght", static_cast<float>(w)}, {"opsz", 14}}),
                       {family, FamilyPriority::first});
        fonts.add_font("cjk-" + family, cjk, {family, FamilyPriority::last});
    }
    fonts.add_font("score-music", music, {"score-music", FamilyPriority::first});

    const char* lines[] = {
        "The quick brown fox jumps over the lazy dog. 0123456789 (Hamburg, Wien)",
        "Größere Übungen für Äpfel, Öfen und Straßen — „Schließen“ …",
        "Съешь же ещё этих мягких французских булок, да выпей чаю.",
        "日本語のテキスト・简体中文字符・繁體中文・한국어 텍스트",
    };
    const float sizes[] = {11.0f, 12.5f, 22.0f};
    const Color32 ink_colour = Color32::from_rgb(0x18, 0x1C, 0x24);

    ShapeList list;
    Painter p(list, {{0, 0}, {kW, kH}});
    float y = 8;
    // Rows of each weight at 22 points, kept to compare their ink.
    float heavy_rows[3][2] = {};
    for (float size : sizes) {
        for (int wi = 0; wi < 3; ++wi) {
            const FontId font{size, "inter-" + std::to_string(weights[wi])};
            const float y_start = y;
            for (const char* line : lines) {
                const auto g = fonts.layout_no_wrap(line, font);
                paint_galley(p, {12, y}, *g, ink_colour);
                y += g->size().y;
            }
            // Noted before the gap of 6 is added, so a band holds its four lines and nothing of
            // the next weight.
            if (size == 22.0f) {
                heavy_rows[wi][0] = y_start;
                heavy_rows[wi][1] = y;
            }
            y += 6;
        }
    }
    // Music glyphs at the smallest and largest notation sizes.
    const auto small = fonts.layout_no_wrap("\uE050\uE062\uE0A4", {kSmallMusic, "score-music"});
    const auto large = fonts.layout_no_wrap("\uE050\uE062\uE0A4", {kLargeMusic, "score-music"});
    paint_galley(p, {12, y}, *small, ink_colour);
    const float large_x = 80;
    paint_galley(p, {large_x, y}, *large, Color32::from_rgb(0x43, 0x53, 0xFF));
    const float music_y = y;
    // The sheet has to fit, or the bar sampled at the end could lie outside the picture.
    ASSERT_LT(y + large->size().y, static_cast<float>(kH));

    ASSERT_TRUE(fonts.upload_atlas());
    const ShapeList* lists[] = {&list};
    const RgbaImage img = canvas->render(lists, ppp, Color32::white());
    const std::filesystem::path out = std::filesystem::read_symlink("/proc/self/exe").parent_path() / file;
    ASSERT_TRUE(write_png(img, out));

    // The number of dark pixels grows with the square of the scale: 20000 at one pixel per point,
    // 80000 at two.
    EXPECT_GT(ink(img, 0, px_of(kH)).pixels, static_cast<int>(20000 * ppp * ppp));
    // Heavier instances put down more ink for the same text.
    const Ink w400 = ink(img, px_of(heavy_rows[0][0]), px_of(heavy_rows[0][1]));
    const Ink w600 = ink(img, px_of(heavy_rows[2][0]), px_of(heavy_rows[2][1]));
    EXPECT_GT(w600.sum, w400.sum * 1.1);
    // The middle of the large music bar is solid accent.
    const float bar_x = large_x + (100 + 500) / 2000.0f * kLargeMusic;
    // The bar's centre lies 300 units right of its origin, (100 + 500) / 2, and 300 above the
    // baseline, (-200 + 800) / 2. At 81.6 points both are 24.48, so x is 80 + 24.48 = 104.48 and y
    // is that much less than the baseline's.
    const float bar_y = music_y + large->rows()[0].baseline - 0.3f * kLargeMusic;
    const auto px = img.at(px_of(bar_x), px_of(bar_y));
    EXPECT_NEAR(px[0], 0x43, 2);
    EXPECT_NEAR(px[1], 0x53, 2);
    EXPECT_NEAR(px[2], 0xFF, 2);
    fonts.detach_gl();
}

TEST(TextPicture, LanguagesSizesAndWeights) { check_sheet(1.0f, "gui_text_sheet.png"); }
TEST(TextPicture, LanguagesSizesAndWeightsAtTwoPixelsPerPoint) { check_sheet(2.0f, "gui_text_sheet_2x.png"); }

}  // namespace
}  // namespace velmora::gui
