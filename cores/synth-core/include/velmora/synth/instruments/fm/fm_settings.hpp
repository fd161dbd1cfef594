#pragma once

#include <array>
#include <cstdint>

namespace velmora::synth {

// One operator of the FM model. The member defaults are what a non-finite field becomes.
struct FmOperatorSettings {
    float attack_ms = 5.0f;      // 0.5..20000
    float decay_ms = 150.0f;     // 1..20000
    float sustain = 0.7f;        // 0..1
    float release_ms = 250.0f;   // 2..30000
    float ratio = 1.0f;          // 0.25..16
    float detune_cents = 0.0f;   // -100..100
    float level = 1.0f;          // 0..1
    float velocity = 0.0f;       // 0..1: how much the output level follows the velocity
    friend bool operator==(const FmOperatorSettings&, const FmOperatorSettings&) = default;
};

// The settings record of the FM model (instrument model 3), operator 1 first.
struct FmSettings {
    std::array<FmOperatorSettings, 4> operators{};
    float feedback = 0.0f;       // 0..1, on operator 4
    float gain = 1.0f;           // 0..4
    std::uint8_t algorithm = 0;  // routings 1..5; any other value routing 0

    FmSettings sanitized() const noexcept;
    friend bool operator==(const FmSettings&, const FmSettings&) = default;
};

// The FM piano of the "Electric" sound.
inline constexpr FmSettings electric_fm_settings{
    {{{2.5f, 2100.0f, 0.08f, 420.0f, 1.0f, 0.0f, 0.92f, 0.45f},
      {1.5f, 95.0f, 0.0f, 90.0f, 14.0f, 0.0f, 0.075f, 0.8f},
      {2.5f, 2300.0f, 0.06f, 420.0f, 1.0f, 3.5f, 0.72f, 0.45f},
      {2.0f, 360.0f, 0.0f, 200.0f, 1.0f, 0.0f, 0.28f, 0.72f}}},
    0.0f,
    0.92f,
    2,
};
inline constexpr unsigned electric_fm_polyphony = 44;

}  // namespace velmora::synth
