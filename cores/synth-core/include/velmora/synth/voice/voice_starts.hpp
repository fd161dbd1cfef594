#pragma once

#include <cstdint>

namespace velmora::synth {

// The values a sampler voice takes at its start. The model also clears a kill fade (level 0,
// fade gain 1), rewinds the play position, clears the ended flag and enters attack.
struct SamplerStart {
    float pitch = 0.0f;      // key + cents/100 as stored, unclamped
    float amplitude = 0.0f;  // 1 above velocity 1, else the squared velocity
    double increment = 0.0;  // play increment per output frame
};

// `source_rate_ratio` is the sample's rate over the output rate; the playback pitch is held to
// [-150, 150] semitones and the tune to [-9600, 9600] cents. Non-finite inputs count as 0.
SamplerStart sampler_start(std::uint8_t key, float cents, float velocity, double source_rate_ratio,
                           std::uint8_t root_key, float tune_cents) noexcept;

// The values a subtractive voice takes at its start, before both envelopes enter attack. A voice
// that is killed or idle also starts from zeroed envelope levels and filter state (fade gain 1);
// one reused while it sounds keeps them.
struct SubtractiveStart {
    float pitch = 0.0f;          // key + cents/100
    float velocity = 0.0f;       // clamped to [0, 1]
    float velocity_gain = 0.0f;  // velocity squared
};

SubtractiveStart subtractive_start(std::uint8_t key, float cents, float velocity) noexcept;

}  // namespace velmora::synth
