// The staff view's engraving of a 4096-measure two-staff score (first engraving: target
// 100 ms) and of a 116-measure two-staff score of about 1,000 notes (first engraving: target
// 5 ms), each with a steady cached frame (the input comparison only), beside the PDF
// engraving of the same score as the reference ("ratio" = PDF time / staff time, higher is
// faster). Painting the visible systems of the 4096-measure score into a shape list (target
// 1 ms in a 16.7 ms frame) scrolled to its middle, beside the same view at its start: the
// walk must not grow with the measures before the view.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>

#include "engraving_fixture.hpp"
#include "velmora/engrave/score_layout.hpp"
#include "velmora/fonts/gui_fonts.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/painter.hpp"
#include "velmora/kit/fonts.hpp"
#include "velmora/staff/staff_paint.hpp"
#include "velmora/staff/engrave_view.hpp"
#include "velmora/testing/peer_timer.hpp"
#include "velmora/written/build_score.hpp"

namespace {

using namespace velmora;

// Times staff engraving from an empty memory, as a repeat with nothing changed, and as the
// painting of a finished layout. Two scores are built once on first use and fetched before the
// timed loops. Layouts live in the memory of a gui::Context under a key derived from view_id:
// first_engraving removes that entry before each pass, cached_frame fills it once and then leaves
// it alone, and paint_visible engraves once and repeats the painting. The PDF engraver runs over
// the same written score and chords to give the reference time.
constexpr std::size_t measure_count = 4096;

struct LongScore {
    score::WrittenScore written;
    std::vector<score::ChordPlacement> chords;
    std::vector<score::TimelineMeasure> measures;
    std::uint32_t ticks_per_quarter = 0;

    // The input holds the address of written, so this object has to stay alive and in place while
    // the input is in use; the static scores below do.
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
        // Empties the copy in s alone: source refers to the measures of piece, which must stay
        // intact for the loop to read.
        measures.clear();
        for (std::size_t i = 0; i < measure_count; ++i) {
            const std::size_t from = i % source.size();
            for (const auto& c : piece_chords) {
                // A chord keeps its text and its offset within the measure and gets the index of
                // the repeated measure. As i rises, the chords come out in measure order.
                if (c.measure_index == from) s.chords.push_back({c.text, i, c.offset});
            }
            measures.push_back(source[from]);
            measures.back().number = std::to_string(i + 1);
        }
        // Only the score was taken over from the piece, so the timeline is built here, once the
        // last measure is in place and before s.written goes to timeline_measures.
        s.written.timeline = s.written.score.timeline(project.clock.ppq());
        s.measures = score::timeline_measures(s.written, s.ticks_per_quarter);
        return s;
    }();
    return score;
}

// 116 measures of six eighths and a quarter (beamed in pairs, an accidental now and then)
// over a left hand of two halves: 1,044 notes.
const LongScore& piece_116() {
    static const LongScore score = [] {
        // In ticks, so a bar is 3840. The score takes its resolution from p.clock.ppq(), which has
        // to agree with q for a bar to hold four quarters.
        constexpr std::uint64_t q = 960, bar = 4 * q;
        project::Project p = project::Project::create("116 measures");
        const std::uint8_t melody[] = {72, 74, 76, 77, 79, 78, 76, 74, 73, 71, 69, 71, 72, 75, 74, 72};
        const std::uint8_t bass[] = {48, 43, 45, 41, 50, 47, 52, 40};
        for (std::uint64_t m = 0; m < 116; ++m) {
            const std::uint64_t at = m * bar;
            for (std::uint64_t i = 0; i < 6; ++i) {
                // For m = 1 and i = 2 the note runs from 3840 + 960 = 4800 to 3840 + 1440 = 5280,
                // with pitch melody[3] = 77.
                p.add_note_at(at + i * q / 2, at + (i + 1) * q / 2, melody[(m + i) % 16], project::Hand::Right, 80);
            }
            p.add_note_at(at + 3 * q, at + 4 * q, melody[(m + 6) % 16], project::Hand::Right, 80);
            p.add_note_at(at, at + 2 * q, bass[m % 8], project::Hand::Left, 70);
            // The second half takes the next bass entry raised by 7: m = 7 wraps to bass[0] + 7 =
            // 55. The sum is an int, hence the cast; the highest is 59.
            p.add_note_at(at + 2 * q, at + 4 * q, static_cast<std::uint8_t>(bass[(m + 1) % 8] + 7), project::Hand::Left, 70);
        }
        p.normalize_notes();
        LongScore s;
        s.ticks_per_quarter = p.clock.ppq();
        s.written = written::build_score(p);
        s.chords = written::chord_placements(p, s.written);
        s.measures = score::timeline_measures(s.written, s.ticks_per_quarter);
        return s;
    }();
    return score;
}

std::size_t note_count(const LongScore& s) {
    std::size_t n = 0;
    for (const auto& m : s.written.score.parts.at(0).measures) {
        for (const auto& item : m.items) n += std::holds_alternative<score::ScoreNote>(item) ? 1 : 0;
    }
    return n;
}

// Median of three PDF engravings of the same score, in seconds.
double pdf_seconds(const LongScore& s) {
    std::vector<double> runs;
    for (int i = 0; i < 3; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto pdf = engrave::layout_score_pages(s.written, s.chords);
        const auto t1 = std::chrono::steady_clock::now();
        // A failed engraving ends the measurement with a negative time, which first_engraving
        // takes as no peer to report.
        if (!pdf) return -1.0;
        runs.push_back(std::chrono::duration<double>(t1 - t0).count());
    }
    // All three runs are present here, so after sorting index 1 is the median: 0.9, 0.5, 0.6 gives
    // 0.6, and one slow run does not shift it.
    std::sort(runs.begin(), runs.end());
    return runs[1];
}

