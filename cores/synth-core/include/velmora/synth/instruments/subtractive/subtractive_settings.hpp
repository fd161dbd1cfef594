#pragma once

#include <cstdint>

#include "velmora/synth/instruments/model_settings.hpp"

namespace velmora::synth {

// The settings record of the subtractive model (instrument model 1). The member defaults are
// what a non-finite field becomes.
struct SubtractiveSettings {
    using Envelope = EnvelopeSettings;
    struct Oscillator {
        float detune_cents = 0.0f;  // -100..100
        float level = 1.0f;         // 0..1
        float pulse_width = 0.5f;   // 0.05..0.95
        std::int8_t octave = 0;     // -3..3
        std::uint8_t wave = 1;      // 0 sine, 1 saw, 2 pulse, 3 triangle; other values sine
        friend bool operator==(const Oscillator&, const Oscillator&) = default;
    };

    Envelope filter_envelope;
    Envelope amp_envelope;
    float lfo_rate_hz = 5.0f;              // 0..12
    float vibrato_cents = 0.0f;            // 0..100
    float noise_level = 0.0f;              // 0..1
    float cutoff_hz = 1200.0f;             // 20..0.45 × rate
    float resonance = 0.2f;                // 0..1
    float filter_envelope_octaves = 2.5f;  // -6..6
    float key_tracking = 0.5f;             // 0..1
    float velocity_to_cutoff = 0.4f;       // 0..1
    float gain = 1.0f;                     // 0..4
    Oscillator osc1;
    Oscillator osc2;

    // Every field within its range at this rate (at least 8000).
    SubtractiveSettings sanitized(float sample_rate) const noexcept;
    friend bool operator==(const SubtractiveSettings&, const SubtractiveSettings&) = default;
};

// The analogue-style lead of the "Synth" sound.
inline constexpr SubtractiveSettings synth_subtractive_settings{
    {18.0f, 440.0f, 0.34f, 380.0f},
    {18.0f, 280.0f, 0.7f, 380.0f},
    4.6f,
    5.0f,
    0.0f,
    960.0f,
    0.16f,
    1.5f,
    0.55f,
    0.5f,
    0.8f,
    {-5.5f, 0.48f, 0.5f, 0, 1},
    {5.5f, 0.48f, 0.5f, 0, 1},
};
inline constexpr unsigned synth_subtractive_polyphony = 40;

}  // namespace velmora::synth
