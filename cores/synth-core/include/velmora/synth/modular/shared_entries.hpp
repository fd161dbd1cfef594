#pragma once

// The envelope settings the voices, the modular nodes and the modular host share.
namespace velmora::synth::modular {

// The nine settings of an envelope node, in ms, level and curvature. A non-finite field gets
// its default, a finite one is clamped to its range. Render path, no allocation.
struct EnvelopeSettings {
    float delay = 0.0f;
    float attack = 5.0f;
    float hold = 0.0f;
    float decay = 150.0f;
    float sustain = 0.7f;
    float release = 250.0f;
    float attack_curvature = 0.0f;
    float decay_curvature = 0.0f;
    float release_curvature = 0.0f;

    EnvelopeSettings sanitized() const noexcept;
    friend bool operator==(const EnvelopeSettings&, const EnvelopeSettings&) = default;
};

}  // namespace velmora::synth::modular
