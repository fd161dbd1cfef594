#pragma once

// The benchmark side shared by the effect benchmarks: stereo buffers, the per-sample counter and
// one peer plugin run over the buffers.

#include <benchmark/benchmark.h>

#include <expected>
#include <string>
#include <vector>

#include "plugin_host.hpp"

namespace velmora::bench {

struct StereoBuffers {
    std::vector<float> in_l, in_r, out_l, out_r;
};

// Reports seconds per sample, `samples` being the samples of one iteration.
inline void per_sample(benchmark::State& state, double samples) {
    state.counters["s_per_sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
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
