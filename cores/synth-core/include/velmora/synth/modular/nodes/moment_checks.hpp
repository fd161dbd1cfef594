#pragma once

#include <expected>
#include <span>

#include "velmora/synth/faults/synthesis_faults.hpp"

namespace velmora::synth::phase_reconstruction {
struct IntegrationSettings;
}

// The checks a moment-integrated wavetable sample passes before its plant runs, and the work
// ceilings its integrator runs under.
namespace velmora::synth::modular {

struct RenderStatistics;
struct WavetableSourceState;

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

    // One checked wavetable sample. Point numerics render as usual; Moment20 checks the bank's
    // rate and the control state, renders on the plant's working copy and commits it on success.
    // Every Moment20 sample from the rate check on adds one work record to `statistics`.
    static std::expected<float, SourceRenderError> render_block(WavetableSourceState& state,
                                                                std::span<const float> inputs,
                                                                std::span<const float> params, float rate,
                                                                RenderStatistics& statistics) noexcept;
    // The unchecked path: point numerics only; Moment20 stops ("Moment20 uses checked graph
    // rendering").
    static float render_sample(WavetableSourceState& state, std::span<const float> inputs,
                               std::span<const float> params, float rate) noexcept;
};

}  // namespace velmora::synth::modular
