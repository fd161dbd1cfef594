/*
 * Brings string settings into the ranges the voices rely on, with defaults for fields that cannot
 * be used.
 */
#include "velmora/synth/instruments/strings/string_settings.hpp"

#include "velmora/synth/instruments/model_common.hpp"

namespace velmora::synth {

PluckSettings PluckSettings::sanitized() const noexcept {
    const PluckSettings d;
    // The values are matched to the fields by position, so their order must follow the struct.
    return {sanitize_field(decay_s, d.decay_s, 0.05f, 20.0f), sanitize_field(damping, d.damping, 0.0f, 1.0f),
            sanitize_field(brightness, d.brightness, 0.0f, 1.0f), sanitize_field(position, d.position, 0.0f, 1.0f),
            sanitize_field(gain, d.gain, 0.0f, 4.0f)};
}

GuitarSettings GuitarSettings::sanitized() const noexcept {
    const GuitarSettings d;
    GuitarSettings s;
    s.decay_s = sanitize_field(decay_s, d.decay_s, 0.05f, 20.0f);
    s.damping = sanitize_field(damping, d.damping, 0.0f, 1.0f);
    s.brightness = sanitize_field(brightness, d.brightness, 0.0f, 1.0f);
    s.pick_position = sanitize_field(pick_position, d.pick_position, 0.02f, 0.48f);
    s.attack_ms = sanitize_field(attack_ms, d.attack_ms, 0.1f, 8.0f);
    s.mute_ms = sanitize_field(mute_ms, d.mute_ms, 20.0f, 500.0f);
    s.body = sanitize_field(body, d.body, 0.0f, 1.0f);
    // Body size divides the resonance frequencies, so its range must exclude 0.
    s.body_size = sanitize_field(body_size, d.body_size, 0.7f, 1.4f);
    // Beyond ±1 the pan gains would take the root of a negative number.
    s.pan = sanitize_field(pan, d.pan, -1.0f, 1.0f);
    s.gain = sanitize_field(gain, d.gain, 0.0f, 4.0f);
    s.seed = seed == 0 ? default_seed : seed;
    return s;
}

GuitarStringSettings GuitarStringSettings::sanitized() const noexcept {
    // The string index, open key and capo pass through unchecked; note_on tests the key and capo
    // ranges itself.
    GuitarStringSettings s = *this;
    s.guitar = guitar.sanitized();
    return s;
}

}  // namespace velmora::synth
