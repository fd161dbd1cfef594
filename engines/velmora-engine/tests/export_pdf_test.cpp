/*
 * Exports scores to PDF and judges the bytes with external programs instead of a parser of its
 * own. Most checks follow one path: a project goes through export_pdf, the bytes are written into
 * the fixture's temporary folder, and qpdf, pdffonts, pdftotext or pdftoppm read them back from
 * there. One test starts a copy of the running program so that the font search begins afresh in a
 * new process. The last test compares a rasterised page with a stored grey image, and the PGM and
 * gzip helpers above it serve that comparison.
 */
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include <gtest/gtest.h>

#include "engraving_fixture.hpp"
#include "velmora/engine/demo_study.hpp"
#include "velmora/engrave/score_layout.hpp"
#include "velmora/fonts/embedded_fonts.hpp"
#include "velmora/fonts/font_sources.hpp"
#include "velmora/testing/fixture_tools.hpp"
#include "velmora/testing/setup_skip.hpp"
#include "velmora/testing/temp_dir.hpp"
#include "velmora/written/build_score.hpp"
#include "velmora/written/export_pdf.hpp"

namespace velmora::written {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so it is flushed and closed at the end of the statement. The tools
// that open the file next therefore find it complete.
void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// The fixture owns the temporary folder that the PDFs and rasters go into, and holds the two
// checks the tests share. gtest builds a new fixture object for each test, so files of one test
// are not seen by another.
class ExportPdf : public ::testing::Test {
protected:
    void SetUp() override {
        // The tools are looked up before the test body runs, so a machine without one of them
        // stops here and not halfway through with a confusing tool error.
        for (const char* tool : {"qpdf", "pdffonts", "pdftoppm", "pdftotext"}) {
            if (!testing::tool_available(tool)) VELMORA_SKIP_UNLESS_CI(tool);
        }
    }

    // The ASSERT inside returns from this helper only; the calling test carries on with its next
    // line after such a failure.
    void expect_clean(const fs::path& pdf) {
        const auto check = testing::run_tool({"qpdf", "--check", pdf.string()});
        EXPECT_EQ(check.exit_code, 0) << check.output;
        // The message and the absence of warnings are checked besides the exit code, so a file
        // that qpdf can read but complains about fails too.
        EXPECT_NE(check.output.find("No syntax or stream encoding errors found"), std::string::npos) << check.output;
        EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << check.output;
        // One embedded, subset CID text font and nothing else: notation is drawn as outlines.
        const auto fonts = testing::run_tool({"pdffonts", pdf.string()});
        std::istringstream in(fonts.output);
        std::vector<std::string> rows;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty()) rows.push_back(line);
        }
        // pdffonts prints two heading lines and then one row per font, so three non-empty rows
        // mean exactly one font. This has to be fatal because the next lines index rows[2].
        ASSERT_EQ(rows.size(), 3u) << fonts.output;
        // A subset font's name starts with a tag of six letters and a plus sign, as in
        // ABCDEF+Name, which puts the plus at index 6.
        EXPECT_EQ(rows[2].find('+'), 6u) << rows[2];
        EXPECT_NE(rows[2].find("CID"), std::string::npos) << rows[2];
    }

    std::string text_of(const fs::path& pdf) {
        // The closing dash sends the text to standard output, from where run_tool hands it back.
        // The check after it is an EXPECT because gtest's fatal assertions cannot be used in a
        // function that returns a value.
        const auto r = testing::run_tool({"pdftotext", "-layout", pdf.string(), "-"});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        return r.output;
    }

    testing::TempDir dir_;
};

TEST_F(ExportPdf, TenNoteProjectWithAndWithoutChordSymbols) {
    const auto project = test::ten_note_project();
    ASSERT_TRUE(project.validate().has_value());
    const auto with = export_pdf(project, true);
    ASSERT_TRUE(with.has_value()) << with.error();
    write_file(dir_.path() / "with.pdf", *with);
    expect_clean(dir_.path() / "with.pdf");
    const auto text = text_of(dir_.path() / "with.pdf");
    EXPECT_NE(text.find("Ten notes"), std::string::npos) << text;
    // G7 is a chord label of the project. The second export below looks for the same text and must
    // not find it, which shows that the flag and not the project decides.
    EXPECT_NE(text.find("G7"), std::string::npos) << text;
    EXPECT_NE(text.find("120 BPM"), std::string::npos) << text;

    const auto without = export_pdf(project, false);
    ASSERT_TRUE(without.has_value()) << without.error();
    write_file(dir_.path() / "without.pdf", *without);
    expect_clean(dir_.path() / "without.pdf");
    EXPECT_EQ(text_of(dir_.path() / "without.pdf").find("G7"), std::string::npos);

    // The chord list reaches the engraver unchanged.
    const auto written = build_score(project);
    const auto chords = chord_placements(project, written);
    // This compares whole files byte by byte, so it also needs the layout to give the same bytes
    // for the same input on two calls.
    EXPECT_EQ(*with, *engrave::layout_score_pages(written, chords));
}

