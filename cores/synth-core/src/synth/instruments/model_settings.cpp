/*
 * Produces bounded copies of instrument settings, leaving the originals untouched. Most floats go
 * to sanitize_field with a default and a range, the default usually read from a freshly
 * constructed settings object; integers are clamped directly. Envelopes nested in other settings
 * are bounded by their own sanitized().
 */
#include "velmora/synth/instruments/model_settings.hpp"

#include <algorithm>
#include <limits>

#include "velmora/synth/instruments/model_common.hpp"

namespace velmora::synth {

EnvelopeSettings EnvelopeSettings::sanitized() const noexcept {
    const EnvelopeSettings d;
    // The values are matched to members by position, so this list must keep the declaration order
    // of the struct.
    return {sanitize_field(attack_ms, d.attack_ms, 0.5f, 20000.0f), sanitize_field(decay_ms, d.decay_ms, 1.0f, 20000.0f),
            sanitize_field(sustain, d.sustain, 0.0f, 1.0f), sanitize_field(release_ms, d.release_ms, 2.0f, 30000.0f)};
}

AdditiveSettings AdditiveSettings::sanitized() const noexcept {
    const AdditiveSettings d;
    return {envelope.sanitized(),
            sanitize_field(slope_db_per_octave, d.slope_db_per_octave, -24.0f, 0.0f),
            sanitize_field(even_odd, d.even_odd, -1.0f, 1.0f),
            sanitize_field(inharmonicity, d.inharmonicity, 0.0f, 0.02f),
            sanitize_field(damping, d.damping, 0.0f, 1.0f),
            sanitize_field(gain, d.gain, 0.0f, 4.0f),
            std::clamp<std::uint8_t>(partials, 1, 32)};
}

SamplerSettings SamplerSettings::sanitized(std::uint64_t frame_count) const noexcept {
    // Loop points are 32-bit, so a longer sample is treated as 4294967295 frames instead of
    // wrapping to a small count.
    const auto frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(frame_count, std::numeric_limits<std::uint32_t>::max()));
    SamplerSettings s = *this;
    s.envelope = envelope.sanitized();
    s.tune_cents = sanitize_field(tune_cents, 0.0f, -100.0f, 100.0f);
    s.gain = sanitize_field(gain, 1.0f, 0.0f, 4.0f);
    s.root_key = std::min<std::uint8_t>(root_key, 127);
    // In 64 bits, so that a start near the top of the range cannot wrap past the end.
    const bool loop_stands = loop_end <= frames && std::uint64_t{loop_start} + 8 < std::uint64_t{loop_end};
    // A loop must span at least nine frames and end inside the sample. With 100 frames, 40 to 49
    // stands, but 40 to 48 becomes 0 to 100. The replacement can itself be shorter than nine, and
    // is empty for zero frames.
    if (!loop_stands) {
        s.loop_start = 0;
        s.loop_end = frames;
    }
    return s;
}

UnisonSpreadSettings UnisonSpreadSettings::sanitized() const noexcept {
    const UnisonSpreadSettings d;
    return {sanitize_field(detune_cents, d.detune_cents, 0.0f, 2400.0f), sanitize_field(value_1, d.value_1, 0.0f, 1.0f),
            sanitize_field(value_2, d.value_2, 0.0f, 1.0f),              sanitize_field(value_3, d.value_3, 0.0f, 4.0f),
            sanitize_field(value_4, d.value_4, 0.05f, 0.95f),            sanitize_field(phase_offset, d.phase_offset, 0.0f, 1.0f),
            sanitize_field(phase_spread, d.phase_spread, 0.0f, 1.0f)};
}

// Only value_0 is held at zero or above; the other fields may be negative.
UnisonLaneSettings UnisonLaneSettings::sanitized() const noexcept {
    const UnisonLaneSettings d;
    return {sanitize_field(value_0, d.value_0, 0.0f, 64.0f),  sanitize_field(value_1, d.value_1, -2400.0f, 2400.0f),
            sanitize_field(value_2, d.value_2, -4.0f, 4.0f),  sanitize_field(value_3, d.value_3, -1.0f, 1.0f),
            sanitize_field(lane_phase, d.lane_phase, -1.0f, 1.0f), sanitize_field(value_5, d.value_5, -0.45f, 0.45f)};
}

}  // namespace velmora::synth
