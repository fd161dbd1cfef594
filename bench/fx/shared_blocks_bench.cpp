// The shared blocks of the dynamics and analysis effects: peak picking over a 2048-bin
// spectrum and the lookahead ring's push (per-block and per-frame sanity figures), and both
// oversampling filter designs together (cold path, target at most 50 µs).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "velmora/fx/filter/fir_design.hpp"
#include "velmora/fx/gate/lookahead.hpp"
#include "velmora/fx/resonance/peaks.hpp"

namespace {

using namespace velmora::fx;

void BM_FindPeaks2048(benchmark::State& state) {
    // Noise at about −60 dB with a few resonances, as the suppressor sees a mix.
    std::mt19937 rng(2048);
    std::exponential_distribution<double> noise(1e6);
    std::vector<double> power(2048);
    for (double& p : power) p = noise(rng);
    for (const std::size_t bin : {90, 200, 201, 420, 700, 1500}) power[bin] = 1e-2 * static_cast<double>(bin % 7 + 1);
    std::vector<double> prefix(power.size() + 1, 0.0);
    for (std::size_t k = 0; k < power.size(); ++k) prefix[k + 1] = prefix[k] + power[k];
    const PeakSettings settings{60.0, 18000.0, 6.0, -60.0, 1.0, 4.0};
    for (auto _ : state) {
        auto peaks = resonance::find_peaks(power, prefix, 48000.0 / 4096.0, settings);
        benchmark::DoNotOptimize(peaks);
    }
}
BENCHMARK(BM_FindPeaks2048)->Unit(benchmark::kMicrosecond);

void BM_LookaheadPush(benchmark::State& state) {
    LookaheadRing ring = LookaheadRing::zeroed(static_cast<std::uint64_t>(state.range(0)));
    float v = 0.25f;
    for (auto _ : state) {
        v = -v;
        auto out = LookaheadGate::push(ring, {v, v, 0.0f, v});
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_LookaheadPush)->Arg(0)->Arg(240);

void BM_OversampleAndHalfbandDesigns(benchmark::State& state) {
    for (auto _ : state) {
        auto fir = OversampleFir::design();
        auto halfband = HalfbandFilter::design();
        benchmark::DoNotOptimize(fir.data());
        benchmark::DoNotOptimize(halfband);
    }
}
BENCHMARK(BM_OversampleAndHalfbandDesigns)->Unit(benchmark::kMicrosecond);

}  // namespace