// The export takes its text font from the font search of its process. A copy of this test
// program run from an empty folder, with CORVEL_CJK_FONT_PATH naming a file there that does not
// exist, finds no font file, so the font carried in the program has to show the Chinese title
// and chord symbols.
TEST_F(ExportPdf, WithNoFontFileNearTheProgramTheCarriedFontShowsCjkText) {
    // The test plays two parts. With the variable set it is the child process: it exports to the
    // given path and returns. Without it, it is the parent that prepares the folder, starts the
    // child and inspects the PDF.
    if (const char* out = std::getenv("VELMORA_EXPORT_PDF_TO")) {
        // Checked first, so that a font file picked up from the machine cannot make the text
        // checks in the parent pass in place of the carried font.
        ASSERT_EQ(fonts::cjk_fallback_font().bytes, fonts::decode_brotli_font(fonts::embedded_cjk_font_stream()));
        auto project = test::ten_note_project();
        project.title = "小练习曲";
        project.chords.at(0).label = "主和弦";
        project.chords.at(1).label = "属七和弦";
        ASSERT_TRUE(project.validate().has_value());
        const auto bytes = export_pdf(project, true);
        ASSERT_TRUE(bytes.has_value()) << bytes.error();
        write_file(out, *bytes);
        return;
    }
    const fs::path folder = dir_.path() / "empty" / "bin";
    fs::create_directories(folder);
    const fs::path copy = folder / "program";
    // On Linux /proc/self/exe leads to the running program, so the copy holds this very test. The
    // folder contains nothing else.
    fs::copy_file("/proc/self/exe", copy);
    const fs::path pdf = dir_.path() / "cjk.pdf";
    // env sets the two variables for the child alone, leaving this process as it was. The filter
    // names this same test, so the child enters the branch at the top.
    const auto r = testing::run_tool(
        {"/usr/bin/env", "CORVEL_CJK_FONT_PATH=" + (folder / "NotoSansCJKsc-Regular.otf").string(),
         "VELMORA_EXPORT_PDF_TO=" + pdf.string(), copy.string(),
         "--gtest_filter=ExportPdf.WithNoFontFileNearTheProgramTheCarriedFontShowsCjkText"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // A zero exit code is not enough, since a run in which the test was skipped also ends with 0.
    // The summary line shows that one test really ran and passed.
    ASSERT_NE(r.output.find("[  PASSED  ] 1 test."), std::string::npos) << r.output;
    expect_clean(pdf);
    const auto text = text_of(pdf);
    for (const char* shown : {"小练习曲", "主和弦", "属七和弦", "120 BPM"}) {
        EXPECT_NE(text.find(shown), std::string::npos) << shown << " in\n" << text;
    }
}

TEST_F(ExportPdf, SixtyFourMeasurePieceRendersOnSeveralPages) {
    const auto project = test::sixty_four_measure_piece();
    ASSERT_TRUE(project.validate().has_value());
    const auto written = build_score(project);
    ASSERT_EQ(written.score.parts.at(0).measures.size(), 64u);
    // Engraved directly to learn the page count, which the raster at the end has to match.
    const auto engraved = engrave::engrave_pages(written, chord_placements(project, written));
    ASSERT_TRUE(engraved.has_value()) << engraved.error();
    EXPECT_GE(engraved->pages.size(), 3u);

    const auto bytes = export_pdf(project, true);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    const auto pdf = dir_.path() / "piece.pdf";
    write_file(pdf, *bytes);
    expect_clean(pdf);
    const auto text = text_of(pdf);
    for (const char* shown : {"Sixty-four measures", "100 BPM", "140 BPM", "130 BPM", "Em7b5", "Dm/F", "64"}) {
        EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
    }
    // pdftoppm writes one numbered file per page, here with the prefix p and the ending .pgm. The
    // low resolution keeps this quick, as only the number of pages is used.
    const auto raster = testing::run_tool({"pdftoppm", "-r", "40", "-gray", pdf.string(), (dir_.path() / "p").string()});
    EXPECT_EQ(raster.exit_code, 0) << raster.output;
    std::size_t rendered = 0;
    // The comparison adds 0 or 1 per entry. The PDF lies in the same folder, so the ending is what
    // separates the pages from it.
    for (const auto& entry : fs::directory_iterator(dir_.path())) rendered += entry.path().extension() == ".pgm";
    EXPECT_EQ(rendered, engraved->pages.size());
}

// An 8-bit grey image, stored row by row from the top: the pixel at x, y is pixels[y * width + x].
struct Gray {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};

// Reads a binary PGM and gives nullopt for another format, a size that is not positive, a maximum
// other than 255 or too few pixel bytes. With a maximum of 255 each pixel takes one byte, which
// the read below relies on.
std::optional<Gray> parse_pgm(const std::string& data) {
    std::istringstream in(data);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    // The extraction above stops before the single whitespace byte that ends the header. Left in
    // place, it would become the first pixel and shift the image by one.
    in.get();
    if (magic != "P5" || w <= 0 || h <= 0 || max != 255) return std::nullopt;
    Gray g{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * static_cast<std::size_t>(h))};
    in.read(reinterpret_cast<char*>(g.pixels.data()), static_cast<std::streamsize>(g.pixels.size()));
    // A read that comes up short sets the stream's fail state, so a truncated raster is refused
    // here.
    return in ? std::optional(g) : std::nullopt;
}

// A file that cannot be opened gives an empty string, which parse_pgm then refuses for its missing
// magic.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<std::string> read_gzip(const fs::path& path) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    std::string out;
    char buffer[65536];
    // gzread returns 0 at the end and -1 on an error, and both end the loop. Data cut off by an
    // error is caught later, when parse_pgm finds too few pixels.
    for (int n; (n = gzread(f, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    gzclose(f);
    return out;
}

void write_gzip(const fs::path& path, const std::string& data) {
    gzFile f = gzopen(path.c_str(), "wb9");
    ASSERT_NE(f, nullptr);
    gzwrite(f, data.data(), static_cast<unsigned>(data.size()));
    gzclose(f);
}

fs::path source_dir() {
    // A variable that is set but empty counts as unset, so the path fixed at build time is used.
    if (const char* env = std::getenv("VELMORA_SOURCE_DIR"); env && *env) return env;
    return VELMORA_SOURCE_DIR_DEFAULT;
}

// Page 1 of the demo study at 50 dpi against the reviewed reference. A pixel counts as
// different when its grey level is more than 64 away; at most 0.3 % of the pixels may differ,
// which covers anti-aliasing changes of the rasteriser, and no 8 x 8 tile may hold more than
// 8 of them: a missing notehead leaves 12 in its worst tile at this size, far below the page
// total, and edge smoothing spreads its changes thinly over many tiles.
// VELMORA_UPDATE_REFERENCE=1 writes a new reference (review it by eye before committing).
TEST_F(ExportPdf, DemoStudyFirstPageMatchesTheReviewedRaster) {
    const auto bytes = export_pdf(smoke::demo_study(), true);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    const auto pdf = dir_.path() / "piece.pdf";
    write_file(pdf, *bytes);
    // With -singlefile the output is named page.pgm, with no page number added, so the next line
    // can rely on the name.
    const auto r = testing::run_tool(
        {"pdftoppm", "-r", "50", "-gray", "-f", "1", "-l", "1", "-singlefile", pdf.string(), (dir_.path() / "page").string()});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string rendered = read_all(dir_.path() / "page.pgm");
    const auto reference_path = source_dir() / "engines/velmora-engine/tests/data/demo_study_page1_50dpi.pgm.gz";
    if (const char* update = std::getenv("VELMORA_UPDATE_REFERENCE"); update && std::string(update) == "1") {
        // The new reference is then compared with itself: the run checks that it reads back.
        write_gzip(reference_path, rendered);
        std::printf("reference written to %s\n", reference_path.c_str());
    }
    const auto reference_data = read_gzip(reference_path);
    ASSERT_TRUE(reference_data) << reference_path;
    const auto reference = parse_pgm(*reference_data);
    const auto page = parse_pgm(rendered);
    ASSERT_TRUE(reference && page);
    // Both sizes must agree before the loop, because one index is used for both pixel arrays.
    ASSERT_EQ(page->width, reference->width);
    ASSERT_EQ(page->height, reference->height);
    constexpr std::size_t tile = 8;
    const auto width = static_cast<std::size_t>(page->width), height = static_cast<std::size_t>(page->height);
    // Rounded up so that a partly filled last column gets a tile too: a width of 413 gives 420 / 8
    // = 52 tiles.
    const std::size_t tiles_across = (width + tile - 1) / tile;
    std::vector<std::size_t> tile_different(tiles_across * ((height + tile - 1) / tile), 0);
    std::size_t different = 0, inked = 0;
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t i = y * width + x;
            // Levels 255 and 190 are 65 apart and count as different; 255 and 191 are 64 apart and
            // do not.
            const bool differs = std::abs(int{page->pixels[i]} - int{reference->pixels[i]}) > 64;
            different += differs;
            // Tiles are numbered row by row. The pixel at x 20, y 9 belongs to column 2 of tile
            // row 1, which is index tiles_across + 2.
            tile_different[(y / tile) * tiles_across + x / tile] += differs;
            inked += page->pixels[i] < 128;
        }
    }
    // More than 0.5 % of the pixels must be dark. After an update the page is compared with
    // itself, and then this is the check that still notices an empty page.
    EXPECT_GT(inked, page->pixels.size() / 200) << "the page is nearly blank";
    EXPECT_LE(different, page->pixels.size() * 3 / 1000) << different << " of " << page->pixels.size();
    const auto worst = std::max_element(tile_different.begin(), tile_different.end());
    const auto at = static_cast<std::size_t>(worst - tile_different.begin());
    // The message turns the tile index back into the pixel position of the tile's upper left
    // corner: with 52 tiles across, index 54 is x 16, y 8.
    EXPECT_LE(*worst, 8u) << "tile at x " << at % tiles_across * tile << ", y " << at / tiles_across * tile;
}

}  // namespace
}  // namespace velmora::written
