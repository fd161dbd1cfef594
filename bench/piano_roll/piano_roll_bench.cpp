// hit_at and the visible-window walk on a 100,000-note index with a 2 s window, beside the
// same queries over a plain list of the same notes (a linear scan).

#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "velmora/piano_roll/hit_test.hpp"
#include "velmora/piano_roll/note_index.hpp"

namespace {

using namespace velmora::piano_roll;

// Times hit testing and window walking over one shared set of generated notes, held both as an
// index and as a plain vector of views copied from that index. The helpers `hit` and `walk` choose
// the source by a flag and then run the same loop on it, so a difference in time comes from how
// the notes are looked up. The fixture is built on first use, before the timed loops, and is only
// read afterwards.
constexpr std::size_t kNotes = 100'000;
constexpr double kSeconds = 3000.0;  // a long recording, about 33 notes a second

struct Fixture {
    RollNoteIndex index;
    std::vector<RollNoteView> views;
    RollGeometry geometry;
    std::vector<std::pair<float, float>> probes;

    Fixture() {
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (std::size_t i = 0; i < kNotes; ++i) {
            // Played in order with a little jitter, as a recording arrives.
            const double start = (static_cast<double>(i) + unit(rng)) * kSeconds / kNotes;
            // Each note starts inside its own 0.03 s slot, so starts ascend: note 50,000 falls
            // between 1500.00 s and 1500.03 s. Lengths run from 0.05 s to 0.95 s, so notes begun
            // shortly before the window can still reach into it.
            const double end = start + 0.05 + unit(rng) * 0.9;
            const auto pitch = static_cast<std::uint8_t>(21 + rng() % 88);
            index.extend(NoteBatch{{}, i, start, end, pitch, 90});
        }
        for (std::size_t i = 0; i < kNotes; ++i) {
            views.push_back(index.note_view(i));
        }
        geometry.content = Rect{{60.0f, 0.0f}, {1060.0f, 128.0f * 16.0f}};
        geometry.key_column = Rect{{0.0f, 0.0f}, {60.0f, 128.0f * 16.0f}};
        geometry.view_start = 1500.0;
        geometry.span = 2.0;
        geometry.length = kSeconds;
        geometry.row_height = 16.0f;
        for (int i = 0; i < 256; ++i) {
            const auto pitch = static_cast<float>(21 + rng() % 88);
            // Aims at the middle of a row in the notes' own pitch range, at a random x: pitch 60
            // gives 2048 - 60.5 * 16 = 1080, the centre of the row from 1072 to 1088.
            probes.emplace_back(60.0f + static_cast<float>(unit(rng)) * 1000.0f,
                                2048.0f - (pitch + 0.5f) * 16.0f);
        }
    }
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

void hit(benchmark::State& state, bool indexed) {
    const Fixture& f = fixture();
    const RollNotes notes = indexed ? RollNotes::indexed(f.index) : RollNotes::list(f.views);
    const RollSelection selection;
    std::size_t i = 0;
    for (auto _ : state) {
        const auto [x, y] = f.probes[i++ % f.probes.size()];
        auto h = hit_at(notes, selection, f.geometry, std::nullopt, x, y, HitTool::Select);
        benchmark::DoNotOptimize(h);
    }
}

void walk(benchmark::State& state, bool indexed) {
    const Fixture& f = fixture();
    const RollNotes notes = indexed ? RollNotes::indexed(f.index) : RollNotes::list(f.views);
    const RollWindow window{f.geometry.view_start, f.geometry.view_start + f.geometry.span, 0, 127};
    std::size_t visible = 0;
    for (auto _ : state) {
        // Reset for each pass, so the counter reports the notes of one walk and not a sum over
        // iterations.
        visible = 0;
        WindowWalk w = notes.in_window(window);
        while (const auto n = w.next()) {
            benchmark::DoNotOptimize(n->id);
            ++visible;
        }
    }
    state.counters["visible_notes"] = static_cast<double>(visible);
}

void BM_HitAt_Index(benchmark::State& s) { hit(s, true); }
void BM_HitAt_LinearScan(benchmark::State& s) { hit(s, false); }
void BM_WindowWalk_Index(benchmark::State& s) { walk(s, true); }
void BM_WindowWalk_LinearScan(benchmark::State& s) { walk(s, false); }

BENCHMARK(BM_HitAt_Index);
BENCHMARK(BM_HitAt_LinearScan);
BENCHMARK(BM_WindowWalk_Index);
BENCHMARK(BM_WindowWalk_LinearScan);

}  // namespace

// Stays outside the unnamed namespace because it defines main, which must be global.
BENCHMARK_MAIN();
