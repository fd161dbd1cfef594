// The studio kinds inside a graph beside the same processors called directly, in one run:
// - preflight_parameter + set_parameter on a chain of every studio kind (target <= 200 ns);
// - the 38-value pattern delay as a graph node beside its own per-frame call, and the chain of
//   every studio document kind beside the same processors called in order (transfer and
//   dispatch overhead target <= 15 %: compare the graph's ns/frame with the direct one);
// - the chain's frames/s against real time at 48 and 384 kHz ("realtime_x", target >= 1).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "velmora/fx/graph/effect_graph_plan.hpp"

namespace {

using namespace velmora::fx;

// Frames handled per iteration. `per_frame` derives its counters from this constant, so a loop
// that processed another number of frames would report wrong figures.
constexpr std::size_t block = 512;

// The fixed seed makes the sequence repeatable. Graph and direct benchmarks both use seed 1 for
// the left and 2 for the right channel, so each pair starts from identical input.
std::vector<float> noise(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.25f, 0.25f);
    std::vector<float> v(n);
    for (float& x : v) x = u(rng);
    return v;
}

// Building can fail and compiling consumes the plan. A failed build aborts the whole run, so no
// figure is ever reported for a graph that does not exist.
EffectGraphRuntime compiled(const EffectGraphDocument& d, float rate) {
    auto plan = EffectGraph::build(d, rate);
    if (!plan) std::abort();
    return EffectGraph::compile(std::move(*plan));
}

// Input → every studio document kind (12..34) in tag order.
EffectGraphDocument studio_chain() {
    EffectGraphDocument d;
    d.schema = 18;
    d.add_node(0, EffectNodeKind::of(EffectNodeTag::Input));
    // Node ids run 11 below the tags and each node feeds from the id before it: tag 12 becomes
    // node 1 fed by the input node 0, and tag 34 becomes node 23 fed by node 22. The output is
    // therefore 35 - 12 = 23, the last node. A new tag at the end lengthens the chain by itself,
    // but the direct benchmark lists its processors by hand and must be extended to match.
    for (std::uint32_t t = 12; t < effect_node_tag_count; ++t) {
        const auto tag = static_cast<EffectNodeTag>(t);
        d.add_node(t - 11, tag == EffectNodeTag::Expander ? EffectNodeKind::expander(1) : EffectNodeKind::of(tag))
            .add_input(t - 12, 1.0);
    }
    d.output = effect_node_tag_count - 12;
    return d;
}

EffectGraphDocument pattern_delay() {
    EffectGraphDocument d;
    d.schema = 18;
    d.add_node(0, EffectNodeKind::of(EffectNodeTag::Input));
    d.add_node(1, EffectNodeKind::of(EffectNodeTag::PatternDelay)).add_input(0, 1.0);
    d.output = 1;
    return d;
}

// Reaches the concrete processor inside a compiled graph. `node` is a position in `rt.nodes`, and
// callers rely on it being equal to the document's node id. A wrong `T` throws
// `std::bad_variant_access`. The reference points into `rt`, so the runtime must outlive it.
template <class T>
T& state_of(EffectGraphRuntime& rt, std::size_t node) {
    return std::get<T>(std::get<std::unique_ptr<StudioProcessor>>(rt.nodes[node].processor)->state);
}

