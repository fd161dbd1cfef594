// The voice output stage returning 2:1 and 4:1 oversampled audio to the output rate, in ns per
// output frame, beside libsoxr decimating the same signal by the same factor at its
// high-quality setting (SOXR_HQ) in the same run. Linked stereo filters once and is measured
// against one soxr channel; split stereo against two. Target: faster than soxr per frame.
#include <benchmark/benchmark.h>

#include <soxr.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "velmora/synth/modular/nodes/node_resources.hpp"
#include "velmora/synth/modular/program.hpp"
#include "velmora/synth/modular/runtime/output.hpp"

namespace {

using namespace velmora::synth::modular;

constexpr std::size_t frames = 4096;
constexpr double output_rate = 48000.0;

// frames × factor sub-samples per channel: two tones and a little fixed noise.
std::vector<float> signal(std::size_t factor, double detune) {
    std::vector<float> x(frames * factor);
    std::uint32_t word = 0x9e3779b9u;
    for (std::size_t n = 0; n < x.size(); ++n) {
        word ^= word << 13;
        word ^= word >> 17;
        word ^= word << 5;
        const double t = static_cast<double>(n) / (output_rate * static_cast<double>(factor));
        x[n] = static_cast<float>(0.4 * std::sin(2.0 * M_PI * (440.0 + detune) * t) + 0.2 * std::sin(2.0 * M_PI * 9000.0 * t) +
                                  1e-3 * (static_cast<double>(word) / 4294967296.0 - 0.5));
    }
    return x;
}

OutputStage make_stage(bool graph, std::uint8_t oversampling) {
    ModularProgram program;
    program.oversampling = oversampling;
    PreparedResources resources;
    if (graph) {
        auto item = std::make_shared<SharedResource>();
        item->return_plan = std::make_unique<GeneratorReturnPlan>();
        GeneratorReturnPlan::complete(*item->return_plan);
        resources.return_plan = std::move(item);
    }
    return OutputStage::create(program, resources, OutputLayout{graph, graph ? 0u : 79u, 0, 0});
}

void per_frame(benchmark::State& state) {
    state.counters["ns_per_frame"] =
        benchmark::Counter(static_cast<double>(frames) * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                                   benchmark::Counter::kInvert);
}

// Args: oversampling index 1 or 2, split stereo 0 or 1.
void run_stage(benchmark::State& state, bool graph) {
    const auto index = static_cast<std::uint8_t>(state.range(0));
    const bool split = state.range(1) != 0;
    const std::size_t factor = std::size_t{1} << index;
    const std::vector<float> left = signal(factor, 0.0), right = signal(factor, split ? 3.0 : 0.0);
    OutputStage stage = make_stage(graph, index);
    float sink = 0.0f;
    for (auto _ : state) {
        for (std::size_t f = 0; f < frames; ++f) {
            std::array<float, 4> l{}, r{};
            for (std::size_t k = 0; k < factor; ++k) {
                l[k] = left[f * factor + k];
                r[k] = right[f * factor + k];
            }
            const auto y = stage.process(l, r, 0.8f, 1.0f);
            sink += y[0] + y[1];
        }
        benchmark::DoNotOptimize(sink);
    }
    per_frame(state);
}

void BM_GraphReturn(benchmark::State& state) { run_stage(state, true); }
BENCHMARK(BM_GraphReturn)->Args({1, 0})->Args({2, 0})->Args({1, 1})->Args({2, 1});

void BM_LegacyStereoHistory(benchmark::State& state) { run_stage(state, false); }
BENCHMARK(BM_LegacyStereoHistory)->Args({1, 0})->Args({2, 0})->Args({1, 1})->Args({2, 1});

// Args: oversampling index 1 or 2, channels 1 or 2. The same signal, interleaved, through one
// soxr stream kept open across iterations, 256 output frames per call.
void BM_Peer_SoxrHq(benchmark::State& state) {
    const auto index = static_cast<std::uint8_t>(state.range(0));
    const auto channels = static_cast<unsigned>(state.range(1));
    const std::size_t factor = std::size_t{1} << index;
    const std::vector<float> left = signal(factor, 0.0), right = signal(factor, 3.0);
    std::vector<float> in(left.size() * channels);
    for (std::size_t n = 0; n < left.size(); ++n) {
        in[n * channels] = left[n];
        if (channels == 2) in[n * channels + 1] = right[n];
    }
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t rt = soxr_runtime_spec(1);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_error_t err = nullptr;
    soxr_t down = soxr_create(output_rate * static_cast<double>(factor), output_rate, channels, &err, &io, &q, &rt);
    if (err != nullptr) {
        state.SkipWithError(err);
        return;
    }
    std::vector<float> out(2 * 512 * channels);
    std::size_t made_total = 0;
    for (auto _ : state) {
        for (std::size_t p = 0; p < frames; p += 256) {
            std::size_t used = 0, made = 0;
            soxr_process(down, in.data() + p * factor * channels, 256 * factor, &used, out.data(), 512, &made);
            made_total += made;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    soxr_delete(down);
    benchmark::DoNotOptimize(made_total);
    per_frame(state);
}
BENCHMARK(BM_Peer_SoxrHq)->Args({1, 1})->Args({2, 1})->Args({1, 2})->Args({2, 2});

}  // namespace