// The long score's reference time, measured once: the library may call a benchmark function
// several times while it settles the iteration count, and each call would otherwise repeat three
// PDF engravings.
double pdf_seconds() {
    static const double seconds = pdf_seconds(long_score());
    return seconds;
}

const gui::WidgetId view_id = gui::WidgetId::from_key("staff-view");

void first_engraving(benchmark::State& state, const LongScore& s, double peer_seconds) {
    const auto input = s.input();
    gui::Context ctx;
    const gui::WidgetId stored = view_id.with(staff::engraving_memory_key);
    std::size_t systems = 0;
    for (auto _ : state) {
        // Removing the stored engraving makes the next call do the full work again; the pause
        // keeps the cost of the removal out of the time.
        state.PauseTiming();
        ctx.memory().remove_all(stored);
        state.ResumeTiming();
        const auto view = staff::engrave_view(ctx, view_id, input, s.part(), 1200.0f, 800.0f, false, 1.0f);
        systems = view.layout->systems.size();
        benchmark::DoNotOptimize(view.layout.get());
    }
    state.counters["measures"] = static_cast<double>(s.measures.size());
    state.counters["notes"] = static_cast<double>(note_count(s));
    state.counters["systems"] = static_cast<double>(systems);
    if (peer_seconds > 0) velmora::testing::report_against_peer(state, peer_seconds);
}

void BM_StaffFirstEngraving(benchmark::State& state) { first_engraving(state, long_score(), pdf_seconds()); }
// Wall clock time matches the steady_clock reference; the runs go on until at least one second has
// been gathered.
BENCHMARK(BM_StaffFirstEngraving)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

void BM_StaffFirstEngraving116(benchmark::State& state) {
    static const double peer = pdf_seconds(piece_116());
    first_engraving(state, piece_116(), peer);
}
BENCHMARK(BM_StaffFirstEngraving116)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

void cached_frame(benchmark::State& state, const LongScore& s) {
    const auto input = s.input();
    gui::Context ctx;
    // This untimed call fills the memory with the same id and arguments the loop uses, so the loop
    // finds nothing changed.
    staff::engrave_view(ctx, view_id, input, s.part(), 1200.0f, 800.0f, false, 1.0f);
    // Read after the filling call, so the counter reports only engravings made inside the loop; 0
    // means that each timed call reused the layout.
    const std::uint64_t before = ctx.extension<staff::EngravingCount>().engravings;
    for (auto _ : state) {
        const auto view = staff::engrave_view(ctx, view_id, input, s.part(), 1200.0f, 800.0f, false, 1.0f);
        benchmark::DoNotOptimize(view.layout.get());
    }
    state.counters["engravings"] =
        static_cast<double>(ctx.extension<staff::EngravingCount>().engravings - before);
}

void BM_StaffCachedFrame(benchmark::State& state) { cached_frame(state, long_score()); }
BENCHMARK(BM_StaffCachedFrame)->Unit(benchmark::kMicrosecond);

void BM_StaffCachedFrame116(benchmark::State& state) { cached_frame(state, piece_116()); }
BENCHMARK(BM_StaffCachedFrame116)->Unit(benchmark::kMicrosecond);

// One 1200 × 800 view of the long score, its top at system `system_of(count)`.
void paint_visible(benchmark::State& state, bool middle) {
    const auto& s = long_score();
    const auto input = s.input();
    gui::Context ctx;
    gui::install_default_fonts(ctx, velmora::fonts::default_gui_fonts());
    kit::fonts::install_music_font(ctx);
    const vantle::Theme theme = vantle::Theme::light_palette();
    gui::ShapeList list;
    std::size_t shapes = 0;
    std::size_t system = 0;
    // The timed loop sits inside a single frame, which keeps the start and end of the frame and
    // the engraving out of the time.
    ctx.run_frame({}, [&](gui::Context& c) {
        const auto view = staff::engrave_view(c, view_id, input, s.part(), 1200.0f, 800.0f, false, 1.0f);
        const staff::StaffLayout& layout = *view.layout;
        system = middle ? layout.systems.size() / 2 : 0;
        const float top = layout.systems[system].top_y;
        // The clip is in layout coordinates: it starts at the chosen system's top and reaches 800
        // down, which stands in for scrolling.
        const gui::Rect clip{{0.0f, top}, {1200.0f, top + 800.0f}};
        const staff::StaffCursor cursor{layout.systems[system].measures.front().view_measure, 0.5f};
        for (auto _ : state) {
            // Without this the shapes of earlier passes would pile up, and the counter would no
            // longer be that of one view.
            list.clear();
            gui::Painter painter(list, clip);
            staff::paint_notes(c, painter, {&theme, &input}, layout, cursor);
            shapes = list.size();
            benchmark::DoNotOptimize(list.shapes().data());
        }
    });
    state.counters["first_system"] = static_cast<double>(system);
    state.counters["shapes"] = static_cast<double>(shapes);
}

void BM_StaffPaintVisibleStart(benchmark::State& state) { paint_visible(state, false); }
BENCHMARK(BM_StaffPaintVisibleStart)->Unit(benchmark::kMicrosecond);

void BM_StaffPaintVisibleMiddle(benchmark::State& state) { paint_visible(state, true); }
BENCHMARK(BM_StaffPaintVisibleMiddle)->Unit(benchmark::kMicrosecond);

void BM_PdfEngravingReference(benchmark::State& state) {
    const auto& s = long_score();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto pdf = engrave::layout_score_pages(s.written, s.chords);
        if (!pdf) {
            // A failed engraving marks the run as failed and ends it before a size is reported.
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
