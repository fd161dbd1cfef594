/*
 * Drives a contour envelope from a gate signal and a flat row of parameters. Each tick applies
 * changed settings first, then turns a gate crossing at 0.5 into gate_on or gate_off, and only
 * then advances the envelope and scales its level. A note start applies settings and opens the
 * gate without advancing.
 */
#include "velmora/synth/modular/nodes/contour_envelope.hpp"

#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {
namespace {

EnvelopeSettings settings_of(std::span<const float> p) {
    if (p.size() < contour_slot::count) fatal("contour envelope parameters missing");
    return {p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]};
}

}  // namespace

ContourState ContourState::make(double rate, const EnvelopeSettings& settings) noexcept {
    ContourState s;
    static_cast<ContourLaw&>(s) = ContourLaw::make(rate, settings);
    return s;
}

void ContourState::reset() noexcept {
    ContourEnvelope::clear(*this);
    gate = false;
}

float ContourAdapter::tick(ContourState& s, float gate, bool controls_changed, std::span<const float> p) noexcept {
    const EnvelopeSettings wanted = settings_of(p);
    // A raised flag is not enough: equal settings leave the running envelope untouched.
    if (controls_changed && !(wanted == s.settings)) ContourEnvelope::update_settings(s, wanted);
    const bool high = gate >= 0.5f;
    if (high && !s.gate) {
        ContourEnvelope::gate_on(s, p[contour_slot::reset_on_gate] >= 0.5f);
    } else if (!high && s.gate) {
        ContourEnvelope::gate_off(s);
    }
    s.gate = high;
    ContourEnvelope::advance(s);
    return static_cast<float>(s.level) * p[contour_slot::level];
}

void ContourAdapter::note_start(ContourState& s, std::span<const float> p) noexcept {
    const EnvelopeSettings wanted = settings_of(p);
    if (!(wanted == s.settings)) ContourEnvelope::update_settings(s, wanted);
    ContourEnvelope::gate_on(s, p[contour_slot::reset_on_gate] >= 0.5f);
    // Recorded as high so that a tick with the gate already up finds no rising edge and does not
    // start the envelope twice.
    s.gate = true;
}

}  // namespace velmora::synth::modular
