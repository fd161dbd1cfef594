#pragma once

#include <array>
#include <cstdint>

// The settings records whose sanitisers the models share: the envelope times, the additive and
// sampler records, and the unison records the modular tuning nodes read. The member defaults
// are what a non-finite field becomes.
namespace velmora::synth {

struct EnvelopeSettings {
    float attack_ms = 5.0f;     // 0.5..20000
    float decay_ms = 150.0f;    // 1..20000
    float sustain = 0.7f;       // 0..1
    float release_ms = 250.0f;  // 2..30000

    EnvelopeSettings sanitized() const noexcept;
    friend bool operator==(const EnvelopeSettings&, const EnvelopeSettings&) = default;
};

// The additive model's record.
struct AdditiveSettings {
    EnvelopeSettings envelope;
    float slope_db_per_octave = -9.0f;  // -24..0
    float even_odd = 0.0f;              // -1..1
    float inharmonicity = 0.0006f;      // 0..0.02
    float damping = 0.5f;               // 0..1
    float gain = 1.0f;                  // 0..4
    std::uint8_t partials = 16;         // 1..32; 0 becomes 1

    AdditiveSettings sanitized() const noexcept;
    friend bool operator==(const AdditiveSettings&, const AdditiveSettings&) = default;
};

// The sampler model's record; the loop is checked against the sample's length.
struct SamplerSettings {
    EnvelopeSettings envelope;
    float tune_cents = 0.0f;  // -100..100
    std::uint32_t loop_start = 0;
    std::uint32_t loop_end = 0;
    float gain = 1.0f;  // 0..4
    std::uint8_t root_key = 60;
    bool looping = false;

    // The loop stays when it ends within the sample and is longer than 8 frames; otherwise it
    // is the whole sample.
    SamplerSettings sanitized(std::uint64_t frame_count) const noexcept;
    friend bool operator==(const SamplerSettings&, const SamplerSettings&) = default;
};

// Seven values of the unison spread. The tuning nodes give the unnamed ones their use; here
// they carry their position.
struct UnisonSpreadSettings {
    float detune_cents = 15.0f;  // 0..2400
    float value_1 = 0.6f;        // 0..1
    float value_2 = 1.0f;        // 0..1
    float value_3 = 1.0f;        // 0..4
    float value_4 = 0.5f;        // 0.05..0.95
    float phase_offset = 0.0f;   // 0..1
    float phase_spread = 0.0f;   // 0..1

    UnisonSpreadSettings sanitized() const noexcept;
    friend bool operator==(const UnisonSpreadSettings&, const UnisonSpreadSettings&) = default;
};

// Six values of one unison lane; a lane starts at the fractional part of `lane_phase` +
// `phase_offset` + its position × `phase_spread` × 0.5.
struct UnisonLaneSettings {
    float value_0 = 1.0f;     // 0..64
    float value_1 = 0.0f;     // -2400..2400
    float value_2 = 1.0f;     // -4..4
    float value_3 = 0.0f;     // -1..1
    float lane_phase = 0.0f;  // -1..1
    float value_5 = 0.0f;     // -0.45..0.45

    UnisonLaneSettings sanitized() const noexcept;
    friend bool operator==(const UnisonLaneSettings&, const UnisonLaneSettings&) = default;
};

}  // namespace velmora::synth
