// Engraving and writing a 100-page score. Target: at most 2 s. Reported beside LilyPond's time
// for a score of the same measures when lilypond is installed.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "engraving_fixture.hpp"
#include "velmora/engrave/score_layout.hpp"
#include "velmora/testing/peer_timer.hpp"
#include "velmora/written/build_score.hpp"

namespace {

using namespace velmora;

// The chords lie apart from the score and refer to its measures by index from 0, so both must be
// built together and cover the same measures.
struct HundredPages {
    score::WrittenScore written;
    std::vector<score::ChordPlacement> chords;
    std::size_t measures = 0;
};

// The first `count` measures of the 64-measure piece repeated, renumbered, with its chords.
HundredPages repeated_piece(std::size_t count) {
    // The source piece, its score and its chords are built once and shared, because the page
    // search calls this function about ten times.
    static const auto project = written::test::sixty_four_measure_piece();
    static const auto piece = written::build_score(project);
    static const auto piece_chords = written::chord_placements(project, piece);
    const auto& source = piece.score.parts.at(0).measures;
    HundredPages h;
    h.written.score = piece.score;
    auto& measures = h.written.score.parts.at(0).measures;
    // The score is a copy, so clearing its measures leaves the source intact for the loop below.
    measures.clear();
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t from = i % source.size();
        for (const auto& c : piece_chords) {
            // A chord is repeated with its measure: one at index 3 of the 64 comes back at 67, 131
            // and so on.
            if (c.measure_index == from) h.chords.push_back({c.text, i, c.offset});
        }
        measures.push_back(source[from]);
        // Printed numbers count from 1, while the chord indices count from 0.
        measures.back().number = std::to_string(i + 1);
    }
    h.measures = count;
    return h;
}

// A failed layout counts as 0 pages, which the search takes as fitting; the check on the final
// score then catches it if that layout fails.
std::size_t page_count(const HundredPages& h) {
    const auto pages = engrave::engrave_pages(h.written, h.chords);
    return pages ? pages->pages.size() : 0;
}

// The longest repetition, in whole systems of four measures, that fills exactly 100 pages.
HundredPages hundred_pages() {
    std::size_t low = 4, high = 4096;  // page_count(low) <= 100 < page_count(high)
    while (high - low > 4) {
        // Dividing by 8 and multiplying by 4 halves the sum and rounds down to a whole system: 4
        // and 4096 give 2048. With a gap of at least 8, the result lies strictly between the
        // bounds, so the loop ends.
        const std::size_t mid = (low + high) / 8 * 4;
        (page_count(repeated_piece(mid)) <= 100 ? low : high) = mid;
    }
    auto h = repeated_piece(low);
    // The search only finds the last length of at most 100 pages, which need not be exactly 100.
    if (page_count(h) != 100) {
        std::fprintf(stderr, "cannot build a 100-page score\n");
        std::abort();
    }
    return h;
}

// The same number of measures as LilyPond input: two staves, quarters, eighths, a tie, a chord.
std::string lilypond_source(std::size_t measures) {
    std::string upper, lower;
    // Each pass writes two measures, since the tie crosses the bar line; the multiples of four
    // from the search come out exact.
    for (std::size_t i = 0; i < measures; i += 2) {
        upper += "d''4 e''8 f''8 ees''4 d''4~ | d''4 r4 <a' c'' f''>2 |\n";
        lower += "d2 e4 d4 | a,2 f4 b,4 |\n";
    }
    return "\\version \"2.24.0\"\n\\header { title = \"Benchmark\" }\n\\paper { #(set-paper-size \"a4\") }\n"
           "\\score { \\new PianoStaff << \\new Staff { \\key d \\minor \\time 4/4 " + upper +
           " } \\new Staff { \\clef bass \\key d \\minor " + lower + " } >> \\layout { } }\n";
}

void BM_EngraveHundredPages(benchmark::State& state) {
    // Static, so the costly search runs once, outside the timed loop, even when the library calls
    // this function again.
    static const HundredPages score = hundred_pages();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto pdf = engrave::layout_score_pages(score.written, score.chords);
        if (!pdf) {
            state.SkipWithError(pdf.error().c_str());
            return;
        }
        bytes = pdf->size();
        benchmark::DoNotOptimize(pdf->data());
    }
    state.counters["measures"] = static_cast<double>(score.measures);
    state.counters["pdf_bytes"] = static_cast<double>(bytes);
    // mkdtemp overwrites the X's in place, so the path must be a writable string.
    std::string dir_template = (std::filesystem::temp_directory_path() / "engrave-bench-XXXXXX").string();
    if (mkdtemp(dir_template.data()) == nullptr) return;
    const std::filesystem::path dir = dir_template;
    const auto ly = dir / "score.ly";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // LilyPond reads it.
    std::ofstream(ly) << lilypond_source(score.measures);
    const double peer = velmora::testing::time_command({"lilypond", "-s", "-o", (dir / "score").string(), ly.string()}, 1);
    if (peer > 0) velmora::testing::report_against_peer(state, peer);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}
BENCHMARK(BM_EngraveHundredPages)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
