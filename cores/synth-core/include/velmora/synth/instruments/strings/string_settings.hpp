#pragma once

#include <cstdint>

// The settings records of the string models: the bare plucked string, the guitar (a string per
// voice into a body) and the single guitar string. The member defaults are what a non-finite
// field becomes.
namespace velmora::synth {

struct PluckSettings {
    float decay_s = 2.5f;      // 0.05..20
    float damping = 0.35f;     // 0..1; the string receives 0.6 × damping
    float brightness = 0.8f;   // 0..1
    float position = 0.2f;     // 0..1
    float gain = 1.0f;         // 0..4

    PluckSettings sanitized() const noexcept;
    friend bool operator==(const PluckSettings&, const PluckSettings&) = default;
};

struct GuitarSettings {
    // What a seed of 0 becomes.
    static constexpr std::uint32_t default_seed = 1730458497u;

    float decay_s = 4.2f;         // 0.05..20
    float damping = 0.3f;         // 0..1
    float brightness = 0.72f;     // 0..1
    float pick_position = 0.18f;  // 0.02..0.48
    float attack_ms = 0.6f;       // 0.1..8
    float mute_ms = 110.0f;       // 20..500, the decay of a released string
    float body = 0.65f;           // 0..1
    float body_size = 1.0f;       // 0.7..1.4, divides the body resonances
    float pan = 0.0f;             // -1..1
    float gain = 0.75f;           // 0..4
    std::uint32_t seed = default_seed;

    GuitarSettings sanitized() const noexcept;
    friend bool operator==(const GuitarSettings&, const GuitarSettings&) = default;
};

// One string of a guitar: the guitar record, the open string's key, the capo in frets and the
// string's number (mixed into its noise seed).
struct GuitarStringSettings {
    GuitarSettings guitar;
    std::uint8_t open_key = 40;
    std::uint8_t capo = 0;
    std::uint8_t string_index = 0;

    GuitarStringSettings sanitized() const noexcept;
    friend bool operator==(const GuitarStringSettings&, const GuitarStringSettings&) = default;
};

}  // namespace velmora::synth
