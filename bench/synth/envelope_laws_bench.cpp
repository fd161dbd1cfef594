// The envelope law per sample beside one dependent multiply-add per sample, the floor of a
// one-pole law (target: at most 3x), and the function generator node's frame with an
// unchanged configuration beside the engine's bare segment step (target: the reapplication
// adds at most 30 %). Blocks of 4096 samples; "ns_per_sample" is the figure to compare.
#include <array>
#include <vector>

#include <benchmark/benchmark.h>

#include "velmora/synth/envelope/mseg_state.hpp"
#include "velmora/synth/modular/nodes/envelope_law.hpp"
#include "velmora/synth/modular/nodes/function_generator_node.hpp"

namespace {

using namespace velmora::synth;

constexpr int block = 4096;

void per_sample(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * block);
    // kIsRate divides the sample count by the measured time and kInvert turns the quotient over,
    // so the value is seconds per sample and the console shows it with an n suffix: 1000
    // iterations in 20 ms are 4,096,000 samples, about 4.9n.
    state.counters["ns_per_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * block, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_OnePoleMultiplyAdd(benchmark::State& state) {
    float y = 0.0f;
    const float a = 0.999f, b = 0.001f;
    // y is carried from step to step and across blocks, so each multiply-add waits for the one
    // before and the loop times latency, not throughput. The recurrence settles near b / (1 - a) =
    // 1, which keeps y away from subnormal numbers.
    for (auto _ : state) {
        for (int i = 0; i < block; ++i) {
            y = y * a + b;
            benchmark::DoNotOptimize(y);
        }
    }
    per_sample(state);
}
BENCHMARK(BM_OnePoleMultiplyAdd);

void envelope(benchmark::State& state, bool binary64) {
    EnvelopeTimes s{5.0f, 150.0f, 0.7f, 250.0f};
    EnvelopeLaw law = EnvelopeLaw::make(48000.0f, s, binary64);
    // n is the position in a 48000-sample cycle and outlives the block, because 48000 is no
    // multiple of 4096: a block covers about a twelfth of the cycle, and successive blocks walk
    // through it.
    int n = 0;
    for (auto _ : state) {
        for (int i = 0; i < block; ++i) {
            // Note on for 0.5 s, off for 0.5 s: every stage is visited.
            if (n == 0) law.start();
            if (n == 24000) law.release();
            n = n == 47999 ? 0 : n + 1;
            benchmark::DoNotOptimize(AdsrEnvelope::next(law));
        }
    }
    per_sample(state);
}
void BM_EnvelopeLaw64(benchmark::State& state) { envelope(state, true); }
void BM_EnvelopeLaw32(benchmark::State& state) { envelope(state, false); }
BENCHMARK(BM_EnvelopeLaw64);
BENCHMARK(BM_EnvelopeLaw32);

// Eight looping segments of 20 ms with curvature, gate held.
template <class Real>
std::vector<Real> function_parameters() {
    // Ten leading values, then three per segment, 34 in all. segment_step reads the triples back
    // from index 10, so the head must keep its length.
    std::vector<Real> p = {0, 1, 2, 0, 7, 0, 7, 1, 1, 0};
    for (int i = 0; i < 8; ++i) {
        p.push_back(20);
        p.push_back(static_cast<Real>(i % 2 == 0 ? 1 : -1));
        p.push_back(static_cast<Real>(i - 4));
    }
    return p;
}

template <class Real>
void function_frame(benchmark::State& state) {
    const std::vector<Real> p = function_parameters<Real>();
    // Both arms are compiled for either Real, so each copies p into a vector of its own element
    // type; the arm not taken would fail to compile if p were passed directly.
    auto node = sizeof(Real) == 8 ? modular::FunctionGeneratorNode::make64(48000.0, 8, false, std::vector<double>(p.begin(), p.end()))
                                  : modular::FunctionGeneratorNode::make(48000.0, 8, false, std::vector<float>(p.begin(), p.end()));
    const std::array<Real, 5> in = {1, 0, 0, 0, 0};
    std::array<Real, 9> out{};
    for (auto _ : state) {
        for (int i = 0; i < block; ++i) {
            // The same p goes in on every frame; handing over this unchanged configuration is the
            // cost that segment_step leaves out.
            node.render(std::span<const Real>(in), std::span<const Real>(p), std::span<Real>(out));
            benchmark::DoNotOptimize(out.data());
        }
    }
    per_sample(state);
}

template <class Real>
void segment_step(benchmark::State& state) {
    const std::vector<Real> p = function_parameters<Real>();
    std::vector<envelope::SegmentRow<Real>> rows;
    // Segment i starts at 10 + 3i: segment 7 reads indices 31 to 33, the last of the 34.
    for (int i = 0; i < 8; ++i) rows.push_back({p[10 + 3 * i], p[11 + 3 * i], p[12 + 3 * i]});
    auto engine = envelope::MsegState<Real>::make(48000.0, false, rows,
                                                  modular::function_config<Real>(std::span<const Real>(p), Real(0)));
    for (auto _ : state) {
        for (int i = 0; i < block; ++i) benchmark::DoNotOptimize(engine.step(true, false, false, false));
    }
    per_sample(state);
}

void BM_FunctionGeneratorFrame32(benchmark::State& state) { function_frame<float>(state); }
void BM_SegmentStep32(benchmark::State& state) { segment_step<float>(state); }
void BM_FunctionGeneratorFrame64(benchmark::State& state) { function_frame<double>(state); }
void BM_SegmentStep64(benchmark::State& state) { segment_step<double>(state); }
BENCHMARK(BM_FunctionGeneratorFrame32);
BENCHMARK(BM_SegmentStep32);
BENCHMARK(BM_FunctionGeneratorFrame64);
BENCHMARK(BM_SegmentStep64);

}  // namespace
