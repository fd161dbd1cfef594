/*
 * Checks that text in an exported PDF looks like the glyphs of its source font. The title is
 * written to a PDF and rasterised by pdftoppm, while the same text is drawn directly with FreeType
 * at the same position, size and resolution. Both become grey images of equal size, compared pixel
 * by pixel. A second drawing with the characters reordered gives the score of a wrong result,
 * which shows that the limit can tell the two apart.
 */
#include <cmath>
#include <fstream>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include "pdf_test_support.hpp"
#include "velmora/testing/setup_skip.hpp"

namespace velmora::pdf {
namespace {

struct Gray {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;  // 255 is paper
    // Rows are stored top to bottom without padding, and the coordinates are not checked here, so
    // callers clip first.
    std::uint8_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

std::optional<Gray> read_pgm(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    // Exactly one whitespace byte separates the header from the pixels; leaving it unread would
    // shift the whole image by one pixel.
    in.get();
    if (magic != "P5" || w <= 0 || h <= 0 || max != 255) return std::nullopt;
    Gray g{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h)};
    in.read(reinterpret_cast<char*>(g.pixels.data()), static_cast<std::streamsize>(g.pixels.size()));
    // A file with too few pixels puts the stream in a failed state, so it gives nullopt rather
    // than a partly filled image.
    return in ? std::optional(g) : std::nullopt;
}

// Draws the text straight from the font file with FreeType, pen moved by the PDF widths.
Gray draw_with_freetype(const fonts::FontFile& file, const PreparedFont& font, std::u32string_view text, float x_pt,
                        float baseline_pt, float size_pt, int dpi, int width, int height) {
    Gray g{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height, 255)};
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    EXPECT_EQ(FT_Init_FreeType(&lib), 0);
    // FreeType reads from this buffer without copying it, so the font bytes must outlive the face.
    EXPECT_EQ(FT_New_Memory_Face(lib, file.bytes.data(), static_cast<FT_Long>(file.bytes.size()),
                                 static_cast<FT_Long>(file.face_index), &face),
              0);
    // Sizes are in 1/64 point, so 24 pt is passed as 1536; a width of 0 means the same as the
    // height.
    FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(size_pt * 64), static_cast<FT_UInt>(dpi), static_cast<FT_UInt>(dpi));
    const float px = static_cast<float>(dpi) / 72.0f;
    double pen = x_pt * px;
    const double baseline = baseline_pt * px;
    for (char32_t c : text) {
        // The pen's fraction goes into the outline and its whole part into the bitmap position
        // below. A pen at 80.25 shifts the glyph by 16/64 pixel and places it from column 80. The
        // transform must be set before the glyph is loaded.
        FT_Vector delta{static_cast<FT_Pos>(std::lround((pen - std::floor(pen)) * 64)), 0};
        FT_Set_Transform(face, nullptr, &delta);
        EXPECT_EQ(FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_NO_HINTING), 0);
        const FT_Bitmap& bm = face->glyph->bitmap;
        const int left = static_cast<int>(std::floor(pen)) + face->glyph->bitmap_left;
        // bitmap_top counts upwards from the baseline while image rows count downwards, hence the
        // subtraction.
        const int top = static_cast<int>(std::lround(baseline)) - face->glyph->bitmap_top;
        for (unsigned r = 0; r < bm.rows; ++r) {
            for (unsigned k = 0; k < bm.width; ++k) {
                const int x = left + static_cast<int>(k), y = top + static_cast<int>(r);
                if (x < 0 || y < 0 || x >= width || y >= height) continue;
                const int ink = bm.buffer[r * static_cast<unsigned>(bm.pitch) + k];
                // Keeps the darker value where glyph boxes overlap, so a blank corner of one glyph
                // can't erase its neighbour.
                g.at(x, y) = static_cast<std::uint8_t>(std::min<int>(g.at(x, y), 255 - ink));
            }
        }
        // Uses the width from the PDF font, not FreeType's advance: 1 em at 24 pt and 144 dpi
        // moves the pen 48 pixels. A character outside the subset makes at() throw.
        pen += font.characters.at(c).width_em * size_pt * px;
    }
    // The face goes first, since closing the library also destroys the faces it still holds.
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return g;
}

