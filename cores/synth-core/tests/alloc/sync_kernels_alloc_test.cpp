/*
 * Drives the sync renders and the phase-reconstruction kernels under a heap counter that must stay
 * at zero. The phase table, coefficients, taps, voices and vectors are made before the counter
 * starts. The second loop passes one buffer from table lookup through interpolation to the
 * decimator, while the FIR and halfband kernels work on fixed inputs.
 */
#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/synth/phase_reconstruction/source_kernels.hpp"
#include "velmora/synth/sync/sync_laws.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::synth {
namespace {

// 10^6 samples of both sync renders in both filter laws, then the source kernels, with no
// heap use once the tables exist.
TEST(SyncKernelAllocation, RendersAndKernelsAllocateNothing) {
    using namespace phase_reconstruction;
    const SinePhaseTable table = phase_table::build();
    const BasisTable basis{};
    const ControlWindow window{};
    DecimatorCoefficients c;
    c.halfband.fill(1.0 / 64.0);
    const std::vector<double> odd(47, 0.25), centres(16, 0.5);
    const OutputDecimatorTaps taps{};
    OutputDecimator decimator;
    std::array<SyncVoiceState, 2> voices{SyncVoiceState{SyncPhaseState::start(48000.0f), LinearSyncFilter{}},
                                         SyncVoiceState{SyncPhaseState::start(48000.0f), CubicSyncFilter{}}};
    double sink = 0.0;

    const testing::AllocationCounter counter;
    for (SyncVoiceState& v : voices) {
        for (int n = 0; n < 500000; ++n) {
            // The mode cycles through four values and the first field of the event through three,
            // so all twelve pairs come up every 12 samples.
            const SyncLawParams params{0.3, 0.1, 0.2, 0.5, static_cast<SyncMode>(n % 4)};
            const SyncEvent event{static_cast<std::uint64_t>(n % 3), 0.4, 977.0, 2315.0};
            sink += SyncAdapter::render_hard_sync(v, Waveform::Saw, params, event).sample;
            sink += MultiWaveAdapter::render_hard_sync(v, params, event).samples[2];
        }
    }
    Phases32 phases{}, out{};
    std::array<double, 16> block{};
    for (int n = 0; n < 100000; ++n) {
        phases[0] = n * 1e-3;
        phase_table::lookup32(table, phases, out);
        interpolation_kernel::expand_portable(basis, window, 1, out);
        sink += symmetric_fir::apply_portable(c.final_taps, FinalWindow{});
        sink += HalfbandKernel::taps_c(c, {odd, centres}, 3);
        // Vector instructions fault on a processor that lacks them, so table.kernel guards these
        // calls: at 0 only the portable forms run, at 2 the AVX and AVX-512 forms both run as
        // well.
        if (table.kernel >= 1) {
            interpolation_kernel::expand_avx(basis, window, 1, out);
            sink += symmetric_fir::apply_avx(c.final_taps, FinalWindow{});
            HalfbandKernel::block16_avx(c, {odd, centres}, block);
        }
        if (table.kernel == 2) {
            interpolation_kernel::expand_avx512(basis, window, 2, out);
            sink += symmetric_fir::apply_avx512(c.final_taps, FinalWindow{});
            HalfbandKernel::block16_avx512(c, {odd, centres}, block);
        }
        const std::array<double, 4> in{out[0], out[1], out[2], out[3]};
        sink += OutputDecimator::decimate(decimator, taps, static_cast<std::uint8_t>(n % 3), in);
    }
    EXPECT_EQ(counter.allocations(), 0u);
    // A NaN added in either loop would make sink unequal to itself.
    EXPECT_TRUE(sink == sink);
}

}  // namespace
}  // namespace velmora::synth
