// Validation and latency compensation of the largest document a bus may hold: 64 nodes and 256
// connections, with latency-bearing kinds on some paths so that compensation has work to do. A
// cold-path sanity figure (target: at most 50 µs for both together).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <utility>

#include "velmora/fx/graph/effect_graph_plan.hpp"

namespace {

using namespace velmora::fx;

EffectGraphDocument largest_document() {
    std::mt19937 rng(64256);
    EffectGraphDocument d;
    d.schema = 18;
    // Identities are spread out and not in document order, as an author might pick them.
    auto identity = [](std::uint32_t i) { return (i * 2654435761u) % 100000u; };
    d.add_node(identity(0), EffectNodeKind::of(EffectNodeTag::Input));
    const EffectNodeKind kinds[] = {
        EffectNodeKind::eq_band(0),   EffectNodeKind::of(EffectNodeTag::Limiter),
        EffectNodeKind::of(EffectNodeTag::Gain), EffectNodeKind::of(EffectNodeTag::Saturation),
        EffectNodeKind::expander(2),  EffectNodeKind::of(EffectNodeTag::Compressor),
        EffectNodeKind::echo(1000.0f), EffectNodeKind::of(EffectNodeTag::PatternDelay),
    };
    std::size_t connections = 0;
    for (std::uint32_t i = 1; i < 64; ++i) {
        const EffectNodeKind kind = kinds[i % 8];
        EffectNode& node = d.add_node(identity(i), kind);
        // Every node sets a few of its parameters to their defaults.
        const auto rows = kind.descriptors();
        for (std::size_t r = 0; r < rows.size() && r < 4; ++r) node.set_parameter(rows[r].id, rows[r].default_value);
        const std::size_t fan_in = i == 63 ? 256 - connections : 4;
        for (std::size_t c = 0; c < fan_in; ++c) node.add_input(identity(c == 0 ? i - 1 : static_cast<std::uint32_t>(rng() % i)), 0.5);
        connections += fan_in;
    }
    d.output = identity(63);
    return d;
}

void BM_ValidateAndCompensate(benchmark::State& state) {
    const EffectGraphDocument d = largest_document();
    if (!EffectGraph::validate(d)) std::abort();
    for (auto _ : state) {
        auto g = EffectGraph::validate(d);
        auto c = EffectGraph::compensate(d, *g);
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_ValidateAndCompensate)->Unit(benchmark::kMicrosecond);

void BM_Validate(benchmark::State& state) {
    const EffectGraphDocument d = largest_document();
    for (auto _ : state) {
        auto g = EffectGraph::validate(d);
        benchmark::DoNotOptimize(g);
    }
}
BENCHMARK(BM_Validate)->Unit(benchmark::kMicrosecond);

// 64 memoryless or small kinds in series, each also fed by the input.
EffectGraphDocument light_document() {
    EffectGraphDocument d;
    d.schema = 18;
    d.add_node(0, EffectNodeKind::of(EffectNodeTag::Input));
    const EffectNodeKind kinds[] = {EffectNodeKind::eq_band(0), EffectNodeKind::of(EffectNodeTag::Gain),
                                    EffectNodeKind::drive(1), EffectNodeKind::of(EffectNodeTag::StereoImage)};
    for (std::uint32_t i = 1; i < 64; ++i) d.add_node(i, kinds[i % 4]).add_input(i - 1, 1.0).add_input(0, 0.1);
    d.output = 63;
    return d;
}

// Build and compile at 48 kHz: a sanity figure (target: at most 1 ms). "MB" is the storage the
// runtime allocates (and zeroes).
void run_build_and_compile(benchmark::State& state, const EffectGraphDocument& d) {
    const auto probe = EffectGraph::build(d, 48000.0f);
    if (!probe) std::abort();
    state.counters["MB"] = static_cast<double>(probe->storage.bytes) / 1e6;
    for (auto _ : state) {
        auto plan = EffectGraph::build(d, 48000.0f);
        auto runtime = EffectGraph::compile(std::move(*plan));
        benchmark::DoNotOptimize(runtime);
    }
}

void BM_BuildAndCompileLargest(benchmark::State& state) { run_build_and_compile(state, largest_document()); }
BENCHMARK(BM_BuildAndCompileLargest)->Unit(benchmark::kMicrosecond);

void BM_BuildAndCompileLight(benchmark::State& state) { run_build_and_compile(state, light_document()); }
BENCHMARK(BM_BuildAndCompileLight)->Unit(benchmark::kMicrosecond);

}  // namespace
