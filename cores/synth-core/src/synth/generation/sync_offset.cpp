#include "velmora/synth/generation/sync_offset.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora::synth {

namespace {

double naive_wave(std::uint8_t shape, double d, double pulse_width) noexcept {
    switch (shape) {
    case 0:
        return std::sin(2.0 * std::numbers::pi * d);
    case 1:
        return 2.0 * d - 1.0;
    case 2:
        return pulse_width > d ? 1.0 : -1.0;
    default:
        return 1.0 - 4.0 * std::fabs(d - 0.5);
    }
}

}  // namespace

double SyncWaveLaw::offset(const SyncLawState& first, const SyncWaveParameters& parameters,
                           const SyncLawState& second, std::uint8_t shape,
                           SyncReverseEvaluator evaluate_reverse) noexcept {
    const double w = parameters.pulse_width;
    const double phi = parameters.phase_offset;
    double master = 0.0;
    if (first.kind == 2) {
        double sum = phi + second.phase;
        if (!std::isfinite(sum)) sum = 0.0;
        double d = std::fmod(sum, 1.0);
        if (d < 0.0) d += 1.0;
        if (d == 1.0) d = 0.0;
        master = 0.5 * naive_wave(shape, d, w);
    } else {
        master = evaluate_reverse(first.pulse_width, first.phase_offset, shape, first, 0.0, 1.0);
    }
    const double slave = evaluate_reverse(w, phi, shape, second, 1.0, -1.0);
    return std::clamp(slave + master, -1.0, 1.0);
}

}  // namespace velmora::synth
