// The written score of a 120,000-note project, rebuilt on every edit. Target: at most 50 ms,
// reported beside a std::stable_sort of the same notes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "../support/dense_project.hpp"

#include "velmora/written/build_score.hpp"

namespace {

using velmora::project::Hand;
using velmora::project::Note;
using velmora::project::Project;


const Project& project() {
    static const Project p = velmora::bench::dense_project(120'000);
    return p;
}

// As the session rebuilds on an edit: the new score is built while the previous one still
// lives, then replaces it.
void BM_BuildWrittenScore(benchmark::State& state) {
    const Project& p = project();
    auto current = velmora::written::build_score(p);
    for (auto _ : state) {
        auto next = velmora::written::build_score(p);
        std::swap(current, next);
        benchmark::DoNotOptimize(current.items.note_ids.data());
    }
    state.counters["notes"] = static_cast<double>(p.notes.size());
    state.counters["measures"] = static_cast<double>(current.score.parts[0].measures.size());
    state.counters["elements"] = static_cast<double>(current.items.note_ids.size() - 1);
}
BENCHMARK(BM_BuildWrittenScore)->Unit(benchmark::kMillisecond);

// Built and dropped alone: the allocator hands the freed memory back to the system each time,
// so every build also pays for fresh pages.
void BM_BuildWrittenScoreAlone(benchmark::State& state) {
    const Project& p = project();
    for (auto _ : state) {
        const auto written = velmora::written::build_score(p);
        benchmark::DoNotOptimize(written.items.note_ids.data());
    }
}
BENCHMARK(BM_BuildWrittenScoreAlone)->Unit(benchmark::kMillisecond);

// The same notes shuffled and sorted back into project order.
void BM_StableSortNotes(benchmark::State& state) {
    std::vector<Note> shuffled = project().notes;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(7));
    std::vector<Note> notes;
    for (auto _ : state) {
        state.PauseTiming();
        notes = shuffled;
        state.ResumeTiming();
        std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) {
            if (a.start != b.start) return a.start < b.start;
            if (a.pitch != b.pitch) return a.pitch < b.pitch;
            return a.id < b.id;
        });
        benchmark::DoNotOptimize(notes.data());
    }
}
BENCHMARK(BM_StableSortNotes)->Unit(benchmark::kMillisecond);

}  // namespace
