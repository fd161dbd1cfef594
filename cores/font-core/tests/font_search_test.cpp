#include <sys/stat.h>
#include <unistd.h>

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <hb-ot.h>
#include <hb.h>

#include "font_test_support.hpp"
#include "velmora/fonts/embedded_fonts.hpp"
#include "velmora/fonts/font_sources.hpp"
#include "velmora/testing/setup_skip.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::fonts {
namespace {
namespace fs = std::filesystem;
using test::write_all;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// A stand-in that qualifies as a font; the search never parses what it finds.
std::vector<std::uint8_t> fake_font(std::string_view marker) {
    // Four tag bytes and eight zeros make exactly the twelve bytes that looks_like_font needs, so
    // the marker starts at index 12, where found() reads it back. An empty marker still gives a
    // font that qualifies.
    std::string s = std::string("OTTO") + std::string(8, '\0') + std::string(marker);
    return bytes_of(s);
}

std::vector<std::uint8_t> brotli(const std::vector<std::uint8_t>& in) {
    // BrotliEncoderCompress does not grow its output, so the buffer starts at the worst-case size.
    // size goes in as the capacity and comes out as the number of bytes written, which is why the
    // vector is cut to it afterwards.
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(in.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(), in.data(), &size,
                                      out.data()));
    out.resize(size);
    return out;
}

