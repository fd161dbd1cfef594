// The graph runtime's floor and the plate reverb beside their peers, in one run:
// - the identity graph (one Input node) in frames/s beside a memcpy of the same stereo block;
// - the plate at 48 kHz in ns/frame over 60 s of audio beside swh-plugins' LADSPA plate run by
//   applyplugin on the same 60 s WAV (peer time / our time in "ratio"; target >= 1);
// - the chain Input → EQ → compressor → echo → plate → Output at 48 kHz in frames/s beside the
//   same processors called directly (graph overhead target <= 10 %) and beside sox running
//   equalizer, compand, echo and reverb on the same 60 s stereo WAV (target >= 1); and at
//   384 kHz against real time ("realtime_x").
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

#include "velmora/fx/graph/effect_graph_plan.hpp"
#include "velmora/testing/fixture_tools.hpp"
#include "velmora/testing/peer_timer.hpp"

namespace {

using namespace velmora::fx;

constexpr std::size_t block = 512;
constexpr std::uint32_t rate = 48000;
// 60 · 48,000 = 2,880,000 frames per channel.
constexpr std::size_t minute = 60 * rate;

// The fixed seed makes runs repeatable, and different seeds keep left and right unrelated. The
// ±0.5 range also keeps samples well inside what `write_wav` can convert.
std::vector<float> noise(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<float> v(n);
    for (float& x : v) x = u(rng);
    return v;
}

// Filled in by hand, bypassing `EffectGraph::build` and `compile`. The sole entry in `order` is
// index 0, so `inputs`, `nodes` and `frames` must each hold at least one element.
EffectGraphRuntime identity_runtime() {
    EffectGraphRuntime rt;
    rt.order = {0};
    rt.inputs.resize(1);
    rt.nodes.resize(1);
    rt.frames.resize(1);
    return rt;
}

void frames_per_second(benchmark::State& state, std::size_t frames) {
    // The library multiplies this by the iteration count and divides by the elapsed time, so pass
    // the frames of one iteration: 512 frames in 1 µs reads as 512 million per second.
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_IdentityGraph(benchmark::State& state) {
    EffectGraphRuntime rt = identity_runtime();
    // Processed in place and not refilled between iterations, unlike `run_chain`; an identity
    // graph hands the same samples back.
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
    // `orr` because `or` is an operator token in C++ and cannot name a variable.
    std::vector<float> ol(block), orr(block);
    for (auto _ : state) {
        std::memcpy(ol.data(), l.data(), block * sizeof(float));
        std::memcpy(orr.data(), r.data(), block * sizeof(float));
        // Both output pointers are exposed and memory is then clobbered, so the compiler has to
        // carry out the copies although nothing reads them.
        benchmark::DoNotOptimize(ol.data());
        benchmark::DoNotOptimize(orr.data());
        benchmark::ClobberMemory();
    }
    frames_per_second(state, block);
}
BENCHMARK(BM_MemcpyFloor);

// 16-bit PCM, interleaved when `channels` is 2; the form applyplugin and sox read.
bool write_wav(const std::string& path, const std::vector<float>& samples, std::uint16_t channels = 1) {
    std::ofstream f(path, std::ios::binary);
    // Writes the value's bytes in host order, which matches WAV's little-endian samples on a
    // little-endian machine.
    const auto put16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    // The size is in bytes and `samples` already counts both channels when interleaved: a stereo
    // minute is 5,760,000 samples, or 11,520,000 bytes.
    velmora::testing::write_pcm16_wav_header(f, rate, channels, static_cast<std::uint32_t>(samples.size() * 2));
    // There is no clamp, so input must stay within ±1. `lround` rounds halves away from zero: -0.5
    // gives -16383.5, then -16384, and the cast through `int16_t` keeps its two's-complement bits
    // for writing.
    for (const float x : samples) put16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(x * 32767.0f))));
    return static_cast<bool>(f);
}

