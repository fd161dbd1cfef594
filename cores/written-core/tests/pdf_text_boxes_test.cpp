#include <algorithm>
#include <cmath>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/testing/fixture_tools.hpp"
#include "velmora/testing/setup_skip.hpp"
#include "velmora/testing/temp_dir.hpp"
#include "velmora/written/export_pdf.hpp"

// The texts of the exported PDF read back with pdftotext -bbox: on a waltz whose bars carry
// two or three long chord symbols and a tempo change, no two words' ink meets (chord symbols,
// measure numbers, tempo texts, title) and every tempo text stands at max(start + 21, end - 39)
// of its measure.
namespace velmora::written {
namespace {

using project::Hand;

struct Word {
    float x0, y0, x1, y1;
    std::string text;
    int page;
    float height() const { return y1 - y0; }
    // pdftotext's box is the text font's line box, 1.448 of the size from its ascent to its
    // descent (0.288 below the baseline); the letters' ink keeps within 0.78 of the size above
    // the baseline and 0.22 below it.
    float size() const { return height() / 1.448f; }
    float baseline() const { return y1 - 0.288f * size(); }
    bool meets(const Word& o) const {
        const float top = baseline() - 0.78f * size(), bottom = baseline() + 0.22f * size();
        const float o_top = o.baseline() - 0.78f * o.size(), o_bottom = o.baseline() + 0.22f * o.size();
        return page == o.page && x0 < o.x1 && o.x0 < x1 && top < o_bottom && o_top < bottom;
    }
};

// The words of every page, numbered from 0.
std::vector<Word> words_of(const std::string& xhtml) {
    static const std::regex item(
        R"re(<page |<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
    std::vector<Word> out;
    int page = -1;
    for (std::sregex_iterator it(xhtml.begin(), xhtml.end(), item), end; it != end; ++it) {
        if (!(*it)[1].matched) {
            ++page;
            continue;
        }
        out.push_back({std::stof((*it)[1]), std::stof((*it)[2]), std::stof((*it)[3]), std::stof((*it)[4]), (*it)[5], page});
    }
    return out;
}

// 3/4 at 100 BPM, 120 from bar 3; two chords a bar (on 1 and on the "and" of 2), three in bar
// 6; a melody in quarters (bar 7: a quarter, four sixteenths and two eighths) over an
// oom-pah-pah bass.
project::Project waltz() {
    const project::Tempo tempos[] = {{0, 600'000}, {2 * 2880, 500'000}};
    const project::Meter meters[] = {{0, 3, 4}};
    project::Project p = project::Project::create("Waltz progression");
    p.clock = project::ClockData::create(960, tempos, meters).value();
    const std::uint64_t q = 960, bar = 3 * q;
    p.end_tick = 8 * bar;
    const char* labels[] = {"Gmaj7/D", "Bm7b5/D", "Em7", "Am7/C", "D7sus4", "Cmaj7/E", "F#m7b5", "B7/D#"};
    const std::uint8_t bass[] = {38, 38, 40, 36, 38, 40, 42, 39};
    for (std::uint64_t m = 0; m < 8; ++m) {
        const std::uint64_t s = m * bar;
        p.add_note_at(s, s + q, bass[m], Hand::Left, 70);
        for (std::uint64_t k = 1; k < 3; ++k) {
            p.add_note_at(s + k * q, s + (k + 1) * q, 55, Hand::Left, 60);
            p.add_note_at(s + k * q, s + (k + 1) * q, 59, Hand::Left, 60);
        }
        p.add_note_at(s, s + q, 74, Hand::Right, 90);
        if (m == 6) {
            for (std::uint64_t k = 0; k < 4; ++k) {
                p.add_note_at(s + q + k * q / 4, s + q + (k + 1) * q / 4, static_cast<std::uint8_t>(76 - 2 * k), Hand::Right, 90);
            }
            p.add_note_at(s + 2 * q, s + 2 * q + q / 2, 71, Hand::Right, 90);
            p.add_note_at(s + 2 * q + q / 2, s + 3 * q, 72, Hand::Right, 90);
        } else {
            p.add_note_at(s + q, s + 2 * q, 76, Hand::Right, 90);
            p.add_note_at(s + 2 * q, s + 3 * q, 71, Hand::Right, 90);
        }
        if (m == 5) {
            for (std::uint64_t k = 0; k < 3; ++k) p.chords.push_back({s + k * q, s + (k + 1) * q, labels[(m + k) % 8], 1.0f});
        } else {
            p.chords.push_back({s, s + q + q / 2, labels[m], 1.0f});
            p.chords.push_back({s + q + q / 2, s + bar, labels[(m + 1) % 8], 1.0f});
        }
    }
    p.normalize_notes();
    EXPECT_TRUE(p.validate().has_value());
    return p;
}

TEST(PdfTextBoxes, WaltzTextsNeverMeetAndTempoTextsStandInTheirMeasures) {
    if (!velmora::testing::tool_available("pdftotext")) VELMORA_SKIP_UNLESS_CI("pdftotext (poppler-utils)");
    const project::Project piece = waltz();
    const auto pdf = export_pdf(piece, true);
    if (!pdf && pdf.error().find("font") != std::string::npos) VELMORA_SKIP_UNLESS_CI("the CJK text font");
    ASSERT_TRUE(pdf.has_value()) << pdf.error();
    velmora::testing::TempDir dir;
    std::ofstream(dir.file("waltz.pdf"), std::ios::binary)
        .write(reinterpret_cast<const char*>(pdf->data()), static_cast<std::streamsize>(pdf->size()));
    const auto read = velmora::testing::run_tool({"pdftotext", "-bbox", dir.file("waltz.pdf").string(), "-"});
    ASSERT_EQ(read.exit_code, 0) << read.output;
    const std::vector<Word> words = words_of(read.output);

    const std::size_t chords = static_cast<std::size_t>(std::count_if(words.begin(), words.end(), [&](const Word& w) {
        return std::any_of(piece.chords.begin(), piece.chords.end(), [&](const auto& c) { return w.text == c.label; });
    }));
    EXPECT_EQ(chords, piece.chords.size()) << "every chord symbol printed whole";
    for (std::size_t i = 0; i < words.size(); ++i) {
        for (std::size_t j = i + 1; j < words.size(); ++j) {
            EXPECT_FALSE(words[i].meets(words[j])) << '"' << words[i].text << "\" at " << words[i].x0 << "," << words[i].y0
                                                   << " meets \"" << words[j].text << "\" at " << words[j].x0 << "," << words[j].y0;
        }
    }

    // Measure numbers are the 8-point words: each stands 3 pt into its measure.
    std::vector<const Word*> numbers;
    for (const Word& w : words)
        if (std::abs(w.height() - 1.448f * 8.0f) < 0.2f && std::all_of(w.text.begin(), w.text.end(), ::isdigit)) numbers.push_back(&w);
    ASSERT_EQ(numbers.size(), 8u);
    std::size_t tempos = 0;
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i + 1].text != "BPM") continue;
        ++tempos;
        const Word& tempo = words[i];
        // Its measure: the number on its line left of it, and the next number on the line (or
        // the end of the staves).
        const Word* number = nullptr;
        float next = 557.28f;
        for (const Word* n : numbers) {
            if (n->page != tempo.page || std::abs(n->y1 - tempo.y1) > 2.0f) continue;
            if (n->x0 <= tempo.x0 && (number == nullptr || n->x0 > number->x0)) number = n;
        }
        ASSERT_NE(number, nullptr) << tempo.text;
        for (const Word* n : numbers)
            if (n->page == tempo.page && std::abs(n->y1 - tempo.y1) <= 2.0f && n->x0 > number->x0) next = std::min(next, n->x0 - 3.0f);
        // `next` is the measure's end: the next number's measure start, or the end of the staves.
        const float start = number->x0 - 3.0f;
        EXPECT_NEAR(tempo.x0, std::max(start + 21.0f, next - 39.0f), 0.5f) << tempo.text << " BPM in measure " << number->text;
    }
    EXPECT_EQ(tempos, 2u);
}

}  // namespace
}  // namespace velmora::written
