#include "velmora/synth/modular/nodes/envelope_law.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::synth::modular {
namespace {

float sanitize(float v, float fallback, float lo, float hi) { return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback; }

// −ln(0.3 / 1.3): aimed at 1.3, the level reaches 1 after the attack length.
constexpr double attack_log = 1.4663370687934272;
// −ln 0.001: the sustain tracking settles within the decay length.
constexpr double tracking_log = 6.907755278982137;
// −ln(1e-4 / 1.0001): aimed at −0.0001 from 1, the level reaches 0 after the release length.
constexpr double release_log = 9.210440366976517;

void compute32(EnvelopeLaw32& law, const EnvelopeLawSettings& s) noexcept {
    const auto length = [&](float ms) { return std::max(ms / 1000.0f * law.rate, 1.0f); };
    law.attack = 1.0f - std::exp(-1.466337f / length(s.attack));
    const float l = std::max(std::log((1.0f - s.sustain + 0.001f) / 0.001f), 1.1920929e-7f);
    law.decay = 1.0f - std::exp(-l / length(s.decay));
    law.release = 1.0f - std::exp(-9.210441f / length(s.release));
    law.settings = s;
}

// The compensated approach of `target`.
void approach(EnvelopeLaw64& law, double target, double c) noexcept {
    const double d = (target - law.level) * c - law.compensation;
    const double next = law.level + d;
    law.compensation = (next - law.level) - d;
    law.level = next;
}

float next64(EnvelopeLaw64& law) noexcept {
    const double sustain = law.settings.sustain;
    switch (law.stage) {
        case EnvelopeStage::Attack:
            approach(law, 1.3, law.attack);
            if (law.level >= 1.0) {
                law.level = 1.0;
                law.compensation = 0.0;
                law.stage = EnvelopeStage::Decay;
                return 1.0f;
            }
            break;
        case EnvelopeStage::Decay: {
            const double before = law.level;
            approach(law, sustain - 0.001, law.decay);
            if (sustain >= law.level) {
                if (before >= sustain) {
                    law.level = sustain;
                    law.compensation = 0.0;
                }
                law.stage = EnvelopeStage::Sustain;
            }
            break;
        }
        case EnvelopeStage::Sustain: approach(law, sustain, law.sustain_tracking); break;
        case EnvelopeStage::Release:
            approach(law, -0.0001, law.release);
            if (law.level <= 0.0) {
                law.level = 0.0;
                law.compensation = 0.0;
                law.stage = EnvelopeStage::Idle;
                return 0.0f;
            }
            break;
        case EnvelopeStage::Idle: break;
    }
    return static_cast<float>(std::clamp(law.level, 0.0, 1.0));
}

float next32(EnvelopeLaw32& law) noexcept {
    const float sustain = law.settings.sustain;
    switch (law.stage) {
        case EnvelopeStage::Attack:
            law.level = (1.3f - law.level) * law.attack + law.level;
            if (law.level >= 1.0f) {
                law.level = 1.0f;
                law.stage = EnvelopeStage::Decay;
                return 1.0f;
            }
            break;
        case EnvelopeStage::Decay:
            law.level = (sustain - 0.001f - law.level) * law.decay + law.level;
            if (sustain >= law.level) law.stage = EnvelopeStage::Sustain;
            break;
        case EnvelopeStage::Sustain: law.level = (sustain - law.level) * law.decay + law.level; break;
        case EnvelopeStage::Release:
            law.level = (-0.0001f - law.level) * law.release + law.level;
            if (law.level <= 0.0001f) {
                law.level = 0.0f;
                law.stage = EnvelopeStage::Idle;
                return 0.0f;
            }
            break;
        case EnvelopeStage::Idle: break;
    }
    return std::clamp(law.level, 0.0f, 1.0f);
}

}  // namespace

EnvelopeLawSettings EnvelopeLawSettings::sanitized() const noexcept {
    return {sanitize(attack, 5.0f, 0.5f, 20000.0f), sanitize(decay, 150.0f, 1.0f, 20000.0f),
            sanitize(sustain, 0.7f, 0.0f, 1.0f), sanitize(release, 250.0f, 2.0f, 30000.0f)};
}

void EnvelopeCoefficients::compute(EnvelopeLaw64& law, const EnvelopeLawSettings& s) noexcept {
    const auto length = [&](float ms) { return std::max(static_cast<double>(ms) / 1000.0 * law.rate, 1.0); };
    const double n_decay = length(s.decay);
    law.attack = -std::expm1(-attack_log / length(s.attack));
    const double l = std::max(std::log((1.0 - static_cast<double>(s.sustain) + 0.001) / 0.001), 2.220446049250313e-16);
    law.decay = -std::expm1(-l / n_decay);
    law.sustain_tracking = -std::expm1(-tracking_log / n_decay);
    law.release = -std::expm1(-release_log / length(s.release));
    law.settings = s;
}

void EnvelopeCoefficients::compute_for_mode(EnvelopeLaw& law, EnvelopeLawSettings& settings) noexcept {
    settings = settings.sanitized();
    if (law.binary64) compute(law.f64, settings);
    else compute32(law.f32, settings);
}

EnvelopeLaw EnvelopeLaw::make(float rate, EnvelopeLawSettings& settings, bool binary64) noexcept {
    EnvelopeLaw law;
    law.binary64 = binary64;
    const float r = std::isfinite(rate) ? std::max(rate, 8000.0f) : 48000.0f;
    law.f64.rate = r;
    law.f32.rate = r;
    EnvelopeCoefficients::compute_for_mode(law, settings);
    return law;
}

void EnvelopeLaw::reset() noexcept {
    f64.level = 0.0;
    f64.compensation = 0.0;
    f64.stage = EnvelopeStage::Idle;
    f32.level = 0.0f;
    f32.stage = EnvelopeStage::Idle;
}

float AdsrEnvelope::next(EnvelopeLaw& law) noexcept { return law.binary64 ? next64(law.f64) : next32(law.f32); }

}  // namespace velmora::synth::modular
