// The additive bank, the unison stack, the FM operator and the LFO per frame, each beside its
// floor: 64 std::sin calls, 16 bare band-limited oscillators, one std::sin.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

#include "velmora/synth/modular/nodes/additive_node.hpp"
#include "velmora/synth/modular/nodes/fm_operator.hpp"
#include "velmora/synth/modular/nodes/lfo_node.hpp"
#include "velmora/synth/modular/nodes/unison_node.hpp"

namespace {

using namespace velmora::synth;
using namespace velmora::synth::modular;

// Each benchmark builds its source and controls before the timed loop, then renders 1024 frames
// per iteration and reports frames as items, so the cost of one frame is 1e9 / items_per_second
// nanoseconds. Source state carries over from one iteration to the next, so setup is never timed
// and phases keep running. Results pass through DoNotOptimize, because nothing else reads them and
// the compiler could otherwise drop the work.
constexpr int frames = 1024;

void BM_AdditiveBank64(benchmark::State& state) {
    // Seven shared values come first, then fourteen per partial, 7 + 64 × 14 = 903 in all. The
    // first two of each fourteen are k + 1 and 1 / (k + 1), from 1 and 1 up to 64 and 1/64.
    std::vector<float> c{1, 0, 0, 1, 1, 0, 0};
    for (int k = 0; k < 64; ++k) {
        c.insert(c.end(), {static_cast<float>(k + 1), 1.0f / static_cast<float>(k + 1), 0, 0, 0, 5, 0, 150, 0.7f, 250,
                           0, 0, 0, 0});
    }
    // The bank is made from the controls past the shared ones, while render takes the whole array,
    // so both must keep the same layout.
    PartialBank bank = PartialAdapter::make(64, std::span<const float>(c).subspan(partial_slot::shared), 48000.0f);
    const std::array<float, 5> in{110.0f, 0, 0, 0, 0};
    for (auto _ : state) {
        for (int n = 0; n < frames; ++n) benchmark::DoNotOptimize(PartialAdapter::render(bank, in, c, 48000.0f, false));
    }
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_AdditiveBank64);

void BM_Peer64StdSin(benchmark::State& state) {
    std::array<double, 64> phase{};
    for (auto _ : state) {
        for (int n = 0; n < frames; ++n) {
            double sum = 0.0;
            for (std::size_t k = 0; k < 64; ++k) {
                phase[k] += 0.0023 * static_cast<double>(k + 1);
                // One subtraction is enough to wrap, since the largest step is 0.0023 × 64 =
                // 0.1472, well below a full turn.
                if (phase[k] >= 1.0) phase[k] -= 1.0;
                sum += std::sin(phase[k] * 6.283185307179586);
            }
            benchmark::DoNotOptimize(sum);
        }
    }
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_Peer64StdSin);

void BM_Unison16(benchmark::State& state) {
    std::vector<float> c{1, 0, 0, 1, 0.5f, 0, 0, 15, 0.6f, 0, 1};
    for (int k = 0; k < 16; ++k) c.insert(c.end(), {1, 0, 1, 0, 0, 0});
    UnisonState unison = UnisonAdapter::make(16, 48000.0f, OscillatorFrequency::Saw, c);
    const std::array<float, 6> in{220.0f, 0, 0, 0, 0, 0};
    std::array<float, 18> out{};
    for (auto _ : state) {
        for (int n = 0; n < frames; ++n) {
            UnisonAdapter::render(unison, in, c, out);
            benchmark::DoNotOptimize(out[0]);
        }
    }
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_Unison16);

void BM_Peer16PolyBlep(benchmark::State& state) {
    std::array<OscillatorFrequency, 16> osc{};
    for (std::size_t k = 0; k < 16; ++k) {
        osc[k].set_shape(OscillatorFrequency::Saw);
        // Frequencies run from 220 to 235 Hz in steps of 1 Hz, so the sixteen phases drift apart
        // and their wraps do not all fall on the same frame.
        osc[k].set_hz_clamped(220.0f + static_cast<float>(k));
    }
    for (auto _ : state) {
        for (int n = 0; n < frames; ++n) {
            float sum = 0.0f;
            for (auto& o : osc) sum += BandlimitedWave::sample(o);
            benchmark::DoNotOptimize(sum);
        }
    }
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_Peer16PolyBlep);

void BM_FmPoint64(benchmark::State& state) {
    Fm64Source op = Fm64Source::make(48000.0f, 0.0, 0);
    const std::array<double, 7> c{1, 0, 0, 1, 2, 0, 0};
    double mod = 0.0;
    for (auto _ : state) {
        for (int n = 0; n < frames; ++n) {
            // The previous output returns as the fourth input, so each call has to wait for the
            // one before it and the loop measures a dependent chain, not overlapped calls.
            mod = op.render(std::array<double, 4>{440.0, 0, 0, mod}, c);
            benchmark::DoNotOptimize(mod);
        }
    }
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_FmPoint64);

void BM_FmPoint32(benchmark::State& state) {
    FmSource op = FmSource::make(0.0f, 0);
    const std::array<float, 7> c{1, 0, 0, 1, 2, 0, 0};
    float mod = 0.0f;
    for (auto _ : state) {
        for (int n = 0; n < frames; ++n) {
            mod = op.render(std::array<float, 4>{440.0f, 0, 0, mod}, c, 48000.0f);
            benchmark::DoNotOptimize(mod);
        }
    }
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_FmPoint32);

void BM_PeerOneStdSin(benchmark::State& state) {
    double phase = 0.0, y = 0.0;
    for (auto _ : state) {
        for (int n = 0; n < frames; ++n) {
            phase += 440.0 / 48000.0;
            if (phase >= 1.0) phase -= 1.0;
            // Feeding y back gives the floor the same serial dependency as the FM operators;
            // without it successive sines could overlap and look cheaper.
            y = std::sin(phase * 6.283185307179586 + 2.0 * y);
            benchmark::DoNotOptimize(y);
        }
    }
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_PeerOneStdSin);

void BM_Lfo(benchmark::State& state) {
    const std::array<float, 4> c{5, 1, 0, 0};
    LfoNode lfo = LfoNode::make(48000.0f, LfoState::Sine, state.range(0) != 0, c);
    for (auto _ : state) {
        for (int n = 0; n < frames; ++n) benchmark::DoNotOptimize(lfo.render(c));
    }
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_Lfo)->Arg(0)->Arg(1)->ArgName("wide");

}  // namespace
