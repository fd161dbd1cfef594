// Source kernels per tier: the moment interpolation, the four halfband stages, the final
// filter, the sine lookups and the whole checked chain. Each run first checks that its tier
// gives the portable tables' bits.
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "velmora/base/testing/forced_kernel_tier.hpp"
#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/synth/modular/source_kernel_tables.hpp"

namespace {

using namespace velmora::synth::modular;
using velmora::dsp::KernelTier;

// Each benchmark fills one of these through the shared setup, which compares the requested tier
// with the portable kernels and returns false after marking the run as skipped, so callers must
// return before their timed loop. The timed loops then call one kernel, or the whole chain, with
// the tier's tables. Inputs are nudged or filter states carried between iterations, so successive
// calls are not identical. The argument 0, 1 or 2 is the numeric value of the tier.
struct Fixture {
    SourceKernelTables tables;
    SourceKernelTables portable;
    pr::ControlWindow window{};
    std::array<double, 32> input{};
};

// Tables for the tier, their portable twin, and a check of the chain's bits.
bool prepare(benchmark::State& state, Fixture& f) {
    const auto tier = static_cast<KernelTier>(state.range(0));
    if (!velmora::dsp::kernel_tier_supported(tier)) {
        state.SkipWithError("this processor lacks the tier's instructions");
        return false;
    }
    // The override has to surround the table setup and is lifted at once, so it does not leak into
    // later benchmarks in the process.
    velmora::base::force_kernel_tier(tier);
    SourceKernel::tables_init(f.tables);
    velmora::base::reset_kernel_tier();
    // Copying the tables and then zeroing only the kernel selectors leaves the coefficients
    // identical, so a mismatch can come only from the kernel code.
    f.portable = f.tables;
    f.portable.interpolation_kernel = 0;
    f.portable.filters.kernel = 0;
    f.portable.sine.kernel = 0;
    for (std::size_t i = 0; i < f.window.size(); ++i) f.window[i] = std::sin(0.7 * static_cast<double>(i));
    for (std::size_t i = 0; i < f.input.size(); ++i) f.input[i] = std::cos(0.3 * static_cast<double>(i));
    MomentsBlock a{}, b{};
    SourceKernel::moments_block(f.tables, f.window, false, 0.0, a);
    SourceKernel::moments_block(f.portable, f.window, false, 0.0, b);
    // Each side has its own history, because sharing one would feed the second chain samples
    // already pushed by the first. The 64 rounds of 32 inputs let differences that build up in the
    // history show.
    DecimatorState sa, sb;
    bool same = std::memcmp(&a, &b, sizeof a) == 0;
    for (int n = 0; n < 64; ++n) {
        // Comparing bit patterns tells +0 from −0 and accepts identical NaNs, unlike ==. After the
        // first mismatch the && skips the remaining calls.
        same = same && std::bit_cast<std::uint64_t>(Decimator::decimate_checked(sa, f.tables, f.input).value()) ==
                           std::bit_cast<std::uint64_t>(Decimator::decimate_checked(sb, f.portable, f.input).value());
    }
    if (!same) {
        state.SkipWithError("tier differs from the portable bits");
        return false;
    }
    state.SetLabel(velmora::dsp::kernel_tier_name(tier));
    return true;
}

void BM_MomentsBlock(benchmark::State& state) {
    Fixture f;
    if (!prepare(state, f)) return;
    MomentsBlock out{};
    for (auto _ : state) {
        SourceKernel::moments_block(f.tables, f.window, false, 0.0, out);
        benchmark::DoNotOptimize(out);
        f.window[0] += 1e-12;
    }
}
BENCHMARK(BM_MomentsBlock)->Arg(0)->Arg(1)->Arg(2);

void BM_HalfbandStages(benchmark::State& state) {
    Fixture f;
    if (!prepare(state, f)) return;
    HalfbandStageState s1, s2, s3, s4;
    std::array<double, 16> h1{};
    std::array<double, 8> h2{};
    std::array<double, 4> h3{};
    std::array<double, 2> h4{};
    for (auto _ : state) {
        // The stages must run in this order, each halving the last one's output: 32 to 16, 8, 4
        // and finally 2 values. Each keeps its own history across iterations.
        Decimator::halfband1(s1, f.tables.filters, f.input, h1);
        Decimator::halfband2(s2, f.tables.filters, h1, h2);
        Decimator::halfband3(s3, f.tables.filters, h2, h3);
        Decimator::halfband4(s4, f.tables.filters, h3, h4);
        benchmark::DoNotOptimize(h4);
    }
}
BENCHMARK(BM_HalfbandStages)->Arg(0)->Arg(1)->Arg(2);

void BM_FinalReturn(benchmark::State& state) {
    Fixture f;
    if (!prepare(state, f)) return;
    pr::FinalWindow w{};
    for (std::size_t k = 0; k < w.size(); ++k) w[k] = std::sin(0.05 * static_cast<double>(k));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Decimator::final_return(f.tables.filters.kernel, f.tables.filters.final_taps, w));
        w[0] += 1e-12;
    }
}
BENCHMARK(BM_FinalReturn)->Arg(0)->Arg(1)->Arg(2);

void BM_SineLookups(benchmark::State& state) {
    Fixture f;
    if (!prepare(state, f)) return;
    pr::Phases32 phases{}, out{};
    // Phases run from 0 to 0.93, all below 1.
    for (std::size_t k = 0; k < 32; ++k) phases[k] = 0.03 * static_cast<double>(k);
    for (auto _ : state) {
        pr::phase_table::lookup32(f.tables.sine, phases, out);
        benchmark::DoNotOptimize(out);
        phases[0] += 1e-12;
    }
}
BENCHMARK(BM_SineLookups)->Arg(0)->Arg(1)->Arg(2);

void BM_CheckedChain(benchmark::State& state) {
    Fixture f;
    if (!prepare(state, f)) return;
    DecimatorState s;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Decimator::decimate_checked(s, f.tables, f.input));
        // Flipping the sign changes the input on each pass while its magnitude stays at cos(0) =
        // 1, so nothing accumulates.
        f.input[0] = -f.input[0];
    }
}
BENCHMARK(BM_CheckedChain)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