void BM_PlateReverbMinute(benchmark::State& state) {
    const std::vector<float> input = noise(minute, 3);
    // The process id keeps benchmark processes running at the same time from overwriting each
    // other's files.
    const std::string dir = "/tmp/velmora_plate_bench_" + std::to_string(::getpid());
    const std::string in_wav = dir + "_in.wav", out_wav = dir + "_out.wav";
    // A negative value means there is no peer time. It stays that way if the WAV cannot be
    // written, and the check after the loop then skips the comparison.
    double peer = -1.0;
    if (write_wav(in_wav, input))
        // Reverb time, damping and dry/wet of swh's plate, near our defaults.
        peer = velmora::testing::time_command(
            {"applyplugin", in_wav, out_wav, "/usr/lib/ladspa/plate_1423.so", "plate", "4.255", "0.25", "0.3"}, 5);
    DattorroReverb r = DattorroReverb::compile(*DattorroReverb::create(static_cast<float>(rate)));
    std::vector<float> out_l(minute), out_r(minute);
    for (auto _ : state) {
        for (std::size_t i = 0; i < minute; ++i) {
            // The one noise signal feeds both inputs, matching the mono WAV the peer reads.
            const auto [yl, yr] = r.process(input[i], input[i]);
            out_l[i] = yl;
            out_r[i] = yr;
        }
        benchmark::DoNotOptimize(out_l.data());
        benchmark::DoNotOptimize(out_r.data());
        benchmark::ClobberMemory();
    }
    // `kInvert` turns frames per second into seconds per frame: a minute rendered in 28.8 ms reads
    // as 10 ns.
    state.counters["s_per_frame"] = benchmark::Counter(static_cast<double>(minute),
                                                       benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // Removed before the peer check, so the early return leaves no files behind.
    std::remove(in_wav.c_str());
    std::remove(out_wav.c_str());
    if (peer < 0.0) {
        state.SkipWithError("peer skipped: applyplugin or swh's plate_1423.so is missing");
        return;
    }
    velmora::testing::report_against_peer(state, peer);
}
// Wall time is the basis because the peer is a separate process, whose CPU time does not count
// towards this one's.
BENCHMARK(BM_PlateReverbMinute)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// A straight line in which node i reads node i - 1. `BM_ChainDirect48k` fetches processors 1 to 4
// by position and type, so a node inserted or moved here must be followed there.
EffectGraphDocument chain_document() {
    EffectGraphDocument d;
    d.schema = 18;
    d.add_node(0, EffectNodeKind::of(EffectNodeTag::Input));
    d.add_node(1, EffectNodeKind::eq_band(0)).add_input(0, 1.0).set_parameter(3, 3.0);
    d.add_node(2, EffectNodeKind::of(EffectNodeTag::Compressor)).add_input(1, 1.0);
    d.add_node(3, EffectNodeKind::echo(1000.0f)).add_input(2, 1.0);
    d.add_node(4, EffectNodeKind::of(EffectNodeTag::PlateReverb)).add_input(3, 1.0);
    d.add_node(5, EffectNodeKind::of(EffectNodeTag::Output)).add_input(4, 1.0);
    d.output = 5;
    return d;
}

EffectGraphRuntime chain_runtime(float sample_rate) {
    auto plan = EffectGraph::build(chain_document(), sample_rate);
    // A refused document ends the program, so no chain benchmark can run on an empty plan.
    if (!plan) std::abort();
    return EffectGraph::compile(std::move(*plan));
}

void run_chain(benchmark::State& state, float sample_rate) {
    EffectGraphRuntime rt = chain_runtime(sample_rate);
    std::vector<float> l = noise(block, 4), r = noise(block, 5);
    const std::vector<float> in_l = l, in_r = r;
    for (auto _ : state) {
        // `process_block` overwrites its arguments, so the input is restored each time; otherwise
        // the echo and reverb output would be fed through the chain again. The copy is timed, and
        // `BM_ChainDirect48k` makes the same one, which keeps the two comparable.
        l = in_l;
        r = in_r;
        if (!rt.process_block(l, r)) state.SkipWithError("refused block");
        benchmark::DoNotOptimize(l.data());
        benchmark::ClobberMemory();
    }
    frames_per_second(state, block);
}

void BM_ChainGraph48k(benchmark::State& state) { run_chain(state, 48000.0f); }
BENCHMARK(BM_ChainGraph48k);

// The same processors in the same order, without links, sanitising or the parameter transfer.
void BM_ChainDirect48k(benchmark::State& state) {
    // Built the same way as the graph run, so the processors carry identical settings. The runtime
    // serves here as their owner: the references below are valid while `rt` lives, and
    // `process_block` is not called.
    EffectGraphRuntime rt = chain_runtime(48000.0f);
    // `std::get` throws if the node holds another processor type, so a changed chain stops the run
    // instead of timing the wrong thing.
    EqBand& eq = *std::get<std::unique_ptr<EqBand>>(rt.nodes[1].processor);
    CompressorNode& compressor = *std::get<std::unique_ptr<CompressorNode>>(rt.nodes[2].processor);
    Echo& echo = std::get<std::unique_ptr<EchoProcessor>>(rt.nodes[3].processor)->echo;
    DattorroReverb& plate = std::get<std::unique_ptr<PlateReverbProcessor>>(rt.nodes[4].processor)->reverb;
    std::vector<float> l = noise(block, 4), r = noise(block, 5);
    const std::vector<float> in_l = l, in_r = r;
    for (auto _ : state) {
        l = in_l;
        r = in_r;
        for (std::size_t i = 0; i < block; ++i) {
            const auto e = eq.process(l[i], r[i]);
            std::array<float, 2> f = compressor.process(static_cast<float>(e[0]), static_cast<float>(e[1]));
            // Works in place on a single frame, so the plate on the next line reads the echoed
            // samples from `f`.
            echo.process(&f[0], &f[1], 1);
            const auto [yl, yr] = plate.process(f[0], f[1]);
            l[i] = yl;
            r[i] = yr;
        }
        benchmark::DoNotOptimize(l.data());
        benchmark::ClobberMemory();
    }
    frames_per_second(state, block);
}
BENCHMARK(BM_ChainDirect48k);

void BM_ChainGraph384kRealTime(benchmark::State& state) {
    run_chain(state, 384000.0f);
    // Seconds of audio per second of run time. One block is 512 / 384,000 s ≈ 1.33 ms, so an
    // iteration taking 0.1 ms reads as about 13.3.
    state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(block) / 384000.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ChainGraph384kRealTime);

// One minute of stereo through the graph, beside sox's equivalent chain on the same WAV.
void BM_ChainMinuteBesideSox(benchmark::State& state) {
    const std::vector<float> left = noise(minute, 6), right = noise(minute, 7);
    std::vector<float> interleaved(2 * minute);
    for (std::size_t i = 0; i < minute; ++i) {
        // sox needs left and right alternating in its file, while the graph takes two separate
        // channels.
        interleaved[2 * i] = left[i];
        interleaved[2 * i + 1] = right[i];
    }
    const std::string base = "/tmp/velmora_chain_bench_" + std::to_string(::getpid());
    const std::string in_wav = base + "_in.wav", out_wav = base + "_out.wav";
    double peer = -1.0;
    if (write_wav(in_wav, interleaved, 2))
        peer = velmora::testing::time_command({"sox", "-q", in_wav, out_wav, "equalizer", "1000", "1.414q", "3", "compand",
                                               "0.01,0.12", "6:-20,-15", "0", "echo", "0.75", "0.75", "350", "0.35",
                                               "reverb", "30"},
                                              5);
    EffectGraphRuntime rt = chain_runtime(static_cast<float>(rate));
    std::vector<float> l(minute), r(minute);
    for (auto _ : state) {
        l = left;
        r = right;
        // The whole minute goes through in one call, not in 512-frame blocks as in `run_chain`.
        if (!rt.process_block(l, r)) state.SkipWithError("refused block");
        benchmark::DoNotOptimize(l.data());
        benchmark::ClobberMemory();
    }
    frames_per_second(state, minute);
    std::remove(in_wav.c_str());
    std::remove(out_wav.c_str());
    if (peer < 0.0) {
        state.SkipWithError("peer skipped: sox is missing or failed");
        return;
    }
    velmora::testing::report_against_peer(state, peer);
}
BENCHMARK(BM_ChainMinuteBesideSox)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
