/*
 * Times three pieces of control work: applying offsets to runs of targets, preparing a frame of
 * parameter smoothers, and turning a pitch into a frequency. Each is paired with a peer that is
 * simpler or busier, so a figure is read against its neighbour. The overlay cases share one
 * fixture and differ in kernel and processor tier; the smoother cases share one node builder and
 * differ in whether the slots are settled or moving.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/synth/modular/controls/node_controls.hpp"
#include "velmora/synth/modular/controls/pitch_delivery.hpp"
#include "velmora/synth/modular/modulation/effective_overlay.hpp"

namespace {

using namespace velmora::synth::modular;

// One run covers all the targets, which take the four expressions in turn: target j uses j % 4, so
// 8 targets use each expression twice. Values, bases and domains are all sized to the target
// count.
struct RunFixture {
    ModulationPlan plan;
    EffectiveOverlay overlay;
    std::vector<float> values;

    explicit RunFixture(std::size_t targets) : values(targets, 0.25f) {
        TargetRun run{{}, targets, 0};
        for (std::size_t j = 0; j < targets; ++j) run.expressions.push_back(j % 4);
        plan.runs.push_back(run);
        plan.expressions.assign(4, OffsetExpression::single({ParameterValue::binary32(0.5f), ParameterValue::binary32(0.0f), 0}));
        overlay.scratch = std::vector<double>{0.125, -0.25, 0.0, 0.5};
        overlay.bases32.assign(targets, 0.0f);
        overlay.domains.assign(targets, TargetDomain{-1.0f, 1.0f});
    }
};

// Restore then apply, as every frame does: the base save is a block copy of the run.
template <void (*Kernel)(EffectiveOverlay&, std::span<float>, const ModulationPlan&), velmora::dsp::KernelTier Tier>
void BM_OverlayRuns(benchmark::State& state) {
    // A kernel built for a wider tier would fault on a processor without those instructions, so
    // the case ends before it is called.
    if (!velmora::dsp::kernel_tier_supported(Tier)) {
        state.SkipWithError("this processor lacks the tier");
        return;
    }
    RunFixture f(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // Raised by hand so that each pass enters the restore marked as having saved bases; on the
        // first pass these are the fixture's zeros.
        f.overlay.bases_saved = true;
        f.overlay.restore_binary32_bases(f.values, f.plan);
        Kernel(f.overlay, f.values, f.plan);
        benchmark::DoNotOptimize(f.values.data());
    }
}
BENCHMARK_TEMPLATE(BM_OverlayRuns, &DenseTargets::apply_runs_scalar, velmora::dsp::KernelTier::Portable)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK_TEMPLATE(BM_OverlayRuns, &DenseTargets::apply_runs_avx2, velmora::dsp::KernelTier::Avx2)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK_TEMPLATE(BM_OverlayRuns, &DenseTargets::apply_runs_avx512, velmora::dsp::KernelTier::Avx512f)->Arg(8)->Arg(32)->Arg(128);

// The peer: copying the same bytes out and back.
void BM_OverlayMemcpyPeer(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    std::vector<float> values(n, 0.25f);
    std::vector<float> bases(n);
    for (auto _ : state) {
        std::memcpy(values.data(), bases.data(), n * sizeof(float));
        benchmark::ClobberMemory();
        // Without the barrier above, the compiler could see that this copy writes back the bytes
        // bases already holds, and drop it.
        std::memcpy(bases.data(), values.data(), n * sizeof(float));
        benchmark::DoNotOptimize(bases.data());
    }
}
BENCHMARK(BM_OverlayMemcpyPeer)->Arg(8)->Arg(32)->Arg(128);

NodeControls node_of(std::size_t slots) {
    std::vector<ParameterSpec> specs(slots);
    for (auto& s : specs) s.smoothing_ms = 5.0f;
    const std::vector<float> start(slots, 0.0f);
    return NodeControls::build(NodeKind::mixer(), SmootherStorage::build_catalog(specs, 48000.0f, start, SmootherForm::Binary32), false);
}

// A node whose 907 parameters have all settled: the frame is the two word tests.
void BM_SettledNode907(benchmark::State& state) {
    NodeControls c = node_of(907);
    // Stepped outside the timed loop, so this first step is not counted.
    c.step_binary32();
    const std::vector<double> lanes(1);
    for (auto _ : state) benchmark::DoNotOptimize(ControlRecurrence::prepare_frame(c, nullptr, lanes));
}
BENCHMARK(BM_SettledNode907);

// The peer: the same node with every slot moving.
void BM_ActiveNode907(benchmark::State& state) {
    NodeControls c = node_of(907);
    const std::vector<double> lanes(1);
    for (auto _ : state) {
        // Marked again on each pass, since slots that settled would turn the next pass into the
        // settled case. The marking is part of the time.
        c.mark_all_active();
        benchmark::DoNotOptimize(ControlRecurrence::prepare_frame(c, nullptr, lanes));
    }
}
BENCHMARK(BM_ActiveNode907);

void BM_PitchDeliverySteady(benchmark::State& state) {
    PitchDelivery pitch = PitchDelivery::create(48000.0f, std::nullopt);
    pitch.set_reference(69, 440.0, 0.0, false);
    for (auto _ : state) benchmark::DoNotOptimize(pitch.frequency(0.25, 0.0));
}
BENCHMARK(BM_PitchDeliverySteady);

// The peer: the exponential the cache saves.
void BM_PitchExponentialPeer(benchmark::State& state) {
    double s = 0.25;
    for (auto _ : state) {
        // Hides the value of s, so that the exponential is computed on each pass and not folded
        // into a constant (about 446.4 Hz).
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(440.0 * std::exp2(s / 12.0));
    }
}
BENCHMARK(BM_PitchExponentialPeer);

}  // namespace
