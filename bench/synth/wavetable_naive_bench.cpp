// The naive reference of the carrier benchmark: a 2048-point cycle of the same waveform read with
// linear interpolation at 32 phases per sample and decimated by the moment sources' decimator.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "velmora/synth/modular/source_kernel_tables.hpp"

namespace {

constexpr double fs = 48000.0;

// Σ_{n ≤ harmonics} (2/π)(−1)^(n+1) sin(2πnφ)/n.
double saw(double phase, int harmonics) {
    double sum = 0.0;
    for (int n = 1; n <= harmonics; ++n) {
        sum += (n % 2 == 1 ? 2.0 : -2.0) / (std::numbers::pi * n) * std::sin(2.0 * std::numbers::pi * n * phase);
    }
    return sum;
}

void naive(benchmark::State& state, int harmonics) {
    std::vector<double> cycle(2049);
    for (std::size_t i = 0; i < cycle.size(); ++i) cycle[i] = saw(static_cast<double>(i) / 2048.0, harmonics);
    velmora::synth::modular::SourceKernelTables tables;
    velmora::synth::modular::SourceKernel::tables_init(tables);
    velmora::synth::modular::DecimatorState decimator;
    const double d = 440.0 / fs / 32.0;
    double phase = 0.1;
    std::array<double, 32> points{};
    for (auto _ : state) {
        for (double& p : points) {
            const double x = phase * 2048.0;
            const auto i = static_cast<std::size_t>(x);
            p = cycle[i] + (x - static_cast<double>(i)) * (cycle[i + 1] - cycle[i]);
            phase += d;
            phase -= std::floor(phase);
        }
        auto y = velmora::synth::modular::Decimator::decimate_checked(decimator, tables, points);
        benchmark::DoNotOptimize(y);
    }
}

void BM_NaiveReferenceSine(benchmark::State& state) { naive(state, 1); }
void BM_NaiveReferenceSaw64(benchmark::State& state) { naive(state, 64); }
BENCHMARK(BM_NaiveReferenceSine);
BENCHMARK(BM_NaiveReferenceSaw64);

}  // namespace
