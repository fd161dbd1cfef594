// Coefficient retunes of the physical noise law per kernel path for 4, 8 and 32 sections, with
// the pole side from the cache (a slope move) and rebuilt (an edge move); and the unchanged
// retune of a law beside a bare loop of four float comparisons.
#include <benchmark/benchmark.h>

#include <cmath>

#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/synth/noise/noise_spectrum.hpp"

namespace {

using namespace velmora::synth::noise;
using velmora::dsp::KernelTier;

void BM_NoiseRetune(benchmark::State& state) {
    const auto kernel = static_cast<NoiseKernel>(state.range(0));
    const auto sections = static_cast<std::size_t>(state.range(1));
    const bool rebuilt = state.range(2) != 0;
    const KernelTier needed = kernel == NoiseKernel::Lanes8   ? KernelTier::Avx512f
                              : kernel == NoiseKernel::Lanes4 ? KernelTier::Avx2
                                                              : KernelTier::Portable;
    if (!velmora::dsp::kernel_tier_supported(needed)) {
        state.SkipWithError("this processor lacks the kernel's instructions");
        return;
    }
    NoisePoleTable poles{};
    for (std::size_t k = 0; k < sections; ++k) poles[k] = 0.625 * std::pow(2.0, 0.6 * static_cast<double>(k));
    NoisePoleCacheTable cache{};
    PhysicalNoiseSections out{};
    NoiseRetuneJob job{&poles, 48000.0, 1.4, 0.0017, sections, true};
    NoiseRetuner::retune_all(job, cache, out);
    job.poles_rebuilt = rebuilt;
    double g = 1.4;
    for (auto _ : state) {
        g = g == 1.4 ? 1.3 : 1.4;
        job.zero_ratio = g;
        NoiseRetuner::run(kernel, job, cache, out);
        benchmark::ClobberMemory();
    }
    state.SetLabel(kernel == NoiseKernel::Lanes8 ? "avx512" : kernel == NoiseKernel::Lanes4 ? "avx" : "scalar");
}
BENCHMARK(BM_NoiseRetune)->ArgsProduct({{0, 1, 2}, {4, 8, 32}, {0, 1}})->ArgNames({"path", "sections", "rebuilt"});

void BM_NoiseRetuneUnchanged(benchmark::State& state) {
    PhysicalNoiseSpectrum law(48000.0f, 32, {});
    const NoiseSpectrumParams same{};
    for (auto _ : state) {
        law.retune(same);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_NoiseRetuneUnchanged);

// The peer: four stored floats compared with four fresh ones, nothing else.
void BM_FourComparisons(benchmark::State& state) {
    NoiseSpectrumGeometry stored{-3.0103f, 20.0f, 20000.0f, 1000.0f};
    NoiseSpectrumGeometry fresh = stored;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fresh);
        const bool equal = fresh.slope == stored.slope && fresh.lower == stored.lower && fresh.upper == stored.upper &&
                           fresh.unity == stored.unity;
        benchmark::DoNotOptimize(equal);
        benchmark::DoNotOptimize(stored);
    }
}
BENCHMARK(BM_FourComparisons);

}  // namespace
