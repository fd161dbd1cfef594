#pragma once

#include <cstdint>
#include <optional>

#include "velmora/synth/glide_law.hpp"

// The performance settings a modular program starts with and the instrument then keeps.
namespace velmora::synth::modular {

struct MonoSettings {
    std::uint32_t glide_law = glide_law::absent;
    float rise = 0.0f;
    float fall = 0.0f;
    std::uint8_t legato = 1;
    std::uint8_t legato_velocity = 0;
    std::uint8_t glide_application = 1;
    std::uint8_t note_priority = 0;

    bool polyphonic() const { return glide_law == glide_law::absent; }
    // The four bytes and the law agree, and for laws 1 and 2 the times bit for bit.
    bool equals(const MonoSettings& other) const noexcept;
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

// What the remembered settings hold for one setting id, compared by `same`.
struct RememberedView {
    bool present = false;
    double value = 0.0;
    bool mono_relevant = false;
    double mono_value = 0.0;
    bool same(const RememberedView& other) const noexcept;
};

// Settings kept while they are not in force.
struct RememberedSettings {
    std::optional<MonoSettings> mono;  // kept while the instrument is polyphonic
    std::optional<GlidePair> linear_glide;
    std::optional<GlidePair> exponential_glide;
    std::optional<double> reference;  // kept while the override is off
    friend bool operator==(const RememberedSettings&, const RememberedSettings&) = default;

    // The glide pair of ids 12 to 15, the reference of id 19, and the remembered mono value of
    // ids 7 to 15 where the remembered law makes it count.
    RememberedView view(std::uint8_t id) const noexcept;
    // Three-way: the target's value where the plan changed it from base, else the current one.
    static std::optional<RememberedSettings> merge(const std::optional<RememberedSettings>& base,
                                                   const std::optional<RememberedSettings>& current,
                                                   const std::optional<RememberedSettings>& target) noexcept;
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
