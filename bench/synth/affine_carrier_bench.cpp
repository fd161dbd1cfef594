// The affine carrier per output sample, by its harmonic series and by the reader of cell tables
// (one voice's real-time budget at 48 kHz is 20.8 µs; the naive reference beside it is in
// wavetable_naive_bench.cpp); and the moment prefilter of one sample (32 point steps and one
// enclosure block).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "velmora/synth/phase_reconstruction/moment_prefilter.hpp"
#include "velmora/synth/testing/wavetable_fixture.hpp"
#include "velmora/synth/wavetable/mixture_plan.hpp"

namespace {

using namespace velmora::synth::phase_reconstruction;
namespace fixture = velmora::synth::testing;

constexpr double fs = 48000.0;

PhaseWindow window_at(double phase, double increment, double frequency) {
    PhaseWindow w;
    w.linear = 1;
    w.increment = increment;
    for (std::size_t r = 0; r < 20; ++r) w.rows[r] = {phase + increment * (static_cast<double>(r) - 9.0), 0.0, 0.5, 0.0, frequency};
    return w;
}

void carrier(benchmark::State& state, const std::shared_ptr<WavetableTemplate>& table) {
    const auto plan = WavetableMixturePlan::bind({table, fs, 1, 32}, std::nullopt);
    IntegrationSettings settings;
    settings.accuracy_target = 1e-9;
    settings.split_fraction = 0.25;
    settings.panel_budget = 64;
    settings.component_budget = 16;
    settings.panel_divisor = 4;
    const double f = 440.0, d = f / fs;
    double phase = 0.1;
    PhaseMixtureWork work;
    for (auto _ : state) {
        auto r = mixture_integrator::render_source(settings, window_at(phase, d, f), *plan, work);
        benchmark::DoNotOptimize(r);
        phase += d;
        phase -= std::floor(phase);
    }
    state.counters["budget_ns"] = 20833.0;
}

// The harmonic series of the frames' Fourier coefficients.
void BM_CarrierSine(benchmark::State& state) { carrier(state, fixture::make_template({fixture::sine_wave()}, {64})); }
void BM_CarrierSaw64(benchmark::State& state) { carrier(state, fixture::make_template({fixture::saw_wave(64)}, {64})); }
BENCHMARK(BM_CarrierSine);
BENCHMARK(BM_CarrierSaw64);

// The reader of the frames' cell tables (2048 cells with their moment trees), which comes first.
void BM_CarrierCellsSine(benchmark::State& state) {
    carrier(state, fixture::make_cell_template({fixture::sine_wave()}, 64, 2048));
}
void BM_CarrierCellsSaw64(benchmark::State& state) {
    carrier(state, fixture::make_cell_template({fixture::saw_wave(64)}, 64, 2048));
}
BENCHMARK(BM_CarrierCellsSine);
BENCHMARK(BM_CarrierCellsSaw64);

void BM_PrefilterSample(benchmark::State& state) {
    const PrefilterKernel kernel = Prefilter::build_kernel();
    PrefilterHistory points;
    PrefilterEnclosureHistory enclosures;
    PrefilterBlock block{};
    for (std::size_t n = 0; n < 32; ++n) {
        for (std::size_t k = 0; k < 8; ++k) {
            const double v = 0.01 * static_cast<double>(n + k);
            block[n].points[k] = v;
            block[n].moments[k] = {v, v};
        }
    }
    PrefilterOutputs out;
    for (auto _ : state) {
        double sum = 0.0;
        for (const PrefilterPanel& p : block) sum += Prefilter::apply(points, kernel, p.points).value_or(0.0);
        auto r = Prefilter::apply_block(enclosures, kernel, block, out);
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(r);
    }
    // 32 × 64 point multiply-adds and 32 × 50 enclosure multiply-adds per sample.
    state.counters["point_madds"] = 2048;
    state.counters["enclosure_madds"] = 1600;
}
BENCHMARK(BM_PrefilterSample);

}  // namespace
