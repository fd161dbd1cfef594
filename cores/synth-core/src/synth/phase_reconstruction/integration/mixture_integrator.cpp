/*
 * Integrates a wavetable mixture over a phase window by trying an affine carrier method first and
 * a general completion second. render_source builds the trajectory and the shared context, and
 * complete_source checks the inputs and runs the methods in that order. Amplitude products found
 * by the first method are handed to the second through validated tables. The steps are reached
 * through a MixtureMethods table, so a caller can replace them.
 */
#include "velmora/synth/phase_reconstruction/mixture_integrator.hpp"

#include <cmath>

#include "velmora/synth/support/fatal.hpp"
#include "velmora/synth/wavetable/affine_carrier.hpp"
#include "velmora/synth/wavetable/completion.hpp"

namespace velmora::synth::phase_reconstruction {

namespace {

// The order of the entries must match the members of MixtureMethods: first frame, affine carrier,
// completion.
constexpr MixtureMethods built_in{plan_first_frame, affine_carrier_entry, mixture_completion_entry};

PhaseMixtureIntegrationError invalid_trajectory() {
    return {PhaseMixtureFailure::InvalidTrajectory, 0, 0.0, 1.0, PhaseMixtureWork{}};
}

}  // namespace

const MixtureMethods& built_in_methods() noexcept { return built_in; }

// Expects amplitude_cells to come from the same controls, because build copies their products into
// the tables without recomputing them.
IntegrationResult complete_validated(const ControlChannels& controls, const ValueCells& amplitude_cells,
                                     const FrameMagnitudes& first_frame, bool packed, const IntegratorContext& context,
                                     const MixtureMethods& methods) noexcept {
    ValidatedControls tables;
    ValidatedControls::build(tables, controls, amplitude_cells);
    return methods.mixture_completion(context, controls, tables, first_frame, packed);
}

MixtureReader::Outcome MixtureReader::complete_source(const CardinalTrajectory& trajectory, const FrameMagnitudes& first_frame,
                                                      const IntegratorContext& context, const MixtureMethods& methods) noexcept {
    const auto controls = ControlChannels::read(trajectory);
    if (!controls) return Unavailable{};
    for (double m : first_frame.bounds) {
        // Negating the whole test also turns away NaN, along with infinities and negative bounds.
        if (!(std::isfinite(m) && m >= 0.0)) return Unavailable{};
    }
    ValueCells amplitude{};
    // A result that is neither a reading nor an error means that this method does not settle the
    // case, and control falls through to the completion. An error ends the attempt without trying
    // the completion.
    CarrierOutcome carried = methods.affine_carrier(context, *controls, amplitude, first_frame, 0, 32);
    if (auto* reading = std::get_if<MixtureReading>(&carried)) return *reading;
    if (auto* error = std::get_if<PhaseMixtureIntegrationError>(&carried)) return *error;
    IntegrationResult completed =
        complete_validated(*controls, amplitude, first_frame, context.settings->packed_kernels != 0, context, methods);
    if (!completed) return completed.error();
    return *completed;
}

IntegrationResult mixture_integrator::render_source(const IntegrationSettings& settings, const PhaseWindow& window,
                                                    const WavetableMixturePlan& plan, PhaseMixtureWork& work,
                                                    const MixtureMethods& methods) noexcept {
    // Reset before anything can fail, so the caller does not see counts from an earlier render.
    work = PhaseMixtureWork{};
    const auto trajectory = CardinalTrajectory::build(window);
    if (!trajectory) return std::unexpected(invalid_trajectory());
    const FrameMagnitudes& first = methods.first_frame(plan);
    // The context holds plain pointers to the caller's objects, so it is valid only during this
    // call.
    const IntegratorContext context{&plan, &settings, &window, &work};
    MixtureReader::Outcome outcome = MixtureReader::complete_source(*trajectory, first, context, methods);
    if (auto* reading = std::get_if<MixtureReading>(&outcome)) return *reading;
    if (auto* error = std::get_if<PhaseMixtureIntegrationError>(&outcome)) return std::unexpected(*error);
    // Only Unavailable is left here, so unreadable controls and bad frame bounds are reported as
    // an invalid trajectory too.
    return std::unexpected(invalid_trajectory());
}

}  // namespace velmora::synth::phase_reconstruction
