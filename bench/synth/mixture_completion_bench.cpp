// The mixture completion per output sample for moving controls, beside the affine carrier and the
// naive 32× reference of the same executable (affine_carrier_bench.cpp, wavetable_naive_bench.cpp).
// One voice's real-time budget at 48 kHz is 20.8 µs per sample.
#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "velmora/synth/testing/wavetable_fixture.hpp"
#include "velmora/synth/wavetable/mixture_plan.hpp"

namespace {

using namespace velmora::synth::phase_reconstruction;
namespace fixture = velmora::synth::testing;

// Measures one output sample of the mixture integrator at a time, feeding it windows of moving
// phase, amplitude, position and frequency. A control function describes the motion in closed
// form, windows() samples it into 512 consecutive windows, and completion() cycles through them
// against a plan bound once. Since the windows are built beforehand, the cost of evaluating the
// controls stays out of the timing.
constexpr double fs = 48000.0;
constexpr double tau = 2.0 * std::numbers::pi;

// Phase, amplitude, position and frequency at sample time t.
using Controls = std::function<std::array<double, 4>(double)>;

std::vector<PhaseWindow> windows(const Controls& f, std::size_t count) {
    std::vector<PhaseWindow> out(count);
    for (std::size_t n = 0; n < count; ++n) {
        for (std::size_t r = 0; r < 20; ++r) {
            // The 20 rows lie symmetrically around sample n, from n − 9.5 to n + 9.5, with n
            // midway between rows 9 and 10. The first windows reach negative times, so a control
            // function must be valid there too.
            const auto v = f(static_cast<double>(n) + static_cast<double>(r) - 9.5);
            out[n].rows[r] = {v[0], 0.0, v[1], v[2], v[3]};
        }
    }
    return out;
}

void completion(benchmark::State& state, const std::vector<fixture::Waveform>& frames, const Controls& f, bool packed) {
    const auto table = fixture::make_template(frames, {64});
    const auto plan = WavetableMixturePlan::bind({table, fs * 32, 1, 32}, std::nullopt);
    IntegrationSettings settings = fixture::moving_settings(1e-9);
    settings.packed_kernels = packed ? 1 : 0;
    const std::vector<PhaseWindow> ws = windows(f, 512);
    PhaseMixtureWork work;
    std::size_t n = 0;
    double pieces = 0.0, samples = 0.0, failures = 0.0;
    for (auto _ : state) {
        auto r = mixture_integrator::render_source(settings, ws[n], *plan, work);
        benchmark::DoNotOptimize(r);
        pieces += work.candidate_panels;
        samples += 1.0;
        // A failed sample is counted and the loop goes on, so a nonzero failed_samples means the
        // reported time includes failed calls.
        failures += r ? 0.0 : 1.0;
        n = (n + 1) % ws.size();
    }
    // Divides by the 32 panels of each output sample, the factor the plan was bound with: 64
    // pieces per sample would show as 2.
    state.counters["pieces_per_panel"] = pieces / (32.0 * samples);
    state.counters["failed_samples"] = failures;
    state.counters["budget_ns"] = 20833.0;
}

// 440 Hz, 5 Hz vibrato of ±1 %.
std::array<double, 4> slow_vibrato(double t) {
    const double w = tau * 5.0 / fs, f = 440.0, depth = 0.01;
    // Phase is in cycles and is the exact integral of the frequency in the last field, divided by
    // fs; change one and the other must follow. The 512 windows span about a nineteenth of the
    // 9600-sample vibrato period.
    return {0.1 + f / fs * t + depth * f / fs / w * std::sin(w * t), 0.5, 0.0, f * (1.0 + depth * std::cos(w * t))};
}

// 220 Hz carrier, 110 Hz modulator, index 3 radians.
std::array<double, 4> deep_modulation(double t) {
    const double a = tau * 110.0 / fs * t;
    // The frequency runs from 550 Hz down to −110 Hz, so the phase moves backwards for part of
    // each modulator cycle. That cycle lasts about 436 samples, so the 512 windows cover all of
    // it.
    return {0.1 + 220.0 / fs * t + 3.0 / tau * std::sin(a), 0.5, 0.0, 220.0 + 3.0 * 110.0 * std::cos(a)};
}

// 440 Hz across two frames, position swept at 2 Hz.
std::array<double, 4> table_sweep(double t) {
    return {0.1 + 440.0 / fs * t, 0.5, 0.5 + 0.4 * std::sin(tau * 2.0 / fs * t), 440.0};
}

void BM_CompletionSlowVibratoSine(benchmark::State& s) { completion(s, {fixture::sine_wave()}, slow_vibrato, false); }
void BM_CompletionSlowVibratoSaw64(benchmark::State& s) { completion(s, {fixture::saw_wave(64)}, slow_vibrato, false); }
void BM_CompletionSlowVibratoSaw64Packed(benchmark::State& s) {
    completion(s, {fixture::saw_wave(64)}, slow_vibrato, true);
}
void BM_CompletionDeepModulationSaw64(benchmark::State& s) {
    completion(s, {fixture::saw_wave(64)}, deep_modulation, false);
}
void BM_CompletionTableSweep(benchmark::State& s) {
    completion(s, {fixture::sine_wave(), fixture::saw_wave(64)}, table_sweep, false);
}
BENCHMARK(BM_CompletionSlowVibratoSine);
BENCHMARK(BM_CompletionSlowVibratoSaw64);
BENCHMARK(BM_CompletionSlowVibratoSaw64Packed);
BENCHMARK(BM_CompletionDeepModulationSaw64);
BENCHMARK(BM_CompletionTableSweep);

}  // namespace
