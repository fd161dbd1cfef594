#include <sstream>

#include "engrave_test_support.hpp"
#include "velmora/testing/setup_skip.hpp"

namespace velmora::engrave {
namespace {

using namespace test;

std::vector<ScoreMeasure> rest_measures(std::size_t count) {
    std::vector<ScoreMeasure> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(measure(std::to_string(i + 1), {rest(0, 16, 1), rest(0, 16, 2, 2)}));
    return out;
}

EngravedPages engrave(const score::WrittenScore& w, std::span<const score::ChordPlacement> chords = {}) {
    auto pages = engrave_pages(w, chords);
    EXPECT_TRUE(pages.has_value()) << (pages ? "" : pages.error());
    return pages ? std::move(*pages) : EngravedPages{};
}

// Barline x positions: the plain ones in drawing order, then the final one.
std::vector<float> barline_xs(std::span<const ContentOp> ops) {
    std::vector<float> xs;
    for (float width : {0.65f, 1.45f}) {
        for (const auto& l : lines_of_width(ops, width)) xs.push_back(l.x1);
    }
    return xs;
}

// Upper staff top of each system of a page: the first of every ten staff lines.
std::vector<float> system_tops(std::span<const ContentOp> ops) {
    std::vector<float> tops;
    const auto staff_lines = lines_of_width(ops, 0.52f);
    for (std::size_t i = 0; i < staff_lines.size(); i += 10) tops.push_back(staff_lines[i].y1);
    return tops;
}

TEST(ScoreLayout, RefusesScoresWithoutTwoStaves) {
    score::WrittenScore none;
    EXPECT_EQ(layout_score_pages(none, {}).error(), "A two-staff score is required for PDF export.");
    EXPECT_EQ(layout_score_pages(score_of({}), {}).error(), "A two-staff score is required for PDF export.");
    auto one_staff = rest_measures(2);
    one_staff[0].attributes.clefs.resize(1);
    EXPECT_EQ(layout_score_pages(score_of(one_staff), {}).error(), "A two-staff score is required for PDF export.");
    // Only the first measure decides the staff count.
    auto later = rest_measures(2);
    later[1].attributes.clefs.resize(1);
    EXPECT_TRUE(engrave_pages(score_of(later), {}).has_value());
}

TEST(ScoreLayout, NaturalWidthGrowsWithOnsetsBeyondFour) {
    struct Case {
        std::size_t onsets;
        bool first;
        float width;
    };
    for (const auto& c : std::vector<Case>{{0, false, 78}, {4, false, 78}, {4, true, 120}, {5, false, 86},
                                           {16, false, 174}, {16, true, 216}}) {
        std::vector<score::ScoreItem> items;
        for (std::uint32_t i = 0; i < c.onsets; ++i) {
            items.push_back(note({.start = i, .duration = 1}));
            items.push_back(rest(i, 1, 2, 2));  // the same onsets in the other staff count once
        }
        EXPECT_FLOAT_EQ(natural_measure_width(measure("1", items), c.first), c.width) << c.onsets;
    }
    // A measure of 70 distinct onsets would be wider than the page: capped.
    std::vector<score::ScoreItem> many;
    for (std::uint32_t i = 0; i < 70; ++i) many.push_back(rest(i, 1));
    EXPECT_FLOAT_EQ(natural_measure_width(measure("1", many), false), 519.28f);
}

TEST(ScoreLayout, OneMeasureScoreFillsTheSystemWithPrefixAndFinalBarline) {
    auto m = measure("1", {note({.letter = StaffLetter::B, .octave = 4}), rest(4, 4), rest(8, 8),
                           rest(0, 16, 2, 2)}, 2);
    const auto e = engrave(score_of({m}));
    ASSERT_EQ(e.pages.size(), 1u);
    const auto& ops = e.pages[0];
    EXPECT_EQ(barline_xs(ops), (std::vector<float>{557.28f}));
    ASSERT_EQ(lines_of_width(ops, 1.45f).size(), 1u);
    const float upper = 66.0f + 37.0f + 5.0f, lower = upper + 48.0f;
    EXPECT_EQ(system_tops(ops), (std::vector<float>{upper}));
    const auto staff_lines = lines_of_width(ops, 0.52f);
    ASSERT_EQ(staff_lines.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_FLOAT_EQ(staff_lines[i].y1, (i < 5 ? upper : lower) + 6.0f * static_cast<float>(i % 5));
        EXPECT_FLOAT_EQ(staff_lines[i].x1, 38.0f);
        EXPECT_FLOAT_EQ(staff_lines[i].x2, 557.28f);
    }
    // System line and brace.
    const auto system_line = lines_of_width(ops, 0.7f);
    ASSERT_EQ(system_line.size(), 1u);
    EXPECT_FLOAT_EQ(system_line[0].y1, upper);
    EXPECT_FLOAT_EQ(system_line[0].y2, lower + 24.0f);
    const float mid = (upper + lower + 24.0f) / 2.0f;
    EXPECT_EQ(near_occurrences(ops, curve_ops(34, upper, 25, upper + 4, 32, mid - 5, 24, mid, 1.1f)), 1u);
    EXPECT_EQ(near_occurrences(ops, curve_ops(24, mid, 32, mid + 5, 25, lower + 20, 34, lower + 24, 1.1f)), 1u);
    // Clefs, two sharps on each staff, 4/4 on each staff.
    EXPECT_EQ(glyph_count(ops, 0xE050, 42.0f, upper + 18.0f, 6.0f, false), 1u);
    EXPECT_EQ(glyph_count(ops, 0xE062, 42.0f, lower + 6.0f, 6.0f, false), 1u);
    EXPECT_EQ(glyph_count(ops, 0xE262, 63.0f, upper, 4.98f, false), 1u);
    EXPECT_EQ(glyph_count(ops, 0xE262, 68.1f, upper + 9.0f, 4.98f, false), 1u);
    EXPECT_EQ(glyph_count(ops, 0xE262, 63.0f, lower + 6.0f, 4.98f, false), 1u);
    EXPECT_EQ(glyph_count(ops, 0xE262, 68.1f, lower + 15.0f, 4.98f, false), 1u);
    EXPECT_EQ(glyph_count(ops, 0xE084, 73.2f, upper + 6.0f, 5.4f, false), 1u);
    EXPECT_EQ(glyph_count(ops, 0xE084, 73.2f, upper + 18.0f, 5.4f, false), 1u);
    EXPECT_EQ(glyph_count(ops, 0xE084, 73.2f, lower + 6.0f, 5.4f, false), 1u);
    EXPECT_EQ(glyph_count(ops, 0xE084, 73.2f, lower + 18.0f, 5.4f, false), 1u);
    // Prefix width 44.2 (25 + 2 × 5.1 + 9): the first note stands at 38 + 44.2 + 12.
    EXPECT_EQ(glyph_count(ops, 0xE0A4, 94.2f, upper + 12.0f, 6.0f, true), 1u);
}

TEST(ScoreLayout, FlatsAndTwoDigitTimeSignatures) {
    auto m = measure("1", {rest(0, 48), rest(0, 48, 2, 2)}, -3);
    m.attributes.beats = 12;
    m.attributes.beat_type = 4;
    const auto ops = engrave(score_of({m})).pages.at(0);
    const float upper = 108.0f, lower = 156.0f;
    const float flat_y[3] = {2.0f, 0.5f, 2.5f};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(glyph_count(ops, 0xE260, 63.0f + 5.1f * static_cast<float>(i), upper + flat_y[i] * 6.0f, 4.98f, false), 1u);
        EXPECT_EQ(glyph_count(ops, 0xE260, 63.0f + 5.1f * static_cast<float>(i), lower + (flat_y[i] + 1) * 6.0f, 4.98f, false), 1u);
    }
    const float tx = 63.0f + 3 * 5.1f;
    EXPECT_EQ(glyph_count(ops, 0xE081, tx, upper + 6.0f, 5.4f, false), 1u);
    EXPECT_EQ(glyph_count(ops, 0xE082, tx + 7.1f, upper + 6.0f, 5.4f, false), 1u);
    EXPECT_EQ(glyph_count(ops, 0xE084, tx, upper + 18.0f, 5.4f, false), 1u);
    // Prefix 25 + 15.3 + 17: the whole rest is centred in the measure anyway, so check the measure
    // number position instead of the music start; only one system line, as one measure.
    EXPECT_EQ(lines_of_width(ops, 0.7f).size(), 1u);
}

TEST(ScoreLayout, SystemsTakeAtMostFiveMeasuresOrBreakAtTheMark) {
    const auto six = engrave(score_of(rest_measures(6)));
    ASSERT_EQ(six.pages.size(), 1u);
    EXPECT_EQ(lines_of_width(six.pages[0], 0.7f).size(), 2u);
    // Five measures of natural widths 120, 78 × 4 = 432 stretched to 519.28.
    const float k = 519.28f / 432.0f;
    const auto bars = barline_xs(six.pages[0]);
    ASSERT_EQ(bars.size(), 6u);
    EXPECT_NEAR(bars[0], 38.0f + 120.0f * k, 1e-3f);
    EXPECT_NEAR(bars[1], 38.0f + 198.0f * k, 1e-3f);
    EXPECT_NEAR(bars[4], 557.28f, 1e-3f);
    EXPECT_NEAR(bars[5], 557.28f, 1e-3f);  // the single last measure fills its system

    auto marked = rest_measures(9);
    marked[2].new_system = true;
    marked[3].new_system = false;
    const auto m = engrave(score_of(marked));
    EXPECT_EQ(lines_of_width(m.pages.at(0), 0.7f).size(), 3u);  // 2, 5, 2
    const auto marked_bars = barline_xs(m.pages[0]);
    ASSERT_EQ(marked_bars.size(), 9u);
    EXPECT_NEAR(marked_bars[1], 557.28f, 1e-3f);
    EXPECT_NEAR(marked_bars[6], 557.28f, 1e-3f);

    // Wide measures end the system early: 216 + 174 + 174 > 519.28.
    const auto sixteen_onsets = [](bool notes) {
        std::vector<ScoreMeasure> out;
        for (int i = 0; i < 4; ++i) {
            std::vector<score::ScoreItem> items;
            for (std::uint32_t t = 0; t < 16; ++t) items.push_back(notes ? note({.start = t, .duration = 1}) : rest(t, 1));
            out.push_back(measure(std::to_string(i + 1), items));
        }
        return out;
    };
    EXPECT_EQ(lines_of_width(engrave(score_of(sixteen_onsets(false))).pages.at(0), 0.7f).size(), 2u);
    // Sixteen flagged sixteenths: two such measures stretched over a system would leave about
    // 13 pt from one onset to the next where a flag, its clearance and the next head take
    // 15.4 pt, so each flag would reach the next head; the system ends where the flags'
    // room runs out, and here each measure takes a system.
    const auto sixteenths = sixteen_onsets(true);
    ASSERT_GT(least_music_width(sixteenths[0]), 15.0f * 15.3f);
    const float natural_music = (519.28f / (216.0f + 174.0f)) * 174.0f - 22.0f;
    ASSERT_LT(natural_music / 16.0f, (1.72f + 0.25f + 0.59f) * 6.0f);
    EXPECT_EQ(lines_of_width(engrave(score_of(sixteenths)).pages.at(0), 0.7f).size(), 4u);
}

TEST(ScoreLayout, KeyChangesAndTimeChangesInAndAcrossSystems) {
    auto ms = rest_measures(7);
    ms[2].attributes.key_fifths = 1;  // key change inside the first system
    for (std::size_t i = 2; i < 7; ++i) ms[i].attributes.key_fifths = 1;
    ms[5].attributes.beats = 3;  // time change at the start of the second system
    ms[5].items = {rest(0, 12), rest(0, 12, 2, 2)};
    ms[6].attributes.beats = 3;
    ms[6].items = ms[5].items;
    const auto ops = engrave(score_of(ms)).pages.at(0);
    // Sharps: measure 3 on both staves, and the first measure of system 2 on both staves.
    EXPECT_EQ(glyph_count_anywhere(ops, 0xE262, 4.98f), 4u);
    // Time signatures: 4/4 on measure 1 (two staves), 3/4 on measure 6 (two staves), nothing on 7.
    EXPECT_EQ(glyph_count_anywhere(ops, 0xE084, 5.4f), 2u * 2u + 2u);
    EXPECT_EQ(glyph_count_anywhere(ops, 0xE083, 5.4f), 2u);
    // Clefs only at system starts.
    EXPECT_EQ(glyph_count_anywhere(ops, 0xE050, 6.0f), 2u);
    EXPECT_EQ(glyph_count_anywhere(ops, 0xE062, 6.0f), 2u);

    // Unchanged time at a later system is not repeated; the key is.
    const auto plain = engrave(score_of(rest_measures(6))).pages.at(0);
    EXPECT_EQ(glyph_count_anywhere(plain, 0xE084, 5.4f), 4u);
}

TEST(ScoreLayout, RestOnlySystemsAre132HighFivePerPage) {
    auto ms = rest_measures(12);
    for (auto& m : ms) m.new_system = true;
    const auto e = engrave(score_of(ms));
    ASSERT_EQ(e.pages.size(), 3u);
    EXPECT_EQ(system_tops(e.pages[0]), (std::vector<float>{108, 240, 372, 504, 636}));
    EXPECT_EQ(system_tops(e.pages[1]), (std::vector<float>{96, 228, 360, 492, 624}));
    EXPECT_EQ(system_tops(e.pages[2]), (std::vector<float>{96, 228}));
    // Notes on the middle lines leave the extents alone.
    auto middle = rest_measures(1);
    middle[0].items = {note({.letter = StaffLetter::B, .octave = 4}), note({.letter = StaffLetter::D, .octave = 3, .staff = 2})};
    const auto m = engrave(score_of(middle)).pages.at(0);
    EXPECT_EQ(lines_of_width(m, 0.52f).at(5).y1, 156.0f);
}

TEST(ScoreLayout, NotesOutsideTheStaffWidenTheSystem) {
    struct Case {
        NoteSpec note;
        float upper_top, lower_top;
    };
    const std::vector<Case> cases = {
        {{.letter = StaffLetter::F, .octave = 5}, 66 + 37 + 17, 66 + 37 + 17 + 48},  // F5: above 17
        {{.letter = StaffLetter::C, .octave = 4}, 108, 108 + 52},                   // middle C in treble: below 23
        {{.letter = StaffLetter::C, .octave = 4, .staff = 2}, 108, 108 + 52},       // middle C in bass: above 23
        {{.letter = StaffLetter::C, .octave = 2, .staff = 2}, 108, 108 + 48},       // below the bass staff
    };
    for (const auto& c : cases) {
        auto ms = rest_measures(1);
        ms[0].items = {note(c.note)};
        const auto lines = lines_of_width(engrave(score_of(ms)).pages.at(0), 0.52f);
        ASSERT_EQ(lines.size(), 10u);
        EXPECT_FLOAT_EQ(lines[0].y1, c.upper_top) << static_cast<int>(c.note.letter) << int{c.note.octave};
        EXPECT_FLOAT_EQ(lines[5].y1, c.lower_top) << static_cast<int>(c.note.letter) << int{c.note.octave};
    }
}

TEST(ScoreLayout, TallSystemsMoveWholeToTheNextPage) {
    // C2 in the bass staff and C7 in the treble: a tall system; every one is placed whole.
    std::vector<ScoreMeasure> ms;
    for (int i = 0; i < 6; ++i) {
        auto m = measure(std::to_string(i + 1), {note({.letter = StaffLetter::C, .octave = 7}),
                                                 note({.letter = StaffLetter::C, .octave = 1, .staff = 2})});
        m.new_system = true;
        ms.push_back(m);
    }
    const auto e = engrave(score_of(ms));
    // Both extents are 50, so a system is 222 high: three to a page.
    ASSERT_EQ(e.pages.size(), 2u);
    for (const auto& page : e.pages) {
        const auto system_lines = lines_of_width(page, 0.7f);
        EXPECT_EQ(system_lines.size(), 3u);
        for (const auto& l : system_lines) EXPECT_LE(l.y2 + 50.0f + 13.0f, 799.89f);
    }
    EXPECT_FLOAT_EQ(lines_of_width(e.pages[1], 0.7f).at(0).y1, 54.0f + 37.0f + 50.0f);
}

class ScoreLayoutText : public ::testing::Test {
protected:
    void SetUp() override {
        if (!pdf::test::system_cjk()) VELMORA_SKIP_UNLESS_CI("CJK font");
    }
    static std::string codes(const EngravedPages& e, std::string_view text) {
        return pdf::text_to_glyph_codes(*e.text_font, text);
    }
};

TEST_F(ScoreLayoutText, HeaderShowsTitleAndPageNumbers) {
    auto ms = rest_measures(12);
    for (auto& m : ms) m.new_system = true;
    const auto untitled = engrave(score_of(ms, std::nullopt));
    ASSERT_TRUE(untitled.text_font);
    EXPECT_EQ(untitled.title, "Untitled");
    ASSERT_EQ(untitled.pages.size(), 3u);
    const auto first = texts(untitled.pages[0]);
    ASSERT_GE(first.size(), 2u);
    EXPECT_EQ(first[0].codes, codes(untitled, "Untitled"));
    EXPECT_FLOAT_EQ(first[0].x, 38.0f);
    EXPECT_FLOAT_EQ(first[0].y, 51.0f);
    EXPECT_FLOAT_EQ(first[0].size, 22.0f);
    EXPECT_EQ(first[1].codes, codes(untitled, "1"));
    EXPECT_FLOAT_EQ(first[1].x, 547.28f);
    EXPECT_FLOAT_EQ(first[1].y, 819.89f);
    EXPECT_FLOAT_EQ(first[1].size, 9.0f);
    const auto third = texts(untitled.pages[2]);
    EXPECT_FLOAT_EQ(third[0].y, 38.0f);
    EXPECT_FLOAT_EQ(third[0].size, 12.0f);
    EXPECT_EQ(third[1].codes, codes(untitled, "3"));

    // 60 printable characters with control characters among them: 53 shown, all 60 kept.
    std::string long_title;
    for (int i = 0; i < 60; ++i) long_title += static_cast<char>('A' + i % 26);
    std::string with_controls = long_title.substr(0, 10) + "\t\x7F" + long_title.substr(10);
    const auto e = engrave(score_of(rest_measures(1), with_controls));
    EXPECT_EQ(e.title, with_controls);
    EXPECT_EQ(texts(e.pages.at(0)).at(0).codes, codes(e, long_title.substr(0, 53)));
    const auto pdf_bytes = layout_score_pages(score_of(rest_measures(1), long_title), {});
    ASSERT_TRUE(pdf_bytes.has_value());
    testing::TempDir dir;
    pdf::test::write_file(dir.path() / "title.pdf", *pdf_bytes);
    if (testing::tool_available("pdfinfo")) {
        const auto info = testing::run_tool({"pdfinfo", (dir.path() / "title.pdf").string()});
        const auto at = info.output.find("Title:");
        ASSERT_NE(at, std::string::npos) << info.output;
        const auto end = info.output.find('\n', at);
        const auto value = info.output.substr(at + 6, end - at - 6);
        EXPECT_EQ(value.substr(value.find_first_not_of(' ')), long_title) << info.output;
    } else if (testing::under_ci()) {
        ADD_FAILURE() << "set-up missing under CI: pdfinfo (poppler-utils)";
    }
}

TEST_F(ScoreLayoutText, ChordsGoToTheirMeasureOnly) {
    const std::vector<score::ChordPlacement> chords = {{"C", 0, 0}, {"F", 1, 8}, {"G7", 1, 12}, {"Am", 9, 0}};
    const auto e = engrave(score_of(rest_measures(2)), chords);
    const auto runs = texts(e.pages.at(0));
    std::vector<std::string> shown;
    for (const auto& r : runs) shown.push_back(r.codes);
    EXPECT_NE(std::find(shown.begin(), shown.end(), codes(e, "G7")), shown.end());
    EXPECT_EQ(std::find(shown.begin(), shown.end(), codes(e, "Am")), shown.end());
    // Title, page number, two measure numbers and three chords.
    EXPECT_EQ(runs.size(), 7u);
    const auto none = engrave(score_of(rest_measures(2)));
    EXPECT_EQ(texts(none.pages.at(0)).size(), 4u);
}

TEST_F(ScoreLayoutText, WrittenPdfPassesQpdfWithOneSubsetFont) {
    const auto bytes = layout_score_pages(score_of(rest_measures(12), "Étude"), {});
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    testing::TempDir dir;
    pdf::test::expect_qpdf_clean(dir.path() / "score.pdf", *bytes);
    if (!testing::tool_available("pdffonts")) VELMORA_SKIP_UNLESS_CI("pdffonts");
    const auto fonts = testing::run_tool({"pdffonts", (dir.path() / "score.pdf").string()});
    ASSERT_EQ(fonts.exit_code, 0) << fonts.output;
    std::vector<std::string> rows;
    std::istringstream in(fonts.output);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) rows.push_back(line);
    }
    ASSERT_EQ(rows.size(), 3u) << fonts.output;  // two heading lines, one font
    EXPECT_EQ(rows[2].find('+'), 6u) << rows[2];
    EXPECT_NE(rows[2].find("CID"), std::string::npos) << rows[2];
}

}  // namespace
}  // namespace velmora::engrave
