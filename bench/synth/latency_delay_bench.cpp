// The fractional latency line per frame beside its floor: a plain stereo 64-tap dot product
// over a contiguous history, with the same double accumulation in the same tap order but no
// ring to walk and no bookkeeping. Target: the line at most 1.2 times the floor.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "velmora/dsp/delay.hpp"
#include "velmora/synth/latency/latency_delay.hpp"

namespace {

using velmora::synth::DelayMode;
using velmora::synth::LatencyDelay;
using velmora::synth::StereoFrame;

constexpr std::size_t block = 4096;
constexpr std::size_t taps = 64;

const std::vector<StereoFrame>& input() {
    static const std::vector<StereoFrame> frames = [] {
        std::vector<StereoFrame> v(block + taps);
        std::uint64_t seed = 11;
        for (StereoFrame& f : v) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            f.left = static_cast<float>(seed >> 40) * 0x1.0p-24f - 0.5f;
            f.right = static_cast<float>((seed >> 16) & 0xffffff) * 0x1.0p-24f - 0.5f;
        }
        return v;
    }();
    return frames;
}

void per_frame(benchmark::State& state) {
    state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations() * block),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void run_line(benchmark::State& state, LatencyDelay& line) {
    const std::vector<StereoFrame>& in = input();
    for (auto _ : state) {
        for (std::size_t i = 0; i < block; ++i) {
            StereoFrame out = line.process(in[i]);
            benchmark::DoNotOptimize(out);
        }
    }
    per_frame(state);
}

// Ring lengths as the alignment builds them: 73 frames (a 40.25-frame delay, the taps wrap in
// most frames) and 1033 frames (1000.5).
void fractional_line(benchmark::State& state) {
    const auto length = static_cast<std::uint64_t>(state.range(0));
    auto line = LatencyDelay::create({DelayMode::Fractional, 0.25f, length, length - 64});
    run_line(state, *line);
}
BENCHMARK(fractional_line)->Arg(73)->Arg(1033);

void integer_line(benchmark::State& state) {
    auto line = LatencyDelay::create({DelayMode::Integer, 0.0f, 100, 100});
    run_line(state, *line);
}
BENCHMARK(integer_line);

// The floor: the newest frame is history[i + 63], tap j reads history[i + 63 − j].
void plain_dot_product(benchmark::State& state) {
    const velmora::dsp::FractionalDelayKernel kernel = velmora::dsp::fractional_delay::kaiser_sinc_kernel(0.25f);
    const std::vector<StereoFrame>& history = input();
    for (auto _ : state) {
        for (std::size_t i = 0; i < block; ++i) {
            const StereoFrame* newest = history.data() + i + taps - 1;
            double left = 0.0;
            double right = 0.0;
            for (std::size_t j = 0; j < taps; ++j) {
                left = left + kernel[j] * static_cast<double>(newest[-static_cast<std::ptrdiff_t>(j)].left);
                right = right + kernel[j] * static_cast<double>(newest[-static_cast<std::ptrdiff_t>(j)].right);
            }
            StereoFrame out{static_cast<float>(left), static_cast<float>(right)};
            benchmark::DoNotOptimize(out);
        }
    }
    per_frame(state);
}
BENCHMARK(plain_dot_product);

}  // namespace
