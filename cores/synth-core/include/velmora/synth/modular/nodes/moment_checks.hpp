#pragma once

#include <expected>

#include "velmora/synth/faults/synthesis_faults.hpp"

namespace velmora::synth::phase_reconstruction {
struct IntegrationSettings;
}

// The checks a moment-integrated wavetable sample passes before its plant runs, and the work
// ceilings its integrator runs under.
namespace velmora::synth::modular {

struct IntegrationBudget {
    // The same for every wavetable: accuracy 3.75e-7, split share 0.25, 16384 panels, 81920
    // components, divisor 64, split depth 32, and the packed kernels where AVX2 is offered.
    static phase_reconstruction::IntegrationSettings wavetable() noexcept;
};

// Round to nearest, every exception masked, no flush-to-zero and no denormals-are-zero: the
// state the enclosures' outward rounding relies on.
bool float_control_default() noexcept;

struct MomentSource {
    // The compiled bank must be designed for exactly 32 × the plant's rate (LookupRateMismatch
    // carries both), and the floating-point control state must be the default
    // (UnsupportedArithmetic).
    static std::expected<void, OscillatorPhaseFault> check_sample(double bank_rate, float plant_rate) noexcept;
};

}  // namespace velmora::synth::modular
