// Oscillator node tiers 0-3 and the two sync kinds per frame, beside one std::sin call per
// frame (the floor of a sine) and a naive saw (the floor of a table-free oscillator).
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <numbers>

#include "velmora/synth/modular/nodes/oscillator_node.hpp"
#include "velmora/synth/modular/nodes/sync_oscillator_node.hpp"

namespace {

using namespace velmora::synth;
using namespace velmora::synth::modular;

// Tiers 0 and 1 are timed through the float render and tiers 2 and 3 through the double one, with
// the same 440 Hz input and the same controls, so the tiers can be compared wave by wave.
void BM_OscillatorNode(benchmark::State& state) {
    const auto tier = static_cast<std::uint8_t>(state.range(0));
    const auto shape = static_cast<std::uint8_t>(state.range(1));
    OscillatorNode node = OscillatorNode::make(48000.0f, shape, 0.0, tier);
    const std::array<float, 4> in{440.0f, 0, 0, 0};
    const std::array<double, 4> in64{440.0, 0, 0, 0};
    const std::array<float, 7> c{1, 0, 0, 1, 0.5f, 0, 0};
    for (auto _ : state) {
        // Many frames per iteration spread the loop's own cost thin; the item count below must use
        // the same 1024.
        for (int n = 0; n < 1024; ++n) {
            if (tier < 2) {
                benchmark::DoNotOptimize(node.render(in, c));
            } else {
                benchmark::DoNotOptimize(node.render_f64(in64, c, {}));
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_OscillatorNode)->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2, 3}})->ArgNames({"tier", "wave"});

// The same 15 controls go to make and to each render. The multi kind writes 11 outputs and the
// single one 9, so the buffer is sized for the larger and trimmed per call.
void BM_SyncOscillatorNode(benchmark::State& state) {
    const bool multi = state.range(0) != 0;
    const bool cubic = state.range(1) != 0;
    const std::array<float, 15> c{1, 0, 0, 1, 0.5f, 0, 1, 2.37f, 0, 0, 0, 1, 0, 1, 0};
    SyncOscillatorNode node = SyncOscillatorNode::make(48000.0f, multi, Waveform::Saw, cubic, false, c);
    const std::array<float, 12> in{440.0f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::array<float, 11> out{};
    for (auto _ : state) {
        for (int n = 0; n < 1024; ++n) {
            node.render(in, c, std::span<float>(out).first(multi ? 11 : 9));
            benchmark::DoNotOptimize(out[0]);
        }
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_SyncOscillatorNode)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"multi", "cubic"});

void BM_SinFloor(benchmark::State& state) {
    float phase = 0.0f;
    for (auto _ : state) {
        for (int n = 0; n < 1024; ++n) {
            benchmark::DoNotOptimize(std::sin(2.0f * std::numbers::pi_v<float> * phase));
            // The phase advances by about 0.00917 a frame and wraps roughly every 109 frames. As
            // the step is below 1, one subtraction is enough to bring it back under 1.
            phase += 440.0f / 48000.0f;
            if (phase >= 1.0f) phase -= 1.0f;
        }
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_SinFloor);

// Maps a phase in [0, 1) to [-1, 1). The phase loop is the same as in the sine floor, so the two
// differ only in the cost of the wave.
void BM_NaiveSaw(benchmark::State& state) {
    float phase = 0.0f;
    for (auto _ : state) {
        for (int n = 0; n < 1024; ++n) {
            benchmark::DoNotOptimize(2.0f * phase - 1.0f);
            phase += 440.0f / 48000.0f;
            if (phase >= 1.0f) phase -= 1.0f;
        }
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_NaiveSaw);

}  // namespace