void per_frame(benchmark::State& state, double rate) {
    // The inverted rate is time / (iterations * 512e-9), which is nanoseconds per frame. For
    // example, 1000 iterations in 0.0512 s cover 512000 frames and give 100 ns per frame, 10
    // million frames per second and, at 48 kHz, a `realtime_x` of about 208.
    state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(block) * 1e-9,
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(block), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(block) / rate, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PreflightAndSet(benchmark::State& state) {
    EffectGraphRuntime rt = compiled(studio_chain(), 48000.0f);
    double v = 0.1;
    for (auto _ : state) {
        // Both calls are timed together. The preflight result is only kept alive for the
        // optimizer; `set_parameter` receives the raw `v` again.
        const auto stored = rt.preflight_parameter(23, 7, v);  // the envelope filter's dry/wet, last node
        benchmark::DoNotOptimize(stored);
        benchmark::DoNotOptimize(rt.set_parameter(23, 7, v));
        // The value moves on every iteration, so the setter is not measured on a repeated one. It
        // climbs from 0.1 in steps of 0.01 and falls back once past 0.9, staying below 1.
        v = v > 0.9 ? 0.1 : v + 0.01;
    }
}
BENCHMARK(BM_PreflightAndSet);

void BM_PatternDelayGraph(benchmark::State& state) {
    EffectGraphRuntime rt = compiled(pattern_delay(), 48000.0f);
    std::vector<float> l = noise(block, 1), r = noise(block, 2);
    for (auto _ : state) {
        (void)rt.process_block(l, r);
        benchmark::DoNotOptimize(l.data());
    }
    per_frame(state, 48000.0);
}
BENCHMARK(BM_PatternDelayGraph);

void BM_PatternDelayDirect(benchmark::State& state) {
    // The processor is taken from the same compiled graph as in the graph benchmark, so its
    // settings match and the difference in time comes from how it is called.
    EffectGraphRuntime rt = compiled(pattern_delay(), 48000.0f);
    PatternDelay& p = state_of<PatternDelay>(rt, 1);
    std::vector<float> l = noise(block, 1), r = noise(block, 2);
    for (auto _ : state) {
        // The call finishes before `std::tie` assigns, so both arguments are the old samples. The
        // output overwrites the input and is fed in again on the next iteration.
        for (std::size_t i = 0; i < block; ++i) std::tie(l[i], r[i]) = p.process(l[i], r[i], 120.0);
        benchmark::DoNotOptimize(l.data());
    }
    per_frame(state, 48000.0);
}
BENCHMARK(BM_PatternDelayDirect);

void BM_StudioChainGraph(benchmark::State& state) {
    const auto rate = static_cast<float>(state.range(0));
    EffectGraphRuntime rt = compiled(studio_chain(), rate);
    std::vector<float> l = noise(block, 1), r = noise(block, 2);
    for (auto _ : state) {
        (void)rt.process_block(l, r);
        benchmark::DoNotOptimize(l.data());
    }
    per_frame(state, rate);
}
BENCHMARK(BM_StudioChainGraph)->Arg(48000)->Arg(384000);

// The same processors in the chain's order, each called by its own per-frame function.
void BM_StudioChainDirect(benchmark::State& state) {
    const auto rate = static_cast<float>(state.range(0));
    EffectGraphRuntime rt = compiled(studio_chain(), rate);
    // Nodes are looked up once, before the timed loop, so the variant access does not count. The
    // numbers must follow the chain: nodes 2 and 16 are both `Room`, and 5 and 6 are both
    // `StereoMotion`, so swapping those would neither fail to compile nor throw.
    auto& stereo_delay = state_of<StereoDelay>(rt, 1);
    auto& room = state_of<Room>(rt, 2);
    auto& de_esser = state_of<DeEsser>(rt, 3);
    auto& transient = state_of<TransientShaper>(rt, 4);
    auto& tremolo = state_of<StereoMotion>(rt, 5);
    auto& motion = state_of<StereoMotion>(rt, 6);
    auto& flanger = state_of<Flanger>(rt, 7);
    auto& saturation = state_of<Saturation>(rt, 8);
    auto& chorus = state_of<StereoChorus>(rt, 9);
    auto& limiter = state_of<Limiter>(rt, 10);
    auto& dynamic_eq = state_of<DynamicEq>(rt, 11);
    auto& multiband = state_of<Multiband>(rt, 12);
    auto& expander = state_of<Expander>(rt, 13);
    auto& rotary = state_of<RotarySpeaker>(rt, 14);
    auto& phaser = state_of<StereoPhaser>(rt, 15);
    auto& acoustic = state_of<Room>(rt, 16);
    auto& pattern = state_of<PatternDelay>(rt, 17);
    auto& harmonic = state_of<HarmonicDrive>(rt, 18);
    auto& resonance = state_of<Resonance>(rt, 19);
    auto& octave = state_of<Octave>(rt, 20);
    auto& detune = state_of<StereoDetune>(rt, 21);
    auto& harmonic_tremolo = state_of<HarmonicTremolo>(rt, 22);
    auto& envelope = state_of<EnvelopeFilter>(rt, 23);
    const double tempo = 120.0;
    std::vector<float> l = noise(block, 1), r = noise(block, 2);
    for (auto _ : state) {
        for (std::size_t i = 0; i < block; ++i) {
            // One frame passes through all 23 processors before the next begins, with `y` carrying
            // each output to the next input. The order must stay that of `studio_chain` for the
            // two figures to be comparable.
            std::pair<float, float> y{l[i], r[i]};
            y = stereo_delay.process(y.first, y.second, tempo);
            y = room.process(y.first, y.second);
            y = de_esser.process(y.first, y.second);
            y = transient.process(y.first, y.second);
            y = tremolo.process(y.first, y.second, tempo);
            y = motion.process(y.first, y.second, tempo);
            y = flanger.process(y.first, y.second);
            y = saturation.process(y.first, y.second);
            // The chorus takes its tempo through a setter instead of a `process` argument. Setting
            // it on each frame counts that cost, as for the processors that receive the tempo per
            // call.
            chorus.set_tempo(tempo);
            y = chorus.process(y.first, y.second);
            y = limiter.process(y.first, y.second);
            y = dynamic_eq.process(y.first, y.second);
            y = multiband.process(y.first, y.second);
            y = expander.process(y.first, y.second);
            y = rotary.process(y.first, y.second);
            y = phaser.process(y.first, y.second, tempo);
            y = acoustic.process(y.first, y.second);
            y = pattern.process(y.first, y.second, tempo);
            y = harmonic.process(y.first, y.second);
            y = resonance.process(y.first, y.second);
            y = octave.process(y.first, y.second);
            y = detune.process(y.first, y.second);
            y = harmonic_tremolo.process(y.first, y.second, tempo);
            y = envelope.process(y.first, y.second);
            l[i] = y.first;
            r[i] = y.second;
        }
        benchmark::DoNotOptimize(l.data());
    }
    per_frame(state, rate);
}
BENCHMARK(BM_StudioChainDirect)->Arg(48000)->Arg(384000);

}  // namespace