TEST(LooksLikeFont, NeedsTwelveBytesAndAnSfntTag) {
    struct Case {
        std::string bytes;
        bool font;
    };
    // The first two rows fix the length limit: 4 + 7 = 11 bytes are refused and 4 + 8 = 12
    // accepted. Tags with zero bytes pass an explicit length of 4, since a plain literal would end
    // at its first NUL and give an empty tag.
    const Case cases[] = {
        {std::string("OTTO") + std::string(7, '\0'), false},
        {std::string("OTTO") + std::string(8, '\0'), true},
        {std::string("true") + std::string(8, '\0'), true},
        {std::string("ttcf") + std::string(8, '\0'), true},
        {std::string("\x00\x01\x00\x00", 4) + std::string(8, '\0'), true},
        {std::string("wOFF") + std::string(8, '\0'), false},
        {std::string("\x00\x01\x00\x01", 4) + std::string(8, '\0'), false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(looks_like_font(bytes_of(c.bytes)), c.font) << c.bytes.size();
}

class FontFileTest : public testing::TempDirTest {};

TEST_F(FontFileTest, ReadsPlainAndBrotliFonts) {
    const auto font = fake_font("plain");
    write_all(temp.file("a.otf"), font);
    write_all(temp.file("a.otf.br"), brotli(font));
    EXPECT_EQ(read_font_file(temp.file("a.otf")), font);
    EXPECT_EQ(read_font_file(temp.file("a.otf.br")), font);
    // Only the exact extension "br" means Brotli.
    write_all(temp.file("a.otf.BR"), brotli(font));
    // The file is read as it stands here, and compressed bytes do not begin with a font tag, so
    // the result is empty.
    EXPECT_FALSE(read_font_file(temp.file("a.otf.BR")));
}

TEST_F(FontFileTest, RejectsWhatIsNotARegularFontFile) {
    write_all(temp.file("text.otf"), bytes_of("this is not a font at all"));
    write_all(temp.file("bad.otf.br"), bytes_of("not brotli data, not at all"));
    write_all(temp.file("text.otf.br"), brotli(bytes_of("plain text inside a brotli stream")));
    // The long marker gives the compressed stream a body, so that cutting it in half loses real
    // data and not just an end mark.
    std::string marker(5000, 'x');
    marker.append("tail with some entropy 1234567890");  // appended: g++ 12 warns falsely on `+`
    auto truncated = brotli(fake_font(marker));
    truncated.resize(truncated.size() / 2);
    write_all(temp.file("cut.otf.br"), truncated);
    fs::create_directories(temp.file("dir.otf"));
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    // A reader that opened it that way before checking the file type would hang the test instead
    // of failing it.
    ASSERT_EQ(::mkfifo(temp.file("fifo.otf").c_str(), 0600), 0);
    // Larger than any font the search reads; sparse, so it costs no disk.
    { std::ofstream(temp.file("huge.otf")) << "OTTO"; }
    // Growing the file keeps its valid OTTO tag and fills the rest with zeros, so the size is the
    // one thing left to refuse it for. The limit itself is not tested here, only one byte above
    // it.
    fs::resize_file(temp.file("huge.otf"), max_font_bytes + 1);

    for (const char* name : {"missing.otf", "text.otf", "bad.otf.br", "text.otf.br", "cut.otf.br", "dir.otf",
                             "fifo.otf", "huge.otf"})
        EXPECT_FALSE(read_font_file(temp.file(name))) << name;
}

TEST(DecodeBrotliFont, CapsTheDecodedSize) {
    constexpr std::size_t cap = 1 << 20;
    std::vector<std::uint8_t> big = fake_font("");
    // One byte over the cap must fail and exactly the cap must pass: 1048577 bytes are refused,
    // 1048576 accepted. The last check shows that the default cap is at least that large.
    big.resize(cap + 1, 0);
    EXPECT_FALSE(decode_brotli_font(brotli(big), cap));
    big.resize(cap);
    EXPECT_EQ(decode_brotli_font(brotli(big), cap), big);
    EXPECT_EQ(decode_brotli_font(brotli(big)), big);
}

// The family name of face 0 and whether it maps each of the characters to a glyph.
std::pair<std::string, bool> family_and_coverage(const std::vector<std::uint8_t>& font, std::u32string_view chars) {
    // The blob only points at the caller's bytes and has no destroy callback, so the vector must
    // outlive the face and font made from it.
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(font.data()), static_cast<unsigned>(font.size()),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    hb_font_t* hb = hb_font_create(face);
    char name[128] = {};
    // The size is the buffer's capacity on entry, and HarfBuzz ends the name with a NUL within it.
    // A longer family name would be cut short, not overrun the buffer.
    unsigned size = sizeof name;
    hb_ot_name_get_utf8(face, HB_OT_NAME_ID_FONT_FAMILY, hb_language_from_string("en", -1), &size, name);
    bool covered = true;
    for (char32_t c : chars) {
        hb_codepoint_t glyph = 0;
        // Once one character has no glyph, covered stays false and the later lookups are skipped.
        covered = covered && hb_font_get_nominal_glyph(hb, c, &glyph);
    }
    // Each HarfBuzz object holds its own reference to the one it was made from, so these calls
    // only give up the references taken above.
    hb_font_destroy(hb);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    return {name, covered};
}

TEST(DecodeBrotliFont, GivesTheFontOfAWholeStreamOnly) {
    const auto stream = embedded_cjk_font_stream();
    const auto font = decode_brotli_font(stream);
    ASSERT_TRUE(font);
    // The Simplified Chinese face, showing Chinese, Japanese kana, Korean and Latin text.
    EXPECT_EQ(family_and_coverage(*font, U"中和弦曲かなカナ한글Am7"), std::make_pair(std::string("Noto Sans CJK SC"), true));

    // The carried stream must be longer than 4096 bytes, or the second rejected row would read
    // past its end.
    const std::vector<std::uint8_t> whole(stream.begin(), stream.end());
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } rejected[] = {
        {"the last byte cut off", {whole.begin(), whole.end() - 1}},
        {"the first 4 KiB only", {whole.begin(), whole.begin() + 4096}},
        {"a whole stream of text", brotli(bytes_of("a whole Brotli stream of plain text"))},
        {"not Brotli", bytes_of("garbage, not brotli at all")},
        {"nothing", {}},
    };
    for (const auto& r : rejected) EXPECT_FALSE(decode_brotli_font(r.bytes)) << r.what;
}

TEST(CjkCandidates, FolderOrderAndDepth) {
    const fs::path p = "/a/b/c/d/e/f/g/prog";
    // The second base is the first one written with "./" and a trailing slash, so it becomes a
    // duplicate only after the path is normalised.
    const std::vector<fs::path> bases{p, "/a/b/c/d/e/f/g/./prog/", "/x"};
    const auto files = cjk_candidate_files(bases);
    // Must be an ASSERT: the checks below index the list and step eight entries into it.
    ASSERT_GE(files.size(), 8u);
    const std::vector<fs::path> first{
        p / "share/corvel-software/fonts/NotoSansCJKsc-Regular.otf.br",
        p / "share/corvel-software/fonts/NotoSansCJKsc-Regular.otf",
        p / "Resources/fonts/NotoSansCJKsc-Regular.otf.br",
        p / "Resources/fonts/NotoSansCJKsc-Regular.otf",
        p / "resources/fonts/NotoSansCJKsc-Regular.otf.br",
        p / "resources/fonts/NotoSansCJKsc-Regular.otf",
        p / "fonts/NotoSansCJKsc-Regular.otf.br",
        p / "fonts/NotoSansCJKsc-Regular.otf",
    };
    // One folder gives eight candidates: four sub-folders, each with the compressed file before
    // the plain one. Entry 8 is therefore the first candidate of the parent folder.
    EXPECT_EQ(std::vector<fs::path>(files.begin(), files.begin() + 8), first);
    EXPECT_EQ(files[8], fs::path("/a/b/c/d/e/f/g/share/corvel-software/fonts/NotoSansCJKsc-Regular.otf.br"));
    // Six levels of the first base (the duplicate is dropped), then /x and the root.
    ASSERT_EQ(files.size(), 8u * 6 + 8u * 2);
    // Block 5 is the fifth parent: prog, then g, f, e, d and c, which makes /a/b/c the last folder
    // for this base. The total is 48 + 16 = 64 entries, and the last one lies directly under the
    // root.
    EXPECT_EQ(files[8 * 5], fs::path("/a/b/c/share/corvel-software/fonts/NotoSansCJKsc-Regular.otf.br"));
    EXPECT_EQ(files[8 * 6], fs::path("/x/share/corvel-software/fonts/NotoSansCJKsc-Regular.otf.br"));
    EXPECT_EQ(files.back(), fs::path("/fonts/NotoSansCJKsc-Regular.otf"));
}

class CjkSearchTest : public testing::TempDirTest {
protected:
    // The carried and system fonts are switched off so that a result can only come from files. A
    // test that wants another source turns it on in the returned value.
    FontSearch search_in(const fs::path& base) {
        FontSearch s;
        s.base_folders = {base};
        s.embedded_font = false;
        s.system_fonts = false;
        return s;
    }
    std::string found(const FontSearch& s) {
        const FontFile f = find_cjk_font(s);
        // Returns the marker of a fake font. No font at all gives the empty string, so a fake font
        // needs a non-empty marker to count as found.
        return f.bytes.size() > 12 ? std::string(f.bytes.begin() + 12, f.bytes.end()) : std::string();
    }
};

TEST_F(CjkSearchTest, EnvironmentPathComesFirstAndBadOnesArePassedOver) {
    const fs::path prog = temp.file("prog");
    write_all(prog / "fonts/NotoSansCJKsc-Regular.otf", fake_font("folder"));
    write_all(temp.file("env.otf"), fake_font("env"));
    write_all(temp.file("notfont.otf"), bytes_of("just some text here"));

    FontSearch s = search_in(prog);
    s.env_path = temp.file("env.otf").string();
    // Both fonts exist at this point, so "env" proves the order and not merely that the path is
    // read. The next two cases keep the folder font and spoil only the path, once with a missing
    // file and once with text.
    EXPECT_EQ(found(s), "env");
    s.env_path = temp.file("missing.otf").string();
    EXPECT_EQ(found(s), "folder");
    s.env_path = temp.file("notfont.otf").string();
    EXPECT_EQ(found(s), "folder");
}

TEST_F(CjkSearchTest, InvalidBrotliFallsBackToThePlainFileBeside) {
    const fs::path prog = temp.file("prog");
    write_all(prog / "Resources/fonts/NotoSansCJKsc-Regular.otf.br", bytes_of("garbage, not brotli"));
    write_all(prog / "Resources/fonts/NotoSansCJKsc-Regular.otf", fake_font("plain"));
    write_all(prog / "resources/fonts/NotoSansCJKsc-Regular.otf", fake_font("later"));
    // "later" would show that the bad compressed file made the search give up on the whole folder
    // instead of trying its plain neighbour.
    EXPECT_EQ(found(search_in(prog)), "plain");
    write_all(prog / "share/corvel-software/fonts/NotoSansCJKsc-Regular.otf.br", brotli(fake_font("share")));
    EXPECT_EQ(found(search_in(prog)), "share");
}

TEST_F(CjkSearchTest, LooksFiveFoldersUpAndNoFurther) {
    // Counting up from prog, l6 is the first parent, l2 the fifth and l1 the sixth. The same font
    // is thus out of reach in l1 and found in l2.
    const fs::path prog = temp.file("l1/l2/l3/l4/l5/l6/prog");
    fs::create_directories(prog);
    write_all(temp.file("l1/fonts/NotoSansCJKsc-Regular.otf"), fake_font("sixth"));
    EXPECT_EQ(found(search_in(prog)), "");
    write_all(temp.file("l1/l2/fonts/NotoSansCJKsc-Regular.otf"), fake_font("fifth"));
    EXPECT_EQ(found(search_in(prog)), "fifth");
    // All four sub-folders of a folder come before its parent.
    write_all(prog / "fonts/NotoSansCJKsc-Regular.otf", fake_font("own"));
    write_all(temp.file("l1/l2/l3/l4/l5/l6/Resources/fonts/NotoSansCJKsc-Regular.otf"), fake_font("parent"));
    // Resources ranks above fonts inside one folder, so "parent" would win if the search went by
    // sub-folder first and by folder second.
    EXPECT_EQ(found(search_in(prog)), "own");
}

TEST_F(CjkSearchTest, ProgramFoldersThenTheCarriedFontThenTheAssets) {
    const fs::path prog = temp.file("prog");
    fs::create_directories(prog);
    write_all(temp.file("assets/NotoSansCJKsc-Regular.otf"), fake_font("assets"));
    FontSearch s = search_in(prog);
    s.assets_folder = temp.file("assets");
    // The sources are added from the weakest to the strongest, and each new one must displace the
    // result before it.
    EXPECT_EQ(found(s), "assets");
    s.embedded_font = true;
    const FontFile embedded = find_cjk_font(s);
    EXPECT_EQ(embedded.bytes, decode_brotli_font(embedded_cjk_font_stream()));
    EXPECT_EQ(embedded.face_index, 0u);
    write_all(prog / "fonts/NotoSansCJKsc-Regular.otf", fake_font("prog"));
    EXPECT_EQ(found(s), "prog");
}

TEST(SystemCjkFont, FontconfigGivesTheSimplifiedChineseFace) {
    const auto& font = test::system_cjk();
    if (!font) VELMORA_SKIP_UNLESS_CI("Noto Sans CJK");
    EXPECT_TRUE(looks_like_font(font->bytes));
    // Debian ships a collection; the SC face is not the first one in it.
    if (std::string(font->bytes.begin(), font->bytes.begin() + 4) == "ttcf") {
        EXPECT_GT(font->face_index, 0u);
    }
}

TEST(CjkFallbackFont, SearchesOnceAndKeepsTheResult) {
    start_cjk_font_search();
    const FontFile& first = cjk_fallback_font();
    const FontFile& second = cjk_fallback_font();
    EXPECT_EQ(&first, &second);
    // Runs after cjk_fallback_font() has returned, so the result is ready and must be the same
    // object, not a copy.
    EXPECT_EQ(cjk_fallback_font_if_ready(), &first);
    // The font carried in the program is there whatever the machine has.
    EXPECT_FALSE(first.bytes.empty());
}

}  // namespace
}  // namespace velmora::fonts

