#include "velmora/synth/modular/shared_entries.hpp"

#include <cmath>

namespace velmora::synth::modular {

namespace {

float field(float value, float fallback, float lo, float hi) noexcept {
    if (!std::isfinite(value)) return fallback;
    return value < lo ? lo : (value > hi ? hi : value);
}

}  // namespace

EnvelopeSettings EnvelopeSettings::sanitized() const noexcept {
    const EnvelopeSettings d;
    return {field(delay, d.delay, 0.0f, 20000.0f),
            field(attack, d.attack, 0.0f, 20000.0f),
            field(hold, d.hold, 0.0f, 20000.0f),
            field(decay, d.decay, 0.0f, 20000.0f),
            field(sustain, d.sustain, 0.0f, 1.0f),
            field(release, d.release, 0.0f, 30000.0f),
            field(attack_curvature, d.attack_curvature, -8.0f, 8.0f),
            field(decay_curvature, d.decay_curvature, -8.0f, 8.0f),
            field(release_curvature, d.release_curvature, -8.0f, 8.0f)};
}

}  // namespace velmora::synth::modular
