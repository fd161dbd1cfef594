/*
 * Computes a correction for a synced waveform from two neighbouring sync laws. The first law
 * contributes its rising part, the second an integral with the opposite slope, and their sum is
 * clamped to [-1, 1]. One offset overload also returns the second law's rising part, the quantity
 * first_part otherwise has to integrate.
 */
#include "velmora/synth/generation/sync_offset.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/synth/sync/sync_laws.hpp"

namespace velmora::synth {

namespace {

// The first law's part: half the plain wave at the second law's phase when there is no first
// law, else its rising read with its own parameters.
double first_part(const SyncLawState& first, const SyncWaveParameters& parameters, const SyncLawState& second,
                  std::uint8_t shape) noexcept {
    if (first.kind == 2) {
        double sum = parameters.phase_offset + second.phase;
        if (!std::isfinite(sum)) sum = 0.0;
        double d = std::fmod(sum, 1.0);
        // Brings the phase into [0, 1): -0.25 becomes 0.75, while a tiny negative value rounds up
        // to 1 and is then set to 0.
        if (d < 0.0) d += 1.0;
        if (d == 1.0) d = 0.0;
        return 0.5 * plain_wave(static_cast<Waveform>(shape & 3u), d, parameters.pulse_width);
    }
    // A stored rising part saves the integration below.
    if (first.rising) return *first.rising;
    return SyncWaveLaw::evaluate_reverse(first.pulse_width, first.phase_offset, shape, first, 0.0, 1.0);
}

}  // namespace

double SyncWaveLaw::evaluate_reverse(double pulse_width, double phase_offset, std::uint8_t shape,
                                     const SyncLawState& law, double alpha, double beta) noexcept {
    // Stands in for a law without pieces, so the integrator always receives a valid reference.
    static constexpr SyncPieces still{};
    return integrate_linear(pulse_width, phase_offset, shape, law.pieces != nullptr ? *law.pieces : still, alpha, beta);
}

double SyncWaveLaw::offset(const SyncLawState& first, const SyncWaveParameters& parameters, const SyncLawState& second,
                           std::uint8_t shape) noexcept {
    const double a = first_part(first, parameters, second, shape);
    const double c = evaluate_reverse(parameters.pulse_width, parameters.phase_offset, shape, second, 1.0, -1.0);
    return std::clamp(c + a, -1.0, 1.0);
}

double SyncWaveLaw::offset(const SyncLawState& first, const SyncWaveParameters& parameters, const SyncLawState& second,
                           std::uint8_t shape, double& second_rising, SineMomentsMemo* memo) noexcept {
    static constexpr SyncPieces still{};
    const double a = first_part(first, parameters, second, shape);
    // Each braced pair is an alpha and beta: 1 and -1 give this call's falling half, 0 and 1 the
    // rising half. Integrating both together lets one call serve two results.
    const std::array<double, 2> halves =
        integrate_linear_pair(parameters.pulse_width, parameters.phase_offset, shape,
                              second.pieces != nullptr ? *second.pieces : still, {1.0, -1.0}, {0.0, 1.0}, memo);
    // These are the weights first_part uses, so with matching parameters this value can serve as
    // first.rising when the second law becomes the first.
    second_rising = halves[1];
    return std::clamp(halves[0] + a, -1.0, 1.0);
}

}  // namespace velmora::synth
