// Filter nodes per sample beside their floors: the compact and state-variable filters beside a
// plain biquad loop (transposed direct form II, the cheapest second-order section), the
// filter bank beside 28 bare trapezoidal sections, and the saturating ladder at three drives
// beside its own linear closed form, with its Newton step counts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "velmora/synth/filter/tpt_svf32.hpp"
#include "velmora/synth/modular/nodes/filter_bank_node.hpp"
#include "velmora/synth/modular/nodes/filter_nodes.hpp"

namespace {

using namespace velmora::synth;
using namespace velmora::synth::modular;

constexpr int block = 1024;

// A 100 Hz saw at 48 kHz.
template <class T>
std::array<T, block> saw() {
    std::array<T, block> s{};
    // The phase is an integer modulo, so no rounding builds up: a period is 480 samples, from -1
    // at n = 0 through 0 at n = 240 to about 0.996 at n = 479. The block holds 2 periods and 64
    // samples, so each replay jumps from about -0.74 back to -1.
    for (int n = 0; n < block; ++n) s[n] = static_cast<T>(2.0 * ((n * 100) % 48000) / 48000.0 - 1.0);
    return s;
}

template <class T>
struct Biquad {
    // A lowpass near 1 kHz, Q 0.7.
    T b0 = T(0.0039), b1 = T(0.0078), b2 = T(0.0039), a1 = T(-1.815), a2 = T(0.831);
    T z1 = 0, z2 = 0;
    T step(T x) {
        // The order matters: y needs z1 from the previous sample, and z1 takes in z2 before z2 is
        // overwritten.
        const T y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

template <class T>
void BM_BiquadFloor(benchmark::State& state) {
    const auto in = saw<T>();
    // The filter is made outside the timed loop, so its state runs on from block to block instead
    // of restarting from silence.
    Biquad<T> f;
    for (auto _ : state) {
        for (const T x : in) benchmark::DoNotOptimize(f.step(x));
    }
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(BM_BiquadFloor<float>)->Name("BM_BiquadFloor/binary32");
BENCHMARK(BM_BiquadFloor<double>)->Name("BM_BiquadFloor/binary64");

void BM_FilterNode(benchmark::State& state) {
    const auto in = saw<float>();
    FilterNode node = FilterNode::make(48000.0f, 0);
    const std::array<float, 3> c{1000.0f, 0.3f, 0.0f};
    for (auto _ : state) {
        for (const float x : in) {
            // The input array is rebuilt for each sample and its cost is counted; slot 0 carries
            // the saw and the others stay zero.
            const std::array<float, 3> i{x, 0, 0};
            benchmark::DoNotOptimize(node.render(i, c, 60.0f));
        }
    }
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(BM_FilterNode);

template <class T>
void BM_StateVariableFilterNode(benchmark::State& state) {
    const auto in = saw<T>();
    auto node = StateVariableFilterState<T>::make(48000.0f);
    const std::array<T, 8> c{1000, T(0.707), 0, 1, 0, 0, 0, 0};
    std::array<T, 7> out{};
    for (auto _ : state) {
        for (const T x : in) {
            const std::array<T, 4> i{x, 0, 0, 0};
            node.render(i, c, T{60}, out);
            benchmark::DoNotOptimize(out[0]);
        }
    }
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(BM_StateVariableFilterNode<float>)->Name("BM_StateVariableFilterNode/binary32");
BENCHMARK(BM_StateVariableFilterNode<double>)->Name("BM_StateVariableFilterNode/binary64");

void BM_FilterBankNode(benchmark::State& state) {
    const auto in = saw<float>();
    FilterBankNode node = FilterBankNode::make(48000.0f);
    // Three runs fill the 34 parameters: 8 leading values, ones at 8 to 21, and the 12 centres at
    // 22 to 33. A longer centres array would write past the end, as std::copy does not check the
    // destination.
    std::array<float, 34> p{0, 7, 1, 100, 7500, 0, 1, 0};
    for (std::size_t j = 8; j < 22; ++j) p[j] = 1;
    const std::array<float, 12> centres{125, 175, 250, 350, 500, 700, 1000, 1400, 2000, 2800, 4000, 5600};
    std::copy(centres.begin(), centres.end(), p.begin() + 22);
    std::array<float, 18> i{};
    std::array<float, 15> out{};
    for (auto _ : state) {
        for (const float x : in) {
            i[0] = x;
            node.render(i, p, 60.0f, out);
            benchmark::DoNotOptimize(out[0]);
        }
    }
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(BM_FilterBankNode);

// 28 sections, each the bare trapezoidal step on its own states, summed.
void BM_BareSections28(benchmark::State& state) {
    const auto in = saw<float>();
    std::array<TptSvf32, 28> sections{};
    for (std::size_t j = 0; j < 28; ++j) {
        // create replaces the whole section, so the cutoff must be set after it. Cutoffs run from
        // 100 Hz to 5500 Hz in steps of 200 Hz, and they are set once, before timing starts.
        sections[j] = TptSvf32::create(48000.0f);
        sections[j].set_cutoff_q(100.0f + 200.0f * static_cast<float>(j), 4.0f);
    }
    for (auto _ : state) {
        for (const float x : in) {
            float sum = 0.0f;
            for (TptSvf32& f : sections) {
                // e, band and low all use the states left by the previous sample, so the two
                // states are written only after them, each as twice the new output less the old
                // state.
                const float e = x - f.state2;
                const float band = f.a1 * f.state1 + f.a2 * e;
                const float low = f.state2 + f.a2 * f.state1 + f.a3 * e;
                f.state1 = 2.0f * band - f.state1;
                f.state2 = 2.0f * low - f.state2;
                sum += band;
            }
            benchmark::DoNotOptimize(sum);
        }
    }
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(BM_BareSections28);

// Drive in dB as the first argument; saturation 0 (the linear closed form) or 1.
template <class T>
void BM_LadderFilterNode(benchmark::State& state) {
    const auto in = saw<T>();
    auto node = LadderFilterState<T>::make(48000.0f, 0);
    const T drive = static_cast<T>(state.range(0));
    const T saturation = static_cast<T>(state.range(1));
    const std::array<T, 8> c{1000, T(0.875), 0, drive, saturation, 0, 24, 0};
    std::array<T, 8> out{};
    std::uint64_t steps = 0, solves = 0;
    int most = 0;
    for (auto _ : state) {
        for (const T x : in) {
            const std::array<T, 4> i{x, 0, 0, 0};
            node.render(i, c, T{60}, out);
            benchmark::DoNotOptimize(out[0]);
            // The count is read once after each render, so it stands for one sample. This
            // bookkeeping sits inside the timed loop and is part of the reported time.
            steps += node.core.iterations;
            most = std::max(most, int{node.core.iterations});
        }
        solves += block;
    }
    state.SetItemsProcessed(state.iterations() * block);
    // The lower bound of 1 keeps the division defined when no block has run.
    state.counters["mean_steps"] = static_cast<double>(steps) / static_cast<double>(std::max<std::uint64_t>(solves, 1));
    state.counters["max_steps"] = most;
    // This is the node's raw total, not a mean, so it can grow with the number of iterations the
    // library chooses; weigh it against the item count before comparing runs.
    state.counters["missed"] = static_cast<double>(node.core.missed_tolerance);
}
BENCHMARK(BM_LadderFilterNode<float>)
    ->Name("BM_LadderFilterNode/binary32")
    ->ArgsProduct({{0, 18, 36}, {0, 1}})
    ->ArgNames({"drive_db", "saturation"});
BENCHMARK(BM_LadderFilterNode<double>)
    ->Name("BM_LadderFilterNode/binary64")
    ->ArgsProduct({{0, 18, 36}, {0, 1}})
    ->ArgNames({"drive_db", "saturation"});

}  // namespace
