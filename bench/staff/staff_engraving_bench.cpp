// The staff view's engraving of a 4096-measure two-staff score: the first engraving (target
// 100 ms once measure spacing is built) and a steady cached frame (target 50 µs: the input
// comparison only), beside the PDF engraving of the same score as the reference ("ratio" =
// PDF time / staff time, higher is faster).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "engraving_fixture.hpp"
#include "velmora/engrave/score_layout.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/staff/engrave_view.hpp"
#include "velmora/testing/peer_timer.hpp"
#include "velmora/written/build_score.hpp"

namespace {

using namespace velmora;

constexpr std::size_t measure_count = 4096;

struct LongScore {
    score::WrittenScore written;
    std::vector<score::ChordPlacement> chords;
    std::vector<score::TimelineMeasure> measures;
    std::uint32_t ticks_per_quarter = 0;

    staff::StaffInput input() const {
        staff::StaffInput in;
        in.score = &written;
        in.measures = measures;
        in.chords = chords;
        in.ticks_per_quarter = ticks_per_quarter;
        return in;
    }
    const score::ScorePart* part() const { return &written.score.parts.at(0); }
};

// The 64-measure piece repeated to 4096 measures, renumbered, with its chords.
const LongScore& long_score() {
    static const LongScore score = [] {
        const auto project = written::test::sixty_four_measure_piece();
        const auto piece = written::build_score(project);
        const auto piece_chords = written::chord_placements(project, piece);
        const auto& source = piece.score.parts.at(0).measures;
        LongScore s;
        s.ticks_per_quarter = project.clock.ppq();
        s.written.score = piece.score;
        auto& measures = s.written.score.parts.at(0).measures;
        measures.clear();
        for (std::size_t i = 0; i < measure_count; ++i) {
            const std::size_t from = i % source.size();
            for (const auto& c : piece_chords) {
                if (c.measure_index == from) s.chords.push_back({c.text, i, c.offset});
            }
            measures.push_back(source[from]);
            measures.back().number = std::to_string(i + 1);
        }
        s.written.timeline = s.written.score.timeline(project.clock.ppq());
        s.measures = score::timeline_measures(s.written, s.ticks_per_quarter);
        return s;
    }();
    return score;
}

// Median of three PDF engravings of the same score, in seconds.
double pdf_seconds() {
    static const double seconds = [] {
        const auto& s = long_score();
        std::vector<double> runs;
        for (int i = 0; i < 3; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            const auto pdf = engrave::layout_score_pages(s.written, s.chords);
            const auto t1 = std::chrono::steady_clock::now();
            if (!pdf) return -1.0;
            runs.push_back(std::chrono::duration<double>(t1 - t0).count());
        }
        std::sort(runs.begin(), runs.end());
        return runs[1];
    }();
    return seconds;
}

const gui::WidgetId view_id = gui::WidgetId::from_key("staff-view");

void BM_StaffFirstEngraving(benchmark::State& state) {
    const auto& s = long_score();
    const auto input = s.input();
    gui::Context ctx;
    const gui::WidgetId stored = view_id.with(staff::engraving_memory_key);
    std::size_t systems = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ctx.memory().remove_all(stored);
        state.ResumeTiming();
        const auto view = staff::engrave_view(ctx, view_id, input, s.part(), 1200.0f, 800.0f, false, 1.0f);
        systems = view.layout->systems.size();
        benchmark::DoNotOptimize(view.layout.get());
    }
    state.counters["measures"] = static_cast<double>(s.measures.size());
    state.counters["systems"] = static_cast<double>(systems);
    const double pdf = pdf_seconds();
    if (pdf > 0) velmora::testing::report_against_peer(state, pdf);
}
BENCHMARK(BM_StaffFirstEngraving)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_StaffCachedFrame(benchmark::State& state) {
    const auto& s = long_score();
    const auto input = s.input();
    gui::Context ctx;
    staff::engrave_view(ctx, view_id, input, s.part(), 1200.0f, 800.0f, false, 1.0f);
    const std::uint64_t before = ctx.extension<staff::EngravingCount>().engravings;
    for (auto _ : state) {
        const auto view = staff::engrave_view(ctx, view_id, input, s.part(), 1200.0f, 800.0f, false, 1.0f);
        benchmark::DoNotOptimize(view.layout.get());
    }
    state.counters["engravings"] =
        static_cast<double>(ctx.extension<staff::EngravingCount>().engravings - before);
}
BENCHMARK(BM_StaffCachedFrame)->Unit(benchmark::kMicrosecond);

void BM_PdfEngravingReference(benchmark::State& state) {
    const auto& s = long_score();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto pdf = engrave::layout_score_pages(s.written, s.chords);
        if (!pdf) {
            state.SkipWithError(pdf.error().c_str());
            return;
        }
        bytes = pdf->size();
        benchmark::DoNotOptimize(pdf->data());
    }
    state.counters["pdf_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PdfEngravingReference)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
