/*
 * Supplies the integration limits for wavetable sources and the checks a moment sample must pass:
 * matching rates and default floating-point control.
 */
#include "velmora/synth/modular/nodes/moment_checks.hpp"

#include <xmmintrin.h>

#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/synth/phase_reconstruction/mixture_integrator.hpp"

namespace velmora::synth::modular {

phase_reconstruction::IntegrationSettings IntegrationBudget::wavetable() noexcept {
    const bool avx2 = dsp::active_kernel_tier() != dsp::KernelTier::Portable;
    return {3.75e-7, 0.25, 16384, 81920, 64, 32, static_cast<std::uint8_t>(avx2 ? 1 : 0)};
}

bool float_control_default() noexcept {
    constexpr unsigned sticky_flags = 0x3F;
    // Sticky flags only record past exceptions, so they are masked out; what remains must be round
    // to nearest, exceptions masked and no flushing of denormals.
    return (_mm_getcsr() & ~sticky_flags) == 0x1F80;
}

std::expected<void, OscillatorPhaseFault> MomentSource::check_sample(double bank_rate, float plant_rate) noexcept {
    // Compared exactly: a plant at 48000 needs a bank at 1536000.
    const double expected = 32.0 * static_cast<double>(plant_rate);
    if (bank_rate != expected) return std::unexpected(phase_fault::LookupRateMismatch{expected, bank_rate});
    if (!float_control_default()) return std::unexpected(phase_fault::UnsupportedArithmetic{});
    return {};
}

}  // namespace velmora::synth::modular
