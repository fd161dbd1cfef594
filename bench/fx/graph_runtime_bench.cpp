// The graph runtime's floor and the plate reverb beside their peers, in one run:
// - the identity graph (one Input node) in frames/s beside a memcpy of the same stereo block;
// - the plate at 48 kHz in ns/frame over 60 s of audio beside swh-plugins' LADSPA plate run by
//   applyplugin on the same 60 s WAV (peer time / our time in "ratio"; target >= 1).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "velmora/fx/graph/effect_graph_runtime.hpp"
#include "velmora/testing/peer_timer.hpp"

namespace {

using namespace velmora::fx;

constexpr std::size_t block = 512;
constexpr std::uint32_t rate = 48000;
constexpr std::size_t minute = 60 * rate;

std::vector<float> noise(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<float> v(n);
    for (float& x : v) x = u(rng);
    return v;
}

EffectGraphRuntime identity_runtime() {
    EffectGraphRuntime rt;
    rt.order = {0};
    rt.inputs.resize(1);
    rt.nodes.resize(1);
    rt.frames.resize(1);
    return rt;
}

void frames_per_second(benchmark::State& state, std::size_t frames) {
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_IdentityGraph(benchmark::State& state) {
    EffectGraphRuntime rt = identity_runtime();
    std::vector<float> l = noise(block, 1), r = noise(block, 2);
    for (auto _ : state) {
        if (!rt.process_block(l, r)) state.SkipWithError("refused block");
        benchmark::DoNotOptimize(l.data());
        benchmark::ClobberMemory();
    }
    frames_per_second(state, block);
}
BENCHMARK(BM_IdentityGraph);

void BM_MemcpyFloor(benchmark::State& state) {
    const std::vector<float> l = noise(block, 1), r = noise(block, 2);
    std::vector<float> ol(block), orr(block);
    for (auto _ : state) {
        std::memcpy(ol.data(), l.data(), block * sizeof(float));
        std::memcpy(orr.data(), r.data(), block * sizeof(float));
        benchmark::DoNotOptimize(ol.data());
        benchmark::DoNotOptimize(orr.data());
        benchmark::ClobberMemory();
    }
    frames_per_second(state, block);
}
BENCHMARK(BM_MemcpyFloor);

// 16-bit mono PCM, the form applyplugin reads.
bool write_wav(const std::string& path, const std::vector<float>& samples) {
    std::ofstream f(path, std::ios::binary);
    const auto put32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    const auto put16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
    f.write("RIFF", 4);
    put32(36 + data_bytes);
    f.write("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(1);
    put32(rate);
    put32(rate * 2);
    put16(2);
    put16(16);
    f.write("data", 4);
    put32(data_bytes);
    for (const float x : samples) put16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(x * 32767.0f))));
    return static_cast<bool>(f);
}

void BM_PlateReverbMinute(benchmark::State& state) {
    const std::vector<float> input = noise(minute, 3);
    const std::string dir = "/tmp/velmora_plate_bench_" + std::to_string(::getpid());
    const std::string in_wav = dir + "_in.wav", out_wav = dir + "_out.wav";
    double peer = -1.0;
    if (write_wav(in_wav, input))
        // Reverb time, damping and dry/wet of swh's plate, near our defaults.
        peer = velmora::testing::time_command(
            {"applyplugin", in_wav, out_wav, "/usr/lib/ladspa/plate_1423.so", "plate", "4.255", "0.25", "0.3"}, 5);
    DattorroReverb r = DattorroReverb::compile(*DattorroReverb::create(static_cast<float>(rate)));
    std::vector<float> out_l(minute), out_r(minute);
    for (auto _ : state) {
        for (std::size_t i = 0; i < minute; ++i) {
            const auto [yl, yr] = r.process(input[i], input[i]);
            out_l[i] = yl;
            out_r[i] = yr;
        }
        benchmark::DoNotOptimize(out_l.data());
        benchmark::DoNotOptimize(out_r.data());
        benchmark::ClobberMemory();
    }
    state.counters["s_per_frame"] = benchmark::Counter(static_cast<double>(minute),
                                                       benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    std::remove(in_wav.c_str());
    std::remove(out_wav.c_str());
    if (peer < 0.0) {
        state.SkipWithError("peer skipped: applyplugin or swh's plate_1423.so is missing");
        return;
    }
    velmora::testing::report_against_peer(state, peer);
}
BENCHMARK(BM_PlateReverbMinute)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