namespace velmora::fonts {
namespace {

TEST(DefaultFontSearch, ReadsTheEnvironmentAndTheProgramFolders) {
    ::setenv("CORVEL_CJK_FONT_PATH", "/fonts/\xe5\x92\x8c.otf", 1);
    // The bytes e5 92 8c are one valid UTF-8 character and must come through unchanged. The
    // environment belongs to the whole process, so the variable is unset again before the test
    // ends.
    EXPECT_EQ(default_font_search().env_path, std::optional<std::string>("/fonts/\xe5\x92\x8c.otf"));
    ::setenv("CORVEL_CJK_FONT_PATH", "/fonts/\xff\xfe.otf", 1);  // not UTF-8: ignored
    EXPECT_EQ(default_font_search().env_path, std::nullopt);
    ::unsetenv("CORVEL_CJK_FONT_PATH");
    EXPECT_EQ(default_font_search().env_path, std::nullopt);

    const auto search = default_font_search();
    ASSERT_FALSE(search.base_folders.empty());
    // Linux keeps the path of the running program behind this link, so the expected folder does
    // not depend on the working directory.
    EXPECT_EQ(search.base_folders.back(), std::filesystem::read_symlink("/proc/self/exe").parent_path());
    EXPECT_TRUE(search.embedded_font);
    EXPECT_TRUE(search.system_fonts);
}

}  // namespace
}  // namespace velmora::fonts
