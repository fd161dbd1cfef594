// The render loop's own cost per frame and track: silent instruments (so only the schedule,
// the smoothers and the master stage run) beside the floor, a bare memset of the same output
// buffers. Target: at most 5 ns per frame per track above the floor.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "velmora/synth/engine/engine.hpp"
#include "velmora/synth/testing/silent_instrument.hpp"

namespace {

using namespace velmora::synth;

constexpr std::size_t block = 512;

InstrumentBuild silent_factory(float, const InstrumentSpec&, std::uint32_t, const velmora::dsp::SynthesisMemoryBudget*,
                               bool) {
    return std::make_unique<velmora::synth::testing::SilentInstrument>();
}

void per_track_frame(benchmark::State& state, std::int64_t tracks) {
    state.counters["ns_per_frame_track"] =
        benchmark::Counter(static_cast<double>(state.iterations() * block * static_cast<std::size_t>(tracks)),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void engine_silent_tracks(benchmark::State& state) {
    const std::int64_t tracks = state.range(0);
    EngineRequest request;
    request.initial_action = PlaybackAction::play();
    request.tracks.resize(static_cast<std::size_t>(tracks));
    Engine engine = *InstrumentContract::construct(std::move(request), 48000.0f, std::nullopt, &silent_factory);
    std::vector<float> left(block);
    std::vector<float> right(block);
    for (auto _ : state) {
        engine.render(left, right);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    per_track_frame(state, tracks);
}
BENCHMARK(engine_silent_tracks)->Arg(1)->Arg(16);

// The floor: clearing the two output buffers.
void memset_floor(benchmark::State& state) {
    const std::int64_t tracks = state.range(0);
    std::vector<float> left(block);
    std::vector<float> right(block);
    for (auto _ : state) {
        std::memset(left.data(), 0, block * sizeof(float));
        std::memset(right.data(), 0, block * sizeof(float));
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        benchmark::ClobberMemory();
    }
    per_track_frame(state, tracks);
}
BENCHMARK(memset_floor)->Arg(1)->Arg(16);

}  // namespace
