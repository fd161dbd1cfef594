#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <variant>

#include "velmora/dsp/moment_tree.hpp"
#include "velmora/synth/faults/synthesis_faults.hpp"
#include "velmora/synth/phase_reconstruction/control_channels.hpp"

// The per-sample entry of the moment numerics: checks the control window, builds its channels
// and runs the affine carrier, or, when the carrier does not apply, the mixture completion.
namespace velmora::synth::phase_reconstruction {

using modular::PhaseMixtureFailure;
using modular::PhaseMixtureIntegrationError;
using modular::PhaseMixtureWork;

struct IntegrationSettings {
    double accuracy_target = 0.0;
    double split_fraction = 0.0;  // share reserved for the completion's hull admissions
    std::uint32_t panel_budget = 0;
    std::uint32_t component_budget = 0;
    std::uint32_t panel_divisor = 1;
    std::uint8_t maximum_split_depth = 0;
    std::uint8_t packed_kernels = 0;  // 1: the AVX2 interval kernels
};

using dsp::BernsteinMoments8;

struct PanelReading {
    BernsteinMoments8 moments{};
    std::array<double, 8> midpoints{};
    std::array<double, 8> radii{};
    std::uint32_t pieces = 0;
};

struct MixtureReading {
    std::array<PanelReading, 32> panels{};
    std::uint32_t candidate_panels = 0;
};

// The 25 magnitude bounds a frame record carries after its header.
struct FrameMagnitudes {
    std::array<double, 25> bounds{};
};

struct WavetableMixturePlan;

struct IntegratorContext {
    const WavetableMixturePlan* plan = nullptr;
    const IntegrationSettings* settings = nullptr;
    const PhaseWindow* window = nullptr;
    PhaseMixtureWork* work = nullptr;
};

struct NotApplicable {};
using CarrierOutcome = std::variant<MixtureReading, PhaseMixtureIntegrationError, NotApplicable>;
using IntegrationResult = std::expected<MixtureReading, PhaseMixtureIntegrationError>;

// The entry points the integrator dispatches to: the plan's first frame record, the affine
// carrier over panels [first, end) and the mixture completion over the validated controls.
struct MixtureMethods {
    const FrameMagnitudes& (*first_frame)(const WavetableMixturePlan& plan) = nullptr;
    CarrierOutcome (*affine_carrier)(const IntegratorContext& context, const ControlChannels& controls,
                                     ValueCells& amplitude_cells, const FrameMagnitudes& first_frame,
                                     std::uint64_t first_panel, std::uint64_t end_panel) = nullptr;
    IntegrationResult (*mixture_completion)(const IntegratorContext& context, const ControlChannels& controls,
                                            ValidatedControls& tables, const FrameMagnitudes& first_frame,
                                            bool packed) = nullptr;
};

// The methods built into this library: the plan's first frame, the affine carrier and the
// mixture completion.
const MixtureMethods& built_in_methods() noexcept;

// Builds the validated control tables and runs the mixture completion over them; its result is
// passed on unchanged.
IntegrationResult complete_validated(const ControlChannels& controls, const ValueCells& amplitude_cells,
                                     const FrameMagnitudes& first_frame, bool packed, const IntegratorContext& context,
                                     const MixtureMethods& methods) noexcept;

struct MixtureReader {
    struct Unavailable {};
    using Outcome = std::variant<MixtureReading, PhaseMixtureIntegrationError, Unavailable>;
    // Unavailable when the channels cannot be read or the first frame's bounds are not all
    // finite and non-negative (−0 passes).
    static Outcome complete_source(const CardinalTrajectory& trajectory, const FrameMagnitudes& first_frame,
                                   const IntegratorContext& context, const MixtureMethods& methods) noexcept;
};

namespace mixture_integrator {
// Zeroes `work` first. A window or frame that cannot be read is InvalidTrajectory over the whole
// of panel 0 with a zero work copy.
IntegrationResult render_source(const IntegrationSettings& settings, const PhaseWindow& window,
                                const WavetableMixturePlan& plan, PhaseMixtureWork& work,
                                const MixtureMethods& methods = built_in_methods()) noexcept;
}  // namespace mixture_integrator

}  // namespace velmora::synth::phase_reconstruction
