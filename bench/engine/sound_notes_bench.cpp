// The score's note preparation for 120,000 notes beside a std::sort of 120,000 notes by start
// frame, in one run (target: humanise <= 5 × the sort); and the score render of an 80 s piece
// per patch in seconds of audio per CPU second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "velmora/engine/demo_study.hpp"
#include "velmora/engine/sound_notes.hpp"
#include "velmora/engine/sound_render.hpp"

namespace {

using namespace velmora::sound;

constexpr std::size_t count = 120000;

// Piano-like notes: chords of one to four keys every 0.1 to 0.5 s, in shuffled order.
std::vector<TimedNote> notes() {
    std::mt19937_64 rng(120000);
    std::vector<TimedNote> v;
    std::uint64_t t = 0;
    while (v.size() < count) {
        t += 4410 + rng() % 17640;
        const std::size_t chord = 1 + rng() % 4;
        for (std::size_t k = 0; k < chord && v.size() < count; ++k) {
            const std::uint64_t start = t + rng() % 400;
            v.push_back({start, start + 2000 + rng() % 40000, static_cast<std::uint8_t>(36 + rng() % 60),
                         static_cast<std::uint8_t>(30 + rng() % 90)});
        }
    }
    std::shuffle(v.begin(), v.end(), rng);
    return v;
}

std::vector<ChordSpan> spans(std::uint64_t end) {
    std::vector<ChordSpan> s;
    for (std::uint64_t t = 0; t < end; t += 88200) s.push_back({t, t + 80000});
    return s;
}

void BM_Humanise120k(benchmark::State& state) {
    const auto n = notes();
    std::uint64_t end = 0;
    for (const TimedNote& x : n) end = std::max(end, x.end);
    const auto s = spans(end);
    for (auto _ : state) {
        auto out = humanise(n, s, end, nullptr);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Humanise120k)->Unit(benchmark::kMillisecond);

void BM_Sort120k(benchmark::State& state) {
    const auto n = notes();
    for (auto _ : state) {
        auto copy = n;
        std::sort(copy.begin(), copy.end(), [](const TimedNote& a, const TimedNote& b) { return a.start < b.start; });
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_Sort120k)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Seconds of audio per CPU second in "realtime_x".
void BM_RenderPiece(benchmark::State& state) {
    const auto patch = static_cast<velmora::project::Patch>(state.range(0));
    const auto piece = velmora::smoke::two_hand_piece();
    double seconds = 0.0;
    for (auto _ : state) {
        auto clip = velmora::sound::render_notes(piece, patch, nullptr, false);
        if (!clip) state.SkipWithError(clip.error().c_str());
        else seconds = clip->duration_seconds().second;
        benchmark::DoNotOptimize(clip);
    }
    state.counters["realtime_x"] = benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RenderPiece)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
