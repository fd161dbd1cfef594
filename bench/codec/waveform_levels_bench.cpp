// Waveform levels over 180 M samples beside a memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "velmora/pcm/waveform_levels.hpp"

namespace {

constexpr std::size_t sample_count = 180'000'000;

const std::vector<float>& recording() {
    static const std::vector<float> samples = [] {
        std::vector<float> s(sample_count);
        std::uint32_t x = 12345;
        for (float& v : s) {
            // A linear congruential step; the unsigned arithmetic wraps modulo 2^32 by definition,
            // and the fixed seed repeats the same samples in each run.
            x = x * 1664525u + 1013904223u;
            // Reading the bits as signed and scaling by 2^-31 spreads the values over -1 to 1:
            // 0xC0000000 becomes -0.5.
            v = static_cast<float>(static_cast<std::int32_t>(x)) * 0x1.0p-31f;
        }
        return s;
    }();
    return samples;
}

void BM_WaveformLevels(benchmark::State& state) {
    const auto& s = recording();
    for (auto _ : state) {
        // The samples count as interleaved stereo, so 180 M of them are 90 M frames.
        auto levels = velmora::pcm::WaveformLevels::with_buckets(s.size() / 2, 1400, 2);
        levels.accumulate(s);
        auto out = std::move(levels).into_levels();
        benchmark::DoNotOptimize(out.peaks.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size() * sizeof(float)));
}

void BM_MemcpySameBytes(benchmark::State& state) {
    const auto& s = recording();
    std::vector<float> dst(s.size());
    // Writes the whole destination before the clock starts, so first-touch page faults do not slow
    // the timed copy.
    std::memset(dst.data(), 0, dst.size() * sizeof(float));
    for (auto _ : state) {
        std::memcpy(dst.data(), s.data(), s.size() * sizeof(float));
        benchmark::DoNotOptimize(dst.data());
        // Makes the compiler treat the copied bytes as observed, so it cannot drop the memcpy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size() * sizeof(float)));
}

BENCHMARK(BM_WaveformLevels)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
