#pragma once

// The benchmark side shared by the effect benchmarks: stereo buffers, the per-sample counter and
// one peer plugin run over the buffers.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "fx_probe.hpp"
#include "plugin_host.hpp"

namespace velmora::bench {

struct StereoBuffers {
    std::vector<float> in_l, in_r, out_l, out_r;
};

// Noise in level steps every 100 ms (at 48 kHz) between -36 and -3 dBFS; the right channel is
// 0.7 of the left plus 0.3 of its own noise.
inline void fill_level_steps(StereoBuffers& b, std::size_t frames, std::uint32_t seed_left, std::uint32_t seed_right) {
    b.in_l.resize(frames);
    b.in_r.resize(frames);
    b.out_l.resize(frames);
    b.out_r.resize(frames);
    const auto l = velmora::fx::probe::noise(frames, seed_left, 1.0);
    const auto r = velmora::fx::probe::noise(frames, seed_right, 1.0);
    const double levels_db[] = {-36, -12, -3, -24, -6, -30, -18, -9, -27, -15};
    for (std::size_t i = 0; i < frames; ++i) {
        const double g = std::pow(10.0, levels_db[(i / 4800) % 10] / 20.0);
        b.in_l[i] = static_cast<float>(g * l[i]);
        b.in_r[i] = static_cast<float>(g * (0.7 * l[i] + 0.3 * r[i]));
    }
}

// The level-step buffers of one benchmark executable, made on first use.
inline StereoBuffers& level_step_buffers(std::size_t frames, std::uint32_t seed_left, std::uint32_t seed_right) {
    static StereoBuffers b = [&] {
        StereoBuffers made;
        fill_level_steps(made, frames, seed_left, seed_right);
        return made;
    }();
    return b;
}

// Reports seconds per sample, `samples` being the samples of one iteration.
inline void per_sample(benchmark::State& state, double samples) {
    state.counters["s_per_sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// `frame` (left, right) → a pair or array of two outputs, over all of the buffers.
template <typename F>
void run_frames(benchmark::State& state, StereoBuffers& b, F&& frame) {
    for (auto _ : state) {
        for (std::size_t i = 0; i < b.in_l.size(); ++i) {
            const auto [l, r] = frame(b.in_l[i], b.in_r[i]);
            b.out_l[i] = l;
            b.out_r[i] = r;
        }
        benchmark::DoNotOptimize(b.out_l.data());
        benchmark::ClobberMemory();
    }
    per_sample(state, 2.0 * static_cast<double>(b.in_l.size()));
}

// A peer that could not be loaded skips the benchmark with the host's message.
inline void run_peer(benchmark::State& state, std::expected<PluginHost, std::string> host, StereoBuffers& b,
                     double samples) {
    if (!host) {
        state.SkipWithError(("peer skipped: " + host.error()).c_str());
        return;
    }
    for (auto _ : state) {
        host->run(b.in_l, b.in_r, b.out_l, b.out_r);
        benchmark::DoNotOptimize(b.out_l.data());
        benchmark::ClobberMemory();
    }
    per_sample(state, samples);
}

// Runs a processor's `process(left, right)` frame by frame over the buffers.
template <typename Processor>
void run_processor(benchmark::State& state, Processor& p, StereoBuffers& b) {
    const std::size_t frames = b.in_l.size();
    for (auto _ : state) {
        for (std::size_t i = 0; i < frames; ++i) {
            const auto [l, r] = p.process(b.in_l[i], b.in_r[i]);
            b.out_l[i] = l;
            b.out_r[i] = r;
        }
        benchmark::DoNotOptimize(b.out_l.data());
        benchmark::ClobberMemory();
    }
    per_sample(state, 2.0 * static_cast<double>(frames));
}

}  // namespace velmora::bench
