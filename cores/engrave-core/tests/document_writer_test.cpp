/*
 * Checks the PDF writer at two levels: whole documents built from a title, a font and page
 * operations, and the font objects with their ToUnicode map on their own. Whole-document tests
 * mostly draw on a PageCanvas, take its pages, pass them through the fixture's write helper and
 * compare the text of numbered objects. That makes object numbering part of what is pinned: a new
 * or moved object breaks many expectations at once. The last test uses a real CJK font and lets
 * the Poppler tools read the finished file.
 */
#include <gtest/gtest.h>

#include "pdf_test_support.hpp"
#include "velmora/pdf/document_writer.hpp"
#include "velmora/testing/setup_skip.hpp"

namespace velmora::pdf {
namespace {
using test::as_text;
using test::object_text;

// A font with a made-up program: the object structure does not depend on the outlines.
PreparedFont synthetic_font(bool cff) {
    PreparedFont f;
    // The size reappears as /Length1 300, the length before Flate compression.
    f.program = std::vector<std::uint8_t>(300, 0x42);
    f.name = "ABCDEF+Test";
    f.bbox[0] = -100;
    f.bbox[1] = -250.5f;
    f.bbox[2] = 1000;
    f.bbox[3] = 900;
    f.ascent = 880;
    f.descent = -120;
    f.cap_height = 733;
    // Widths are fractions of an em and are written in thousandths, so this becomes the 500 given
    // for glyph 0 in the /W array.
    f.default_width = 0.5f;
    f.cff = cff;
    f.characters[U'A'] = {0.6f, 1};
    f.characters[U'B'] = {0.62f, 2};
    // 0.5555 em is 555.5 thousandths and is expected as 556, so this entry pins the rounding of
    // widths.
    f.characters[U'\u00e9'] = {0.5555f, 3};
    return f;
}

class DocumentTest : public testing::TempDirTest {
protected:
    // Runs the writer, has qpdf check the result under the given file name and returns the bytes
    // as text. A writer error is a non-fatal failure and yields an empty string, so a test that
    // goes on to use the file should assert that the result is not empty.
    std::string write(std::string_view title, const PreparedFont* font, const std::vector<std::vector<ContentOp>>& pages,
                      const char* file = "doc.pdf") {
        const auto bytes = write_document(title, font, pages);
        EXPECT_TRUE(bytes) << (bytes ? "" : message(bytes.error()));
        if (!bytes) return {};
        test::expect_qpdf_clean(temp.file(file), *bytes);
        return as_text(*bytes);
    }
};

TEST_F(DocumentTest, OnePageHasTwelveObjectsInFixedOrder) {
    const PreparedFont font = synthetic_font(true);
    PageCanvas canvas;
    // Canvas y runs down from the top while PDF y runs up from the bottom, so y = 100 on a page
    // 841.89 high comes out as 741.89.
    canvas.line(38, 100, 557.28f, 100, 0.52f);
    const std::string pdf = write("\xc3\x89tude", &font, {canvas.take_page()});
    EXPECT_TRUE(pdf.starts_with("%PDF-1.7\n"));
    EXPECT_EQ(test::count_objects(pdf), 12u);
    // The page tree is object 1 yet names page 9, so its number must be settled before the pages
    // are numbered.
    EXPECT_EQ(object_text(pdf, 1), "<</Type /Pages /Kids [9 0 R] /Count 1>>");
    // Only the first digit of the compressed length is matched, which leaves room for differences
    // in the deflate output.
    EXPECT_TRUE(object_text(pdf, 2).starts_with("<</Length1 300 /Subtype /CIDFontType0C /Filter /FlateDecode /Length 1"));
    EXPECT_EQ(object_text(pdf, 3),
              "<</Type /FontDescriptor /FontName /ABCDEF+Test /Flags 4 /FontBBox [-100 -250.5 1000 900] "
              "/ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 733 /StemV 80 /FontFile3 2 0 R>>");
    EXPECT_EQ(object_text(pdf, 4),
              "<</Type /Font /Subtype /CIDFontType0 /BaseFont /ABCDEF+Test /CIDSystemInfo <</Registry (Adobe) "
              "/Ordering (Identity) /Supplement 0>> /FontDescriptor 3 0 R /DW 1000 /W [0 [500 600 620 556]]>>");
    EXPECT_TRUE(object_text(pdf, 5).starts_with("<</Length "));
    EXPECT_EQ(object_text(pdf, 6),
              "<</Type /Font /Subtype /Type0 /BaseFont /ABCDEF+Test /Encoding /Identity-H /DescendantFonts [4 0 R] "
              "/ToUnicode 5 0 R>>");
    EXPECT_EQ(object_text(pdf, 7), "<</Font <</F1 6 0 R>>>>");
    // The length counts the four operator lines with their newlines, 7 + 12 + 16 + 2 = 37. The
    // extra newline before endstream is not part of it.
    EXPECT_EQ(object_text(pdf, 8), "<</Length 37>>\nstream\n0.52 w\n38 741.89 m\n557.28 741.89 l\nS\n\nendstream");
    EXPECT_EQ(object_text(pdf, 9),
              "<</Type /Page /Parent 1 0 R /Contents 8 0 R /Resources 7 0 R /MediaBox [0 0 595.28 841.89]>>");
    EXPECT_EQ(object_text(pdf, 10), "<</Type /Catalog /Pages 1 0 R>>");
    // The title is a hex string in big-endian UTF-16 after the byte order mark FEFF; 00C9 is the
    // accented capital E.
    EXPECT_EQ(object_text(pdf, 11), "<</Title <FEFF00C90074007500640065>>>");
    // /Size is one more than the 12 objects because entry 0 of the cross-reference table is
    // counted too.
    EXPECT_TRUE(object_text(pdf, 12).starts_with("<</Root 10 0 R /Info 11 0 R /Type /XRef /Size 13 /W [1 4 2] /Index [0 13]"));
}

TEST_F(DocumentTest, PagesTakeTwoNumbersEach) {
    const PreparedFont font = synthetic_font(false);
    std::vector<std::vector<ContentOp>> pages(3);
    PageCanvas canvas;
    for (auto& page : pages) {
        canvas.line(10, 10, 20, 20, 1);
        page = canvas.take_page();
    }
    const std::string pdf = write("Three", &font, pages);
    // Seven shared objects come first (page tree, five for the font, resources), then contents and
    // page for each page, then catalog, info and cross-reference stream: 7 + 6 + 3 = 16.
    EXPECT_EQ(test::count_objects(pdf), 7u + 2 * 3 + 3);
    EXPECT_EQ(object_text(pdf, 1), "<</Type /Pages /Kids [9 0 R 11 0 R 13 0 R] /Count 3>>");
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(object_text(pdf, 9 + 2 * k).find("/Contents " + std::to_string(8 + 2 * k) + " 0 R") != std::string::npos);
    // TrueType outlines: FontFile2 and an identity CID-to-glyph map.
    EXPECT_NE(object_text(pdf, 3).find("/FontFile2 2 0 R"), std::string::npos);
    EXPECT_NE(object_text(pdf, 4).find("/Subtype /CIDFontType2"), std::string::npos);
    EXPECT_TRUE(object_text(pdf, 4).ends_with("/CIDToGIDMap /Identity>>"));
    EXPECT_TRUE(object_text(pdf, 2).starts_with("<</Length1 300 /Filter /FlateDecode /Length 1"));
}

TEST_F(DocumentTest, TitleIsUtf16WithSurrogatePairs) {
    const PreparedFont font = synthetic_font(true);
    // Parentheses and backslash would need escaping in a literal PDF string, but in hex they are
    // plain units 0028, 0029 and 005C. The last character lies above U+FFFF and becomes the pair
    // D83C DFB9. The single page has no operations.
    const std::string pdf = write("(\xe6\x9c\x88)\\ \xf0\x9f\x8e\xb9", &font, {{}});
    EXPECT_EQ(object_text(pdf, 11), "<</Title <FEFF002867080029005C0020D83CDFB9>>>");
}

// The page holds only a line and no text, yet a null font still makes the export fail.
TEST(WriteDocument, WithoutTextFontTheExportFails) {
    PageCanvas canvas;
    canvas.line(0, 0, 10, 10, 1);
    const std::vector<std::vector<ContentOp>> pages{canvas.take_page()};
    const auto r = write_document("Title", nullptr, pages);
    ASSERT_FALSE(r);
    EXPECT_EQ(message(r.error()), "The PDF font cannot show characters in the score title or chords.");
}

TEST(WriteDocument, UnencodableOperationFailsWithTheEncodersText) {
    const PreparedFont font = synthetic_font(true);
    // NaN has no PDF notation, so the encoder's error must come back through write_document with
    // the operator's name in it.
    const std::vector<std::vector<ContentOp>> pages{{ContentOp{"w", {std::numeric_limits<float>::quiet_NaN()}}}};
    const auto r = write_document("Title", &font, pages);
    ASSERT_FALSE(r);
    EXPECT_EQ(message(r.error()), "a PDF number is not finite in content operator w");
}

TEST(FontObjects, SharedGlyphsGiveOneWidthAndOneUnicodeLine) {
    PreparedFont font = synthetic_font(true);
    font.characters[U'\u212b'] = {0.6f, 1};  // ANGSTROM SIGN drawn with the glyph of A
    font.characters[U'Z'] = {0.6f, 7};
    font.characters[U'\U0001F3B9'] = {1.0f, 8};
    PdfDocument doc;
    const auto type0 = font_objects(doc, &font);
    ASSERT_TRUE(type0);
    // No page tree precedes the font here, so each font object is one number lower than in a full
    // document: the Type0 font is 5 instead of 6.
    EXPECT_EQ(type0->number, 5u);
    EXPECT_EQ(doc.object_count(), 5u);
    // Root points at the font, not at a catalog. The output serves only for reading object text.
    doc.trailer().set("Root", *type0);
    const auto out = doc.serialise();
    ASSERT_TRUE(out);
    // Glyphs 0 to 3 form one run; the gap before 7 starts a second. Glyph 1 is listed once
    // although two characters use it.
    EXPECT_NE(object_text(*out, 3).find("/W [0 [500 600 620 556] 7 [600 1000]]"), std::string::npos);
    const std::string cmap = to_unicode_cmap(font);
    // Glyph 1 maps back to U+0041 alone, so six characters give five lines.
    EXPECT_NE(cmap.find("5 beginbfchar\n<0001> <0041>\n<0002> <0042>\n<0003> <00E9>\n<0007> <005A>\n"
                        "<0008> <D83CDFB9>\n"),
              std::string::npos)
        << cmap;
    EXPECT_TRUE(cmap.starts_with("/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"));
    EXPECT_TRUE(cmap.ends_with("endbfchar\nendcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n"));
    EXPECT_EQ(cmap.find("212B"), std::string::npos);
    EXPECT_FALSE(font_objects(doc, nullptr));
}

TEST(FontObjects, ToUnicodeComesInBlocksOfAHundred) {
    PreparedFont font;
    // 230 distinct glyphs must split into blocks of 100, 100 and 30, as the CMap format allows at
    // most 100 entries in a block.
    for (std::uint16_t g = 1; g <= 230; ++g) font.characters[static_cast<char32_t>(0x4E00 + g)] = {1.0f, g};
    const std::string cmap = to_unicode_cmap(font);
    std::vector<std::string> counts;
    for (auto at = cmap.find(" beginbfchar"); at != std::string::npos; at = cmap.find(" beginbfchar", at + 1))
        counts.push_back(cmap.substr(cmap.rfind('\n', at) + 1, at - cmap.rfind('\n', at) - 1));
    EXPECT_EQ(counts, (std::vector<std::string>{"100", "100", "30"}));
}

class CjkDocumentTest : public DocumentTest {
protected:
    void SetUp() override {
        // Checking in SetUp covers every test built on this fixture before its body starts.
        if (test::system_cjk() == nullptr) VELMORA_SKIP_UNLESS_CI("Noto Sans CJK");
    }
};

TEST_F(CjkDocumentTest, PopplerSeesOneSubsetFontAndTheTexts) {
    const std::string title = "\xe6\x9c\x88\xe5\x85\x89\xe5\xa5\x8f\xe9\xb8\xa3\xe6\x9b\xb2 \xc3\x89tude (No. 1)";
    // The literal is split before "5" because 5 is a hex digit and would otherwise be read as part
    // of the \xad escape.
    const std::vector<std::string> chords{"Cmaj7", "F\xe2\x99\xaf" "m7\xe2\x99\xad" "5", "\xe5\x92\x8c\xe5\xbc\xa6"};
    const auto font = test::cjk_text_font(title, chords);
    ASSERT_TRUE(font);
    PageCanvas canvas{{}, font, MusicFont::embedded()};
    canvas.text(title, 60, 80, 20);
    float x = 60;
    for (const auto& c : chords) {
        canvas.text(c, x, 200, 11);
        x += 120;
    }
    canvas.music_glyph(0xE050, 60, 300, 7, false);
    canvas.text("2", 547.28f, 819.89f, 9);
    // Taking the page ends it, so the text drawn next belongs to the second page.
    const auto page1 = canvas.take_page();
    canvas.text("3", 547.28f, 819.89f, 9);
    const std::string pdf = write(title, font.get(), {page1, canvas.take_page()}, "cjk.pdf");
    ASSERT_FALSE(pdf.empty());
    // The Poppler tools read this path, so they depend on the file that the qpdf check in write
    // leaves there.
    const std::string path = temp.file("cjk.pdf").string();

    if (!testing::tool_available("pdffonts")) VELMORA_SKIP_UNLESS_CI("poppler-utils");
    const auto fonts = testing::run_tool({"pdffonts", path});
    ASSERT_EQ(fonts.exit_code, 0) << fonts.output;
    std::vector<std::string> rows;
    std::istringstream lines(fonts.output);
    for (std::string line; std::getline(lines, line);) {
        // Drops the heading and the dashed rule of the pdffonts table, leaving one row per font.
        if (!line.empty() && line.find("---") != 0 && line.find("name ") != 0) rows.push_back(line);
    }
    // Both pages must share one font object, and the music glyph must not bring in a second font.
    ASSERT_EQ(rows.size(), 1u) << fonts.output;
    EXPECT_EQ(rows[0].substr(0, font->name.size()), font->name);
    EXPECT_NE(rows[0].find("CID Type 0C"), std::string::npos) << rows[0];
    // The three yes columns mean embedded, subset and with a ToUnicode map.
    EXPECT_NE(rows[0].find("Identity-H       yes yes yes"), std::string::npos) << rows[0];

    const auto text = testing::run_tool({"pdftotext", "-enc", "UTF-8", path, "-"});
    ASSERT_EQ(text.exit_code, 0) << text.output;
    // With Identity-H the page text holds glyph numbers, so finding the title again depends on the
    // ToUnicode map.
    EXPECT_NE(text.output.find(title), std::string::npos) << text.output;
    for (const auto& c : chords) EXPECT_NE(text.output.find(c), std::string::npos) << c << "\n" << text.output;

    const auto info = testing::run_tool({"pdfinfo", "-enc", "UTF-8", path});
    EXPECT_NE(info.output.find("Title:           " + title), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Pages:           2"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("PDF version:     1.7"), std::string::npos) << info.output;
}

}  // namespace
}  // namespace velmora::pdf
