// The control reading of one output sample beside a plain binary64 fit of the same window, and
// the Taylor fill of one channel by its table sweep beside the one-run-per-term path.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "velmora/base/testing/forced_kernel_tier.hpp"
#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/synth/phase_reconstruction/control_channels.hpp"

namespace {

using namespace velmora::synth::phase_reconstruction;

PhaseWindow moving_window() {
    PhaseWindow w;
    for (std::size_t i = 0; i < 20; ++i) {
        const double u = static_cast<double>(i) - 9.5;
        w.rows[i] = {0.01 * u + 1e-4 * u * u, 0.1 * std::sin(u), 0.6 + 0.01 * u, 0.25 + 0.001 * u, 440.0 + u};
    }
    return w;
}

void BM_TrajectoryAndChannels(benchmark::State& state) {
    PhaseWindow w = moving_window();
    for (auto _ : state) {
        const auto t = CardinalTrajectory::build(w);
        auto c = ControlChannels::read(*t);
        benchmark::DoNotOptimize(c);
        w.rows[3][2] += 1e-12;
    }
}
BENCHMARK(BM_TrajectoryAndChannels);

void BM_TrajectoryOnly(benchmark::State& state) {
    PhaseWindow w = moving_window();
    for (auto _ : state) {
        auto t = CardinalTrajectory::build(w);
        benchmark::DoNotOptimize(t);
        w.rows[3][2] += 1e-12;
    }
}
BENCHMARK(BM_TrajectoryOnly);

// The floor without rigour: the same 20 × 20 fit of the five channels with point midpoints.
void BM_PlainLagrangeFit(benchmark::State& state) {
    PhaseWindow w = moving_window();
    std::array<std::array<double, 20>, 20> basis{};
    for (std::size_t i = 0; i < 20; ++i)
        for (std::size_t k = 0; k < 20; ++k)
            basis[i][k] = 0.5 * (midpoint_basis_table()[i][k].lower + midpoint_basis_table()[i][k].upper);
    for (auto _ : state) {
        std::array<std::array<double, 20>, 5> c{};
        for (std::size_t ch = 0; ch < 5; ++ch)
            for (std::size_t i = 0; i < 20; ++i)
                for (std::size_t k = 0; k < 20; ++k) c[ch][k] += basis[i][k] * w.rows[i][ch];
        benchmark::DoNotOptimize(c);
        w.rows[3][2] += 1e-12;
    }
}
BENCHMARK(BM_PlainLagrangeFit);

// Arg 0: term path; 1: table sweep with the portable Horner step; 2: table sweep with AVX2.
void BM_ChannelFill(benchmark::State& state) {
    const auto form = state.range(0);
    if (form == 2 && !velmora::dsp::kernel_tier_supported(velmora::dsp::KernelTier::Avx2)) {
        state.SkipWithError("this processor lacks AVX2");
        return;
    }
    velmora::base::force_kernel_tier(form == 2 ? velmora::dsp::KernelTier::Avx2 : velmora::dsp::KernelTier::Portable);
    std::array<Enclosure, 20> c{};
    for (std::size_t n = 0; n < 20; ++n) c[n] = {std::sin(static_cast<double>(n)), std::sin(static_cast<double>(n)) + 1e-15};
    const Enclosure x{0.1, 0.11};
    // Range 1: 0 fills the table in every call, 1 reuses a filled table as the evaluation points
    // of one sample do.
    const bool warm = state.range(1) != 0;
    TriangleCells shared{};
    ChannelProducts filled{c, shared, 19};
    ChannelProducts::fill(filled, x, false);
    for (auto _ : state) {
        if (warm) {
            benchmark::DoNotOptimize(ChannelProducts::fill(filled, x, form != 0));
            continue;
        }
        TriangleCells cells{};
        ChannelProducts p{c, cells, 19};
        benchmark::DoNotOptimize(ChannelProducts::fill(p, x, form != 0));
    }
    velmora::base::reset_kernel_tier();
    state.SetLabel(std::string(form == 0 ? "terms" : form == 1 ? "sweep portable" : "sweep avx2") + (warm ? ", filled table" : ""));
}
BENCHMARK(BM_ChannelFill)->ArgsProduct({{0, 1, 2}, {0, 1}});

}  // namespace
