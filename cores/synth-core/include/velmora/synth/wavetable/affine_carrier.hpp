#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "velmora/synth/phase_reconstruction/mixture_integrator.hpp"

// The closed-form method of the moment integrator: with a phase that advances by a constant
// increment and constant amplitude, position and frequency, the mixture is a fixed weighted sum
// of frames, and each harmonic's panel moments follow from the Bernstein moments of e^(iθx)
// and a rotation carried from panel to panel as a point with a running radius.
namespace velmora::synth::phase_reconstruction {

struct FrameHarmonics;
struct MixtureClassification;

struct AffinePhase {
    Enclosure start{};  // cycles at the start of the sample interval
    double increment = 0.0;
    double amplitude = 0.0;
    double position = 0.0;
    double frequency = 0.0;
};

struct AffineTerm {
    const FrameHarmonics* harmonics = nullptr;
    Enclosure coefficient{};
};

struct AffineTerms {
    std::array<AffineTerm, 4> terms{};
    std::uint32_t count = 0;
};

struct ComplexEnclosure {
    Enclosure re{};
    Enclosure im{};
    static ComplexEnclosure mul(const ComplexEnclosure& x, const ComplexEnclosure& y) noexcept;
};

struct SeriesMoments {
    std::array<ComplexEnclosure, 8> moments{};
    std::uint32_t terms = 0;
};

struct BernsteinExponential {
    // ∫_0^1 B_k(x)·e^(iθx) dx for k = 0..7, summed until the tail is within the tolerance; none
    // when θ or τ is not usable or 128 terms do not suffice.
    static std::optional<SeriesMoments> moments(Enclosure theta, double tolerance) noexcept;
};

using PanelMoments = std::array<BernsteinMoments8, 32>;

struct AffineCarrier {
    using Outcome = CarrierOutcome;
    template <class T>
    using Step = std::variant<T, PhaseMixtureIntegrationError, NotApplicable>;

    static Outcome integrate(const IntegratorContext& context, const ControlChannels& controls,
                             ValueCells& amplitude_cells, std::uint64_t first_panel, std::uint64_t end_panel) noexcept;
    static Step<AffineTerms> components(const WavetableMixturePlan& plan, std::uint32_t budget, double amplitude,
                                        const MixtureClassification& classification, std::uint64_t first_panel,
                                        PhaseMixtureWork& work) noexcept;
    static std::optional<double> error_bound(const WavetableMixturePlan& plan, const ControlChannels& controls,
                                             ValueCells& amplitude_cells,
                                             const MixtureClassification& classification) noexcept;
    static Step<PanelMoments> harmonic_moments(const WavetableMixturePlan& plan, double accuracy_target,
                                               const AffinePhase& phase, const AffineTerms& terms,
                                               std::uint64_t first_panel, std::uint64_t end_panel,
                                               PhaseMixtureWork& work) noexcept;
    static Outcome panel_readings(double accuracy_target, const PanelMoments& moments, std::uint64_t first_panel,
                                  std::uint64_t end_panel, double half_width, PhaseMixtureWork& work) noexcept;
};

// The entry the integrator's built-in table uses.
CarrierOutcome affine_carrier_entry(const IntegratorContext& context, const ControlChannels& controls,
                                    ValueCells& amplitude_cells, const FrameMagnitudes& first_frame,
                                    std::uint64_t first_panel, std::uint64_t end_panel);
const FrameMagnitudes& plan_first_frame(const WavetableMixturePlan& plan);

}  // namespace velmora::synth::phase_reconstruction
