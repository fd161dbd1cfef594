// Tick <-> seconds conversion on a 64-segment map: the views convert every frame and the
// analysis per note. Target: at least 20 M conversions per second on one core.
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "velmora/project/tempo_map.hpp"

namespace {

using velmora::project::Tempo;
using velmora::project::TempoMap;

// Builds 63 tempo changes at ticks 7,680 to 483,840; with the stretch before the first one that
// makes 64 segments. The fixed seed gives both benchmarks the same map in every run.
TempoMap sixty_four_segments() {
    std::vector<Tempo> tempos;
    std::mt19937_64 rng(64);
    std::uniform_int_distribution<std::uint32_t> micros(300'000, 1'000'000);
    for (std::uint64_t i = 1; i < 64; ++i) tempos.push_back({i * 7'680, micros(rng)});
    return *TempoMap::build(960, tempos, {});
}

constexpr std::size_t batch = 4096;

void BM_SecondsAtTick(benchmark::State& state) {
    const TempoMap map = sixty_four_segments();
    std::mt19937_64 rng(1);
    // The upper bound is 65 * 7,680 = 499,200, past the last change at 483,840, so lookups also
    // land in the final open-ended segment.
    std::uniform_int_distribution<std::uint64_t> tick(0, 64 * 7'680 + 7'680);
    std::vector<std::uint64_t> ticks(batch);
    for (auto& t : ticks) t = tick(rng);
    for (auto _ : state) {
        double sum = 0.0;
        for (std::uint64_t t : ticks) sum += map.seconds_at_tick(t);
        // Using the sum keeps the compiler from dropping the conversions as dead code.
        benchmark::DoNotOptimize(sum);
    }
    // One iteration makes 4,096 conversions, so items per second reads as conversions per second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
}
BENCHMARK(BM_SecondsAtTick);

void BM_TickAtSeconds(benchmark::State& state) {
    const TempoMap map = sixty_four_segments();
    std::mt19937_64 rng(2);
    // The range ends at the time of tick 499,200, so both directions cover the same part of the
    // map.
    std::uniform_real_distribution<double> seconds(0.0, map.seconds_at_tick(65 * 7'680));
    std::vector<double> times(batch);
    for (auto& s : times) s = seconds(rng);
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (double s : times) sum += map.tick_at_seconds(s).value_or(0);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
}
BENCHMARK(BM_TickAtSeconds);

}  // namespace
