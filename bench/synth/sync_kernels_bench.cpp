// Hard-sync renders (linear and cubic laws) per sample beside the PolyBLEP peer; 32 sine-table
// lookups per tier beside 32 std::sin calls; halfband blocks and the 129-tap filter per tier,
// with their multiply-add pairs per vector lane as a counter.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "../../cores/synth-core/tests/spectrum/polyblep_peer.hpp"
#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/synth/phase_reconstruction/source_kernels.hpp"
#include "velmora/synth/sync/sync_laws.hpp"

namespace {

using namespace velmora::synth;
using namespace velmora::synth::phase_reconstruction;
using velmora::dsp::KernelTier;

constexpr double leader_hz = 976.0;
// 2313.12 Hz, or 2.37 follower cycles per leader cycle. As the ratio is not whole, a hard reset
// cuts the follower partway through a cycle.
constexpr double follower_hz = 976.0 * 2.37;
// Samples per timed iteration, which span about 20.8 leader periods at 48 kHz, so many resets are
// averaged into one measurement.
constexpr int block = 1024;

void BM_SyncRender(benchmark::State& state) {
    const bool cubic = state.range(0) != 0;
    const auto shape = static_cast<Waveform>(state.range(1));
    // Both arms are wrapped in SyncFilterLaw because the conditional operator needs one common
    // type. The state lives outside the loop, so phase and filter history carry on from one
    // iteration to the next.
    SyncVoiceState v{SyncPhaseState::start(48000.0f), cubic ? SyncFilterLaw{CubicSyncFilter{}} : SyncFilterLaw{LinearSyncFilter{}}};
    const SyncLawParams params{0.5, 0.0, 0.0, 1.0, SyncMode::Hard};
    const SyncEvent event{2, 0.0, leader_hz, follower_hz};
    for (auto _ : state) {
        double sum = 0.0;
        for (int n = 0; n < block; ++n) sum += SyncAdapter::render_hard_sync(v, shape, params, event).sample;
        benchmark::DoNotOptimize(sum);
    }
    // Items are samples, so the reported rate is samples per second and its inverse is the cost of
    // one sample.
    state.SetItemsProcessed(state.iterations() * block);
    state.SetLabel(cubic ? "cubic" : "linear");
}
BENCHMARK(BM_SyncRender)->ArgsProduct({{0, 1}, {1, 2, 3}});

void BM_PolyBlepSyncPeer(benchmark::State& state) {
    // The peer takes its frequencies as cycles per sample, about 0.0203 for the leader and 0.0482
    // for the follower, which are the same pitches as in BM_SyncRender.
    peer::PolyBlepSync osc(static_cast<int>(state.range(0)), leader_hz / 48000.0, follower_hz / 48000.0, true);
    for (auto _ : state) {
        double sum = 0.0;
        for (int n = 0; n < block; ++n) sum += osc.next();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(BM_PolyBlepSyncPeer)->Arg(1)->Arg(2)->Arg(3);

// Callers must return when this gives false: SkipWithError records the error but does not leave
// the calling function, and running a kernel with unsupported instructions could stop the whole
// program.
bool use_tier(benchmark::State& state, KernelTier tier) {
    if (!velmora::dsp::kernel_tier_supported(tier)) {
        state.SkipWithError("this processor lacks the tier's instructions");
        return false;
    }
    state.SetLabel(velmora::dsp::kernel_tier_name(tier));
    return true;
}

// Phases in cycles, from -0.4 to 0.5672, so the inputs have both signs and cover nearly one full
// cycle. The table lookup and std::sin start from the same values.
Phases32 spread_phases() {
    Phases32 p{};
    for (std::size_t k = 0; k < 32; ++k) p[k] = 0.0312 * static_cast<double>(k) - 0.4;
    return p;
}

void BM_SineLookup32(benchmark::State& state) {
    const auto tier = static_cast<KernelTier>(state.range(0));
    if (!use_tier(state, tier)) return;
    SinePhaseTable table = phase_table::build();
    // Replaces the kernel chosen by build, so that the lookup runs the tier named by the argument.
    table.kernel = static_cast<std::uint8_t>(state.range(0));
    Phases32 phases = spread_phases(), out{};
    for (auto _ : state) {
        phase_table::lookup32(table, phases, out);
        benchmark::DoNotOptimize(out);
        // A tiny change to the input keeps the compiler from computing the result once and reusing
        // it; a billion iterations move the phase by only one cycle.
        phases[0] += 1e-9;
    }
}
BENCHMARK(BM_SineLookup32)->Arg(0)->Arg(1)->Arg(2);

void BM_StdSin32(benchmark::State& state) {
    Phases32 phases = spread_phases(), out{};
    for (auto _ : state) {
        for (std::size_t k = 0; k < 32; ++k) out[k] = std::sin(2.0 * std::numbers::pi * phases[k]);
        benchmark::DoNotOptimize(out);
        phases[0] += 1e-9;
    }
}
BENCHMARK(BM_StdSin32);

// Flat coefficients are enough for timing. The 16 halfband values add up to 0.25; the 65 final
// values stand for 129 taps, 64 mirrored pairs and a centre, with a total gain of 1.
DecimatorCoefficients bench_coefficients() {
    DecimatorCoefficients c;
    for (std::size_t k = 0; k < 16; ++k) c.halfband[k] = 0.25 / 16.0;
    for (std::size_t k = 0; k < 65; ++k) c.final_taps[k] = 1.0 / 129.0;
    return c;
}

// range(0): width 4, 8 or 16; range(1): tier.
void BM_HalfbandBlock(benchmark::State& state) {
    const auto width = static_cast<std::size_t>(state.range(0));
    const auto tier = static_cast<KernelTier>(state.range(1));
    if (!use_tier(state, tier)) return;
    // The last branch of the loop tells only 8 from other widths, so without this exit a width of
    // 4 would run the 16-output kernel and be reported under the wrong width.
    if (tier == KernelTier::Avx512f && width == 4) {
        state.SkipWithError("no 512-bit kernel for 4 outputs");
        return;
    }
    const DecimatorCoefficients c = bench_coefficients();
    std::vector<double> odd(47, 0.3), centres(16, 0.2);
    const HalfbandWindow w{odd, centres};
    std::array<double, 16> out{};
    for (auto _ : state) {
        // The portable tier makes one call per output, while the vector tiers fill the whole block
        // in one call. Fixed-size spans limit the narrower kernels to the first 4 or 8 entries of
        // out.
        if (tier == KernelTier::Portable) {
            for (std::size_t a = 0; a < width; ++a) {
                out[a] = width == 4 ? HalfbandKernel::taps_a(c, w, a)
                                    : (width == 8 ? HalfbandKernel::taps_b(c, w, a) : HalfbandKernel::taps_c(c, w, a));
            }
        } else if (tier == KernelTier::Avx2) {
            if (width == 4) HalfbandKernel::block4_avx(c, w, std::span<double, 4>(out.data(), 4));
            else if (width == 8) HalfbandKernel::block8_avx(c, w, std::span<double, 8>(out.data(), 8));
            else HalfbandKernel::block16_avx(c, w, out);
        } else {
            if (width == 8) HalfbandKernel::block8_avx512(c, w, std::span<double, 8>(out.data(), 8));
            else HalfbandKernel::block16_avx512(c, w, out);
        }
        benchmark::DoNotOptimize(out);
        odd[0] += 1e-12;
    }
    // Lanes are doubles per vector: 1, 4 or 8. With 16 pairs per output, width 16 on the 512-bit
    // tier gives 16 * 16 / 8 = 32, and width 4 on the portable tier gives 64.
    const double lanes = tier == KernelTier::Portable ? 1.0 : (tier == KernelTier::Avx2 ? 4.0 : 8.0);
    state.counters["mul_add_per_lane"] = static_cast<double>(width) * 16.0 / lanes;
}
// Nine combinations are registered, but width 4 with the 512-bit tier ends in a skip on any
// processor.
BENCHMARK(BM_HalfbandBlock)->ArgsProduct({{4, 8, 16}, {0, 1, 2}});

void BM_SymmetricFir129(benchmark::State& state) {
    const auto tier = static_cast<KernelTier>(state.range(0));
    if (!use_tier(state, tier)) return;
    const DecimatorCoefficients c = bench_coefficients();
    FinalWindow x{};
    for (std::size_t k = 0; k < x.size(); ++k) x[k] = std::sin(0.1 * static_cast<double>(k));
    for (auto _ : state) {
        const double y = tier == KernelTier::Portable ? symmetric_fir::apply_portable(c.final_taps, x)
                         : tier == KernelTier::Avx2   ? symmetric_fir::apply_avx(c.final_taps, x)
                                                      : symmetric_fir::apply_avx512(c.final_taps, x);
        benchmark::DoNotOptimize(y);
        // Changes one input sample by a negligible amount, so the filter has to be evaluated again
        // in the next iteration.
        x[0] += 1e-12;
    }
    const double lanes = tier == KernelTier::Portable ? 1.0 : (tier == KernelTier::Avx2 ? 4.0 : 8.0);
    // 64 mirrored pairs and the centre tap make 65 multiply-adds. The vector figures, 16.25 and
    // 8.125, are an even share per lane, not an instruction count.
    state.counters["mul_add_per_lane"] = 65.0 / lanes;
}
BENCHMARK(BM_SymmetricFir129)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
