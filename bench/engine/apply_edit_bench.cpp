// One edit of a 120,000-note project. Targets: the edit itself (copy, change, sort, validate,
// compare, record) at most 10 times a std::stable_sort of the notes; with the written-score
// rebuild at most 100 ms; 200 edits in a row grow the resident memory by at most 64 MiB.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "../support/dense_project.hpp"

#include "velmora/engine/session.hpp"

namespace {

using velmora::engine::EditCommand;
using velmora::engine::Session;
using velmora::project::Hand;
using velmora::project::Note;
using velmora::project::Project;
namespace edit = velmora::engine::edit;
namespace transform = velmora::engine::transform;


const Project& project_120k() {
    static const Project p = velmora::bench::dense_project(120'000);
    return p;
}

bool note_order(const Note& a, const Note& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.pitch != b.pitch) return a.pitch < b.pitch;
    return a.id < b.id;
}

// The edit the benchmarks time: one note's velocity, alternating so every edit changes.
EditCommand velocity_edit(const Project& p, int i) {
    Note n = p.notes[p.notes.size() / 2];
    n.velocity = static_cast<std::uint8_t>(i % 2 == 0 ? 30 : 90);
    return edit::UpdateNote{n};
}

// Baseline: a stable sort of the notes as the project holds them (already in order) and of the
// same notes shuffled.
void BM_StableSortNotes(benchmark::State& state) {
    std::vector<Note> notes = project_120k().notes;
    if (state.range(0) != 0) std::shuffle(notes.begin(), notes.end(), std::mt19937_64(5));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Note> work = notes;
        state.ResumeTiming();
        std::stable_sort(work.begin(), work.end(), note_order);
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK(BM_StableSortNotes)->Arg(0)->Arg(1)->ArgName("shuffled")->Unit(benchmark::kMillisecond);

// The edit without the written score: prepare the copy, record the replaced project.
void BM_ApplyEditWithoutRebuild(benchmark::State& state) {
    auto current = std::make_shared<const Project>(project_120k());
    velmora::engine::EditHistory history;
    int i = 0;
    for (auto _ : state) {
        auto prepared = velmora::engine::prepare_edit(*current, velocity_edit(*current, i++));
        if (!prepared || !prepared->project) state.SkipWithError("edit did not change the project");
        history.record(current, velmora::engine::snapshot_size(*current));
        current = std::make_shared<const Project>(std::move(*prepared->project));
    }
}
BENCHMARK(BM_ApplyEditWithoutRebuild)->Unit(benchmark::kMillisecond);

void BM_ApplyEditWithRebuild(benchmark::State& state) {
    Session session(project_120k(), {});
    int i = 0;
    for (auto _ : state) {
        auto r = session.apply_edit(velocity_edit(session.project(), i++));
        if (!r) state.SkipWithError(r.error().detail.c_str());
    }
}
BENCHMARK(BM_ApplyEditWithRebuild)->Unit(benchmark::kMillisecond);

std::uint64_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// 200 edits of several kinds in a row; the resident growth is reported beside the history's
// own estimate.
void BM_TwoHundredEditsMemory(benchmark::State& state) {
    for (auto _ : state) {
        Project start = velmora::bench::dense_project(119'900);
        Session session(std::move(start), {});
        const std::uint64_t before = resident_bytes();
        std::uint64_t peak = before;
        for (int i = 0; i < 200; ++i) {
            const Project& p = session.project();
            EditCommand c;
            switch (i % 4) {
                case 0:
                    c = velocity_edit(p, i);
                    break;
                case 1:
                    c = edit::AddNote{60, p.end_tick / 2, p.end_tick / 2 + 480};
                    break;
                case 2: {
                    std::set<std::uint64_t> selection;
                    for (std::size_t k = 0; k < 1000; ++k) selection.insert(p.notes[k * 7].id);
                    c = edit::TransformNotes{std::move(selection), transform::Velocity{static_cast<std::int16_t>(i % 8 == 2 ? 5 : -5)}};
                    break;
                }
                default:
                    c = edit::SetSplit{static_cast<std::uint8_t>(i % 8 == 3 ? 55 : 65)};
                    break;
            }
            auto r = session.apply_edit(std::move(c));
            if (!r) state.SkipWithError(r.error().detail.c_str());
            peak = std::max(peak, resident_bytes());
        }
        const std::uint64_t after = resident_bytes();
        state.counters["rss_growth_MiB"] = static_cast<double>(after - std::min(after, before)) / 1048576.0;
        state.counters["rss_peak_growth_MiB"] = static_cast<double>(peak - before) / 1048576.0;
        state.counters["history_estimate_MiB"] = static_cast<double>(session.history().bytes) / 1048576.0;
        state.counters["history_entries"] = static_cast<double>(session.history().undo.size());
    }
}
BENCHMARK(BM_TwoHundredEditsMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
