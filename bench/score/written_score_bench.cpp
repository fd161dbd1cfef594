// The written score of a 120,000-note project, rebuilt on every edit. Target: at most 50 ms,
// reported beside a std::stable_sort of the same notes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "velmora/written/build_score.hpp"

namespace {

using velmora::project::Hand;
using velmora::project::Note;
using velmora::project::Project;

// 1800 s hold at most 9000 beats (300 BPM), so 120,000 notes are about 14 per beat: a
// right-hand melody in sixteenths over a four-note chord on every beat, a left-hand bass and
// chord on the beat and an off-beat eighth. Detected onsets jitter by a few ticks and a tenth
// of the notes are entered by hand (no confidence).
Project dense_project() {
    Project p = Project::create("Benchmark");
    p.clock = velmora::project::ClockData::with_tempo(300.0f, 4, 4);
    std::mt19937_64 rng(120'000);
    std::uniform_int_distribution<int> jitter(-40, 40);
    std::uniform_int_distribution<int> step(-2, 2);
    std::uniform_int_distribution<int> tenth(0, 9);
    std::uniform_real_distribution<float> confidence(0.3f, 1.0f);
    const std::uint64_t quarter = 960;
    int melody = 76;
    const auto add = [&](std::uint64_t start, std::uint64_t length, int pitch, Hand hand) {
        if (p.notes.size() >= 120'000) return;
        Note n;
        const auto shifted = static_cast<std::int64_t>(start) + jitter(rng);
        n.start = static_cast<std::uint64_t>(std::max<std::int64_t>(shifted, 0));
        n.end = n.start + length + static_cast<std::uint64_t>(jitter(rng) + 60);
        n.pitch = static_cast<std::uint8_t>(pitch);
        n.velocity = 80;
        n.hand = hand;
        if (tenth(rng) != 0) n.confidence = confidence(rng);
        p.add_note(n);
    };
    for (std::uint64_t beat = 0; p.notes.size() < 120'000; ++beat) {
        const std::uint64_t t = beat * quarter;
        for (std::uint64_t k = 0; k < 4; ++k) {
            melody = std::clamp(melody + step(rng), 72, 96);
            add(t + k * quarter / 4, quarter / 4, melody, Hand::Right);
        }
        for (int tone : {0, 4, 7, 11}) add(t, quarter, 60 + tone, Hand::Right);
        add(t, quarter, 36 + static_cast<int>(beat % 12), Hand::Left);
        for (int tone : {48, 52, 55, 59}) add(t, quarter / 2, tone, Hand::Left);
        add(t + quarter / 2, quarter / 2, 50, Hand::Left);
    }
    p.end_tick = 0;
    p.normalize_notes();
    if (!p.validate()) {
        std::fprintf(stderr, "benchmark project fails validation\n");
        std::abort();
    }
    return p;
}

const Project& project() {
    static const Project p = dense_project();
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
