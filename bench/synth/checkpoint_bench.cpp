// The checkpoint copy of a modular voice into its twin, for each catalogue program: ns and bytes
// per copy and GB/s (programs in catalogue order), beside memcpy of the same bytes, both with one warm pair (L2-resident) and
// with pairs cycled through more memory than the caches hold (DRAM). The DRAM copy is bound by
// memory latency, which drifts on a shared machine: run with --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true so that both sides see the same drift.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "velmora/synth/modular/host/checkpoint.hpp"
#include "velmora/synth/modular/nodes/node_dispatch.hpp"
#include "velmora/synth/modular/nodes/node_resources.hpp"
#include "velmora/synth/modular/runtime/voice.hpp"
#include "velmora/synth/modular/storage/storage_recipe.hpp"
#include "velmora/synth/testing/modular_program_builder.hpp"
#include "velmora/synth/testing/program_resources.hpp"
#include "voice_checkpoint_bytes.hpp"

namespace {

using namespace velmora;
using synth::modular::ModularProgram;
using synth::modular::ModularVoice;

constexpr float checkpoint_rate = 48000.0f;
// Each side of the DRAM cases, live and twin, cycles through more memory than the last-level cache holds.
constexpr std::uint64_t dram_bytes = std::uint64_t{64} << 20;
constexpr std::size_t most_pairs = 16384;

std::uint64_t copied_bytes(const ModularProgram& program) {
    return bench_support::voice_checkpoint_bytes(program, checkpoint_rate);
}

struct VoicePairs {
    std::vector<ModularVoice> live;
    std::vector<ModularVoice> twin;
};

VoicePairs pairs_of(const ModularProgram& program, std::size_t count) {
    using namespace synth::modular;
    auto shared = std::make_shared<const ModularProgram>(program);
    auto plan = VoicePlan::build(program, checkpoint_rate);
    const ResourcePlan resource_plan = synth::testing::resource_plan(program, *plan);
    const PreparedResources resources =
        PreparedResources::build(resource_plan, program.nodes.size(), resource_plan.comb_count);
    VoicePairs p;
    std::vector<float> l(512), r(512);
    // 0.1 s of sound, so that delay and comb histories have filled as they have in play.
    constexpr int warm_blocks = 10;
    // Programs with a Moment20 source render only through the checked frame: they start cold.
    bool moment = false;
    for (const ProgramNode& n : program.nodes) moment = moment || n.numerics == OscillatorNumerics::Moment20;
    for (std::size_t i = 0; i < count; ++i) {
        p.live.push_back(ModularVoice::create(shared, checkpoint_rate, i, plan, resources));
        p.twin.push_back(ModularVoice::create(shared, checkpoint_rate, i, plan, resources));
        p.live.back().start_note(60, 0.0f, 0.8f);
        for (int b = 0; b < warm_blocks && !moment; ++b) p.live.back().render_block(l, r);
    }
    return p;
}

// The runner calls each case many times (settling the iteration count, repetitions in random
// order): every case's pairs are built once and kept, so no case builds on memory another case
// freed, as a pool builds its voices in one go.
VoicePairs& cached_pairs(const ModularProgram& program, std::int64_t index, bool dram, std::size_t count) {
    static std::map<std::pair<std::int64_t, bool>, VoicePairs> pairs;
    auto found = pairs.find({index, dram});
    if (found == pairs.end()) found = pairs.emplace(std::pair{index, dram}, pairs_of(program, count)).first;
    return found->second;
}

std::size_t dram_count(std::uint64_t bytes) {
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(dram_bytes / std::max<std::uint64_t>(bytes, 1), 1, most_pairs));
}

void report(benchmark::State& state, std::uint64_t bytes) {
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
    state.counters["bytes_per_copy"] = static_cast<double>(bytes);
}

void BM_VoiceCheckpointCopy(benchmark::State& state) {
    const ModularProgram program = synth::testing::catalogue::all()[static_cast<std::size_t>(state.range(0))];
    const bool dram = state.range(1) != 0;
    const std::uint64_t bytes = copied_bytes(program);
    VoicePairs& p = cached_pairs(program, state.range(0), dram, dram ? dram_count(bytes) : 1);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(synth::modular::checkpoint::copy_node_states(p.twin[i], p.live[i]));
        if (++i == p.live.size()) i = 0;
    }
    report(state, bytes);
    state.counters["nodes"] = static_cast<double>(program.nodes.size());
}

void BM_MemcpySameBytes(benchmark::State& state) {
    const ModularProgram program = synth::testing::catalogue::all()[static_cast<std::size_t>(state.range(0))];
    const bool dram = state.range(1) != 0;
    const std::uint64_t bytes = copied_bytes(program);
    const std::size_t count = dram ? dram_count(bytes) : 1;
    std::vector<unsigned char> from(bytes * count, 1), to(bytes * count, 0);
    std::size_t i = 0;
    for (auto _ : state) {
        std::memcpy(to.data() + i * bytes, from.data() + i * bytes, bytes);
        benchmark::ClobberMemory();
        if (++i == count) i = 0;
    }
    report(state, bytes);
}

void catalogue_args(benchmark::internal::Benchmark* b) {
    const auto programs = static_cast<std::int64_t>(synth::testing::catalogue::all().size());
    for (std::int64_t dram = 0; dram < 2; ++dram)
        for (std::int64_t p = 0; p < programs; ++p) b->Args({p, dram});
    b->ArgNames({"program", "dram"});
}

BENCHMARK(BM_VoiceCheckpointCopy)->Apply(catalogue_args);
BENCHMARK(BM_MemcpySameBytes)->Apply(catalogue_args);

}  // namespace
