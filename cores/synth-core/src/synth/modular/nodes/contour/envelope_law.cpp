/*
 * Steps an ADSR envelope one sample at a time, in a compensated double form or a plain float form
 * selected by the binary64 flag. Attack, decay and release each move the level by a fixed fraction
 * of its distance to a target slightly past the stage's end, so the exponential reaches that end
 * in finite time. The coefficients must be computed from the times and the rate before stepping.
 * Each form keeps its own level and stage.
 */
#include "velmora/synth/modular/nodes/envelope_law.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth {
namespace {

// −ln(0.3 / 1.3): aimed at 1.3, the level reaches 1 after the attack length.
constexpr double attack_log = 1.4663370687934272;
// −ln 0.001: the sustain tracking settles within the decay length.
constexpr double tracking_log = 6.907755278982137;
// −ln(1e-4 / 1.0001): aimed at −0.0001 from 1, the level reaches 0 after the release length.
constexpr double release_log = 9.210440366976517;

// The compensated approach of `target`.
void approach(EnvelopeLaw64& law, double target, double c) noexcept {
    // The compensation carries the rounding error of the previous addition, so steps that are tiny
    // beside the level still add up. It has to be zeroed wherever the level is set directly, or
    // the old error would leak into the new value.
    const double d = (target - law.level) * c - law.compensation;
    const double next = law.level + d;
    law.compensation = (next - law.level) - d;
    law.level = next;
}

float next64(EnvelopeLaw64& law) noexcept {
    const double sustain = law.times.sustain;
    switch (law.stage) {
        case EnvelopeState::Stage::Attack:
            approach(law, 1.3, law.attack);
            if (law.level >= 1.0) {
                law.level = 1.0;
                law.compensation = 0.0;
                law.stage = EnvelopeState::Stage::Decay;
                return 1.0f;
            }
            break;
        case EnvelopeState::Stage::Decay: {
            const double before = law.level;
            approach(law, sustain - 0.001, law.decay);
            if (sustain >= law.level) {
                // Snap only when the level came down from sustain or above. If it was already
                // below, as when sustain is raised during the decay, the level is kept and the
                // Sustain stage moves it up without a jump.
                if (before >= sustain) {
                    law.level = sustain;
                    law.compensation = 0.0;
                }
                law.stage = EnvelopeState::Stage::Sustain;
            }
            break;
        }
        case EnvelopeState::Stage::Sustain: approach(law, sustain, law.sustain_tracking); break;
        case EnvelopeState::Stage::Release:
            approach(law, -0.0001, law.release);
            if (law.level <= 0.0) {
                law.level = 0.0;
                law.compensation = 0.0;
                law.stage = EnvelopeState::Stage::Idle;
                return 0.0f;
            }
            break;
        case EnvelopeState::Stage::Idle: break;
    }
    return static_cast<float>(std::clamp(law.level, 0.0, 1.0));
}

float next32(EnvelopeState& law) noexcept {
    const float sustain = law.times.sustain;
    switch (law.stage) {
        case EnvelopeState::Stage::Attack:
            law.level = (1.3f - law.level) * law.attack_coefficient + law.level;
            if (law.level >= 1.0f) {
                law.level = 1.0f;
                law.stage = EnvelopeState::Stage::Decay;
                return 1.0f;
            }
            break;
        case EnvelopeState::Stage::Decay:
            law.level = (sustain - 0.001f - law.level) * law.decay_coefficient + law.level;
            // No snap here: the level may land just below sustain, and the Sustain stage closes
            // the gap with the decay coefficient.
            if (sustain >= law.level) law.stage = EnvelopeState::Stage::Sustain;
            break;
        case EnvelopeState::Stage::Sustain: law.level = (sustain - law.level) * law.decay_coefficient + law.level; break;
        case EnvelopeState::Stage::Release:
            law.level = (-0.0001f - law.level) * law.release_coefficient + law.level;
            // This form ends the release at 0.0001 already, while the double form runs until the
            // level is at or below 0.
            if (law.level <= 0.0001f) {
                law.level = 0.0f;
                law.stage = EnvelopeState::Stage::Idle;
                return 0.0f;
            }
            break;
        case EnvelopeState::Stage::Idle: break;
    }
    return std::clamp(law.level, 0.0f, 1.0f);
}

}  // namespace

void EnvelopeCoefficients::compute(EnvelopeLaw64& law, const EnvelopeTimes& s) noexcept {
    // Stage length in samples, at least 1 so that the divisions below never see zero: 10 ms at
    // 48000 gives 480. With a length of 1 the attack coefficient is about 0.769, and 1.3 times
    // that reaches 1 in one step.
    const auto length = [&](float ms) { return std::max(static_cast<double>(ms) / 1000.0 * law.rate, 1.0); };
    const double n_decay = length(s.decay_ms);
    law.attack = -std::expm1(-attack_log / length(s.attack_ms));
    // Time constants needed to fall from 1 to sustain when aiming 0.001 below it: for sustain 0.5,
    // ln(501), about 6.22. Sustain 1 gives ln(1) = 0, and the floor keeps the decay coefficient
    // above zero.
    const double l = std::max(std::log((1.0 - static_cast<double>(s.sustain) + 0.001) / 0.001), 2.220446049250313e-16);
    law.decay = -std::expm1(-l / n_decay);
    law.sustain_tracking = -std::expm1(-tracking_log / n_decay);
    law.release = -std::expm1(-release_log / length(s.release_ms));
    law.times = s;
}

void EnvelopeCoefficients::compute_for_mode(EnvelopeLaw& law, EnvelopeTimes& times) noexcept {
    // The binary32 set-up sanitizes the times the one way both forms share.
    compute_f32(law.f32, times);
    if (law.binary64) compute(law.f64, times);
}

EnvelopeLaw EnvelopeLaw::make(float rate, EnvelopeTimes& times, bool binary64) noexcept {
    EnvelopeLaw law;
    law.binary64 = binary64;
    // A rate that is not finite becomes 48000; one below 8000, negative included, becomes 8000.
    const float r = std::isfinite(rate) ? std::max(rate, 8000.0f) : 48000.0f;
    law.f64.rate = r;
    law.f32.sample_rate = r;
    EnvelopeCoefficients::compute_for_mode(law, times);
    return law;
}

// Only the running state is cleared; coefficients and times stay valid for the next note.
void EnvelopeLaw::reset() noexcept {
    f64.level = 0.0;
    f64.compensation = 0.0;
    f64.stage = EnvelopeState::Stage::Idle;
    f32.level = 0.0f;
    f32.stage = EnvelopeState::Stage::Idle;
}

void EnvelopeLaw::copy_from(const EnvelopeLaw& other) noexcept {
    if (binary64 != other.binary64) fatal("checkpoint envelope law is bound by its Program");
    // Only the selected form is copied below, so both sides must agree on which one next reads.
    if (binary64) {
        f64 = other.f64;
    } else {
        f32 = other.f32;
    }
}

float AdsrEnvelope::next(EnvelopeLaw& law) noexcept { return law.binary64 ? next64(law.f64) : next32(law.f32); }

}  // namespace velmora::synth
