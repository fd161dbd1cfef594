/*
 * Brings envelope settings into their permitted ranges and decides whether a voice state has the
 * size, form and boundary its layout calls for.
 */
#include "velmora/synth/modular/shared_entries.hpp"

#include <cmath>

namespace velmora::synth::modular {

namespace {

float field(float value, float fallback, float lo, float hi) noexcept {
    // Non-finite values take the default instead of a bound, so an infinite attack does not become
    // 20000, while a finite 25000 does.
    if (!std::isfinite(value)) return fallback;
    return value < lo ? lo : (value > hi ? hi : value);
}

}  // namespace

EnvelopeSettings EnvelopeSettings::sanitized() const noexcept {
    const EnvelopeSettings d;
    return {field(delay, d.delay, 0.0f, 20000.0f),
            field(attack, d.attack, 0.0f, 20000.0f),
            field(hold, d.hold, 0.0f, 20000.0f),
            field(decay, d.decay, 0.0f, 20000.0f),
            field(sustain, d.sustain, 0.0f, 1.0f),
            field(release, d.release, 0.0f, 30000.0f),
            field(attack_curvature, d.attack_curvature, -8.0f, 8.0f),
            field(decay_curvature, d.decay_curvature, -8.0f, 8.0f),
            field(release_curvature, d.release_curvature, -8.0f, 8.0f)};
}

bool VoiceStateLayout::matches(const VoiceStateLayout& layout, const VoiceStateView& state) noexcept {
    std::uint64_t total = state.base_length;
    for (const VoiceStateRow& row : state.rows) {
        // A sum that wraps could match the expected total by accident, so overflow counts as a
        // mismatch.
        if (__builtin_add_overflow(total, row.length, &total)) return false;
    }
    const std::uint64_t expected = layout.alternative_total.value_or(layout.total);
    if (total != expected || total != layout.end) return false;
    if ((layout.kind == 1) != state.special_form) return false;
    // A boundary counts only strictly inside the state: with a total of 100, position 40 is one,
    // while 0 and 100 mean none.
    const bool has_boundary = state.boundary != 0 && state.boundary < total;
    if (layout.boundary_flag == 0) return !has_boundary;
    return has_boundary && state.boundary == layout.boundary_position;
}

}  // namespace velmora::synth::modular