// Summed pixel difference relative to the ink of the reference drawing.
double difference(const Gray& a, const Gray& b) {
    double diff = 0, ink = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        diff += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
        ink += 255 - b.pixels[i];
    }
    // Ink missing from a scores 1 and ink moved clear of its place about 2. A blank reference
    // returns 1.0, so an empty drawing can't pass as a match. Both images must have the same size.
    return ink > 0 ? diff / ink : 1.0;
}

TEST(PdfRaster, CjkTitleLooksLikeTheFontItself) {
    const fonts::FontFile* cjk = test::system_cjk();
    if (cjk == nullptr) VELMORA_SKIP_UNLESS_CI("Noto Sans CJK");
    if (!testing::tool_available("pdftoppm")) VELMORA_SKIP_UNLESS_CI("poppler-utils");
    const std::u32string title = U"\u6708\u5149\u594f\u9e23\u66f2 \u548c\u5f26 \u00c9tude";
    const std::string title_utf8 =
        "\xe6\x9c\x88\xe5\x85\x89\xe5\xa5\x8f\xe9\xb8\xa3\xe6\x9b\xb2 \xe5\x92\x8c\xe5\xbc\xa6 \xc3\x89tude";
    const auto font = test::cjk_text_font(title_utf8, {});
    ASSERT_TRUE(font);
    PageCanvas canvas{{}, font, nullptr};
    canvas.text(title_utf8, 40, 80, 24);
    const std::vector<std::vector<ContentOp>> pages{canvas.take_page()};
    const auto bytes = write_document(title_utf8, font.get(), pages);
    ASSERT_TRUE(bytes);
    testing::TempDir temp;
    test::expect_qpdf_clean(temp.file("title.pdf"), *bytes);

    // At 2 pixels a point this window covers 450 by 100 pt from the page's top left, enough for a
    // baseline at 80 pt.
    constexpr int dpi = 144, width = 900, height = 200;
    const auto r = testing::run_tool({"pdftoppm", "-gray", "-r", std::to_string(dpi), "-x", "0", "-y", "0", "-W",
                                      std::to_string(width), "-H", std::to_string(height), "-aaVector", "yes",
                                      temp.file("title.pdf").string(), temp.file("page").string()});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    std::filesystem::path pgm;
    // pdftoppm adds a page number and extension to the given prefix, so the result is found by its
    // extension.
    for (const auto& e : std::filesystem::directory_iterator(temp.path()))
        if (e.path().extension() == ".pgm") pgm = e.path();
    const auto poppler = read_pgm(pgm);
    ASSERT_TRUE(poppler);
    ASSERT_EQ(poppler->width, width);
    ASSERT_EQ(poppler->height, height);

    const Gray direct = draw_with_freetype(*cjk, *font, title, 40, 80, 24, dpi, width, height);
    const double same = difference(*poppler, direct);
    // A drawing of other characters at the same place shows what a wrong glyph costs.
    const Gray other = draw_with_freetype(*cjk, *font, U"\u548c\u5f26\u6708\u5149\u594f \u66f2\u9e23 \u00c9tude", 40,
                                          80, 24, dpi, width, height);
    // The reordered text uses only characters of the title, so each width lookup still succeeds.
    const double wrong = difference(*poppler, other);
    RecordProperty("difference", std::to_string(same));
    RecordProperty("wrong_glyph_difference", std::to_string(wrong));
    // The two rasterisers smooth edges differently (about 0.1 of the ink); a misplaced or wrong
    // glyph costs several times that.
    EXPECT_LT(same, 0.15) << "wrong glyphs differ by " << wrong;
    EXPECT_GT(wrong, 0.6);
}

}  // namespace
}  // namespace velmora::pdf
