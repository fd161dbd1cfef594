// Engraving and writing a 100-page score. Target: at most 2 s. Reported beside LilyPond's time
// for a score of the same measures when lilypond is installed.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "engraving_fixture.hpp"
#include "velmora/engrave/score_layout.hpp"
#include "velmora/testing/peer_timer.hpp"
#include "velmora/testing/temp_dir.hpp"
#include "velmora/written/build_score.hpp"

namespace {

using namespace velmora;

struct HundredPages {
    score::WrittenScore written;
    std::vector<score::ChordPlacement> chords;
    std::size_t measures = 0;
};

// The 64-measure piece repeated, four measures at a time, until it fills exactly 100 pages.
HundredPages hundred_pages() {
    const auto project = written::test::sixty_four_measure_piece();
    const auto piece = written::build_score(project);
    const auto piece_chords = written::chord_placements(project, piece);
    const auto& source = piece.score.parts.at(0).measures;
    HundredPages h;
    h.written.score = piece.score;
    auto& measures = h.written.score.parts.at(0).measures;
    measures.clear();
    for (;;) {
        for (std::size_t k = 0; k < 4; ++k) {
            const std::size_t from = measures.size() % source.size();
            for (const auto& c : piece_chords) {
                if (c.measure_index == from) h.chords.push_back({c.text, measures.size(), c.offset});
            }
            measures.push_back(source[from]);
            measures.back().number = std::to_string(measures.size());
        }
        const auto pages = engrave::engrave_pages(h.written, h.chords);
        if (!pages || pages->pages.size() > 100) {
            std::fprintf(stderr, "cannot build a 100-page score\n");
            std::abort();
        }
        if (pages->pages.size() == 100) {
            // Fill the last page: keep adding while it stays at 100 pages.
            auto more = h;
            for (std::size_t k = 0; k < 4; ++k) {
                const std::size_t from = more.written.score.parts[0].measures.size() % source.size();
                more.written.score.parts[0].measures.push_back(source[from]);
            }
            if (engrave::engrave_pages(more.written, more.chords)->pages.size() > 100) break;
        }
    }
    h.measures = measures.size();
    return h;
}

// The same number of measures as LilyPond input: two staves, quarters, eighths, a tie, a chord.
std::string lilypond_source(std::size_t measures) {
    std::string upper, lower;
    for (std::size_t i = 0; i < measures; i += 2) {
        upper += "d''4 e''8 f''8 ees''4 d''4~ | d''4 r4 <a' c'' f''>2 |\n";
        lower += "d2 e4 d4 | a,2 f4 b,4 |\n";
    }
    return "\\version \"2.24.0\"\n\\header { title = \"Benchmark\" }\n\\paper { #(set-paper-size \"a4\") }\n"
           "\\score { \\new PianoStaff << \\new Staff { \\key d \\minor \\time 4/4 " + upper +
           " } \\new Staff { \\clef bass \\key d \\minor " + lower + " } >> \\layout { } }\n";
}

void BM_EngraveHundredPages(benchmark::State& state) {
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
    testing::TempDir dir;
    const auto ly = dir.path() / "score.ly";
    std::ofstream(ly) << lilypond_source(score.measures);
    const double peer = testing::time_command({"lilypond", "-s", "-o", (dir.path() / "score").string(), ly.string()}, 1);
    if (peer > 0) testing::report_against_peer(state, peer);
}
BENCHMARK(BM_EngraveHundredPages)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
