#pragma once

namespace velmora::synth {

// The settings record of the piano model. The member defaults are what a non-finite field
// becomes; `sanitized` bounds every field.
struct PianoSettings {
    float brightness = 0.62f;   // 0..1: spectral width and the output low-pass
    float hardness = 0.52f;     // 0..1: strike time, burst length, noise level, spectral width
    float decay = 0.68f;        // 0..1: scales both decay stages
    float width = 0.72f;        // 0..1: stereo spread by key and detuning of the partial pairs
    float release_ms = 650.0f;  // 20..5000: damper time after key and pedal let go
    float tune_cents = 0.0f;    // -100..100
    float gain = 0.9f;          // 0..4

    PianoSettings sanitized() const noexcept;
    friend bool operator==(const PianoSettings&, const PianoSettings&) = default;
};

// The piano of the "Acoustic" sound.
inline constexpr PianoSettings acoustic_piano_settings{0.56f, 0.44f, 0.78f, 0.76f, 560.0f, 0.0f, 1.0f};
inline constexpr unsigned acoustic_piano_polyphony = 48;

}  // namespace velmora::synth
