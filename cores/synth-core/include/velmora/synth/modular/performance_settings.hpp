#pragma once

#include <cstdint>
#include <optional>

// The performance settings a modular program starts with and the instrument then keeps.
namespace velmora::synth::modular {

// Glide laws 0 off, 1 linear rate (rise and fall in semitones per second), 2 exponential time
// constant (milliseconds); 3 means absent: the program is polyphonic.
struct MonoSettings {
    std::uint32_t glide_law = 3;
    float rise = 0.0f;
    float fall = 0.0f;
    std::uint8_t legato = 1;
    std::uint8_t legato_velocity = 0;
    std::uint8_t glide_application = 1;
    std::uint8_t note_priority = 0;

    bool polyphonic() const { return glide_law == 3; }
    friend bool operator==(const MonoSettings&, const MonoSettings&) = default;
};

struct TuningSettings {
    std::uint64_t override_reference = 0;  // 1 on
    double reference_frequency = 440.0;    // Hz, read only while the override is on
    float master_transpose = 0.0f;         // semitones
    float master_fine_tune = 0.0f;         // cents
    friend bool operator==(const TuningSettings&, const TuningSettings&) = default;
};

struct GlidePair {
    float rise = 0.0f;
    float fall = 0.0f;
    friend bool operator==(const GlidePair&, const GlidePair&) = default;
};

// Settings kept while they are not in force.
struct RememberedSettings {
    std::optional<MonoSettings> mono;  // kept while the instrument is polyphonic
    std::optional<GlidePair> linear_glide;
    std::optional<GlidePair> exponential_glide;
    std::optional<double> reference;  // kept while the override is off
    friend bool operator==(const RememberedSettings&, const RememberedSettings&) = default;
};

// Times in milliseconds.
struct VoiceEnvelopeSettings {
    float attack = 5.0f;
    float decay = 150.0f;
    float sustain = 0.7f;
    float release = 250.0f;
    float velocity_amount = 1.0f;
    float voice_gain = 0.5f;
    friend bool operator==(const VoiceEnvelopeSettings&, const VoiceEnvelopeSettings&) = default;
};

}  // namespace velmora::synth::modular
