#include "velmora/synth/instruments/fm/fm_model.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>


namespace velmora::synth {

namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;

FmOperatorSettings sanitized(const FmOperatorSettings& s) noexcept {
    const FmOperatorSettings d;
    const auto field = sanitize_field;
    return {field(s.attack_ms, d.attack_ms, 0.5f, 20000.0f), field(s.decay_ms, d.decay_ms, 1.0f, 20000.0f),
            field(s.sustain, d.sustain, 0.0f, 1.0f),         field(s.release_ms, d.release_ms, 2.0f, 30000.0f),
            field(s.ratio, d.ratio, 0.25f, 16.0f),           field(s.detune_cents, d.detune_cents, -100.0f, 100.0f),
            field(s.level, d.level, 0.0f, 1.0f),             field(s.velocity, d.velocity, 0.0f, 1.0f)};
}

bool held(const ModelEnvelope& envelope) noexcept { return !envelope.idle() && !envelope.releasing(); }

}  // namespace

FmSettings FmSettings::sanitized() const noexcept {
    FmSettings s = *this;
    for (FmOperatorSettings& op : s.operators) op = synth::sanitized(op);
    s.feedback = sanitize_field(feedback, 0.0f, 0.0f, 1.0f);
    s.gain = sanitize_field(gain, 1.0f, 0.0f, 4.0f);
    return s;
}

FmRouting FmRouting::of(std::uint8_t algorithm) noexcept {
    constexpr std::uint8_t op2 = 1u << 1, op3 = 1u << 2, op4 = 1u << 3;
    switch (algorithm) {
        case 1: return {{op2 | op3, 0, op4, 0}, {true, false, false, false}, 1.0f};
        case 2: return {{op2, 0, op4, 0}, {true, false, true, false}, 1.0f / 2.0f};
        case 3: return {{op2 | op3 | op4, 0, 0, 0}, {true, false, false, false}, 1.0f};
        case 4: return {{0, 0, op4, 0}, {true, true, true, false}, 1.0f / 3.0f};
        case 5: return {{0, 0, 0, 0}, {true, true, true, true}, 1.0f / 4.0f};
        default: return {{op2, op3, op4, 0}, {true, false, false, false}, 1.0f};
    }
}

void FmVoice::prepare(float sample_rate, const FmSettings& settings) noexcept {
    rate_ = model_sample_rate(sample_rate);
    fade_.coefficient = VoiceFade::coefficient_for(rate_);
    reset();
    apply_settings(settings);
}

bool FmVoice::sounding() const noexcept {
    for (std::size_t op = 0; op < 4; ++op) {
        if (routing_.carriers[op] && !envelopes_[op].idle()) return true;
    }
    return false;
}

bool FmVoice::releasing() const noexcept {
    if (!sounding()) return false;
    if (fade_.fading) return true;
    for (std::size_t op = 0; op < 4; ++op) {
        if (routing_.carriers[op] && held(envelopes_[op])) return false;
    }
    return true;
}

void FmVoice::stop() noexcept {
    for (ModelEnvelope& envelope : envelopes_) envelope.stop();
    feedback_1_ = feedback_2_ = 0.0f;
    fade_.clear();
}

void FmVoice::reset() noexcept {
    stop();
    phases_ = {};
    note_ = 60.0f;
    velocity_ = velocity_squared_ = 0.0f;
    tune();
}

void FmVoice::apply_settings(const FmSettings& settings) noexcept {
    const bool was_sounding = sounding();
    settings_ = settings;
    routing_ = FmRouting::of(settings.algorithm);
    feedback_ = settings.feedback * std::numbers::pi_v<float>;
    for (std::size_t op = 0; op < 4; ++op) {
        const FmOperatorSettings& s = settings.operators[op];
        envelopes_[op].set_times({s.attack_ms, s.decay_ms, s.sustain, s.release_ms}, rate_);
    }
    if (!was_sounding || !sounding()) stop();
    tune();
}

// Operator frequencies from the note, at most 0.45 × rate, and the velocity-scaled levels.
void FmVoice::tune() noexcept {
    double pitch = note_;
    if (!std::isfinite(pitch)) pitch = 69.0;
    const double base = 440.0 * std::exp2((std::clamp(pitch, -150.0, 150.0) - 69.0) / 12.0);
    const double limit = 0.45 * rate_;
    for (std::size_t op = 0; op < 4; ++op) {
        const FmOperatorSettings& s = settings_.operators[op];
        const double cents = std::isfinite(s.detune_cents) ? std::clamp<double>(s.detune_cents, -9600.0, 9600.0) : 0.0;
        const double f = base * s.ratio * std::exp2(cents / 1200.0);
        increments_[op] = std::isnan(f) ? 0.45 : std::min(f, limit) / rate_;
        levels_[op] = s.level * (velocity_ * s.velocity + (1.0f - s.velocity));
    }
}

void FmVoice::start(std::uint8_t key, float cents, float velocity) noexcept {
    if (fade_.fading || !sounding()) stop();
    note_ = static_cast<float>(key) + (std::isfinite(cents) ? cents : 0.0f) / 100.0f;
    velocity_ = std::isfinite(velocity) ? std::clamp(velocity, 0.0f, 1.0f) : 0.0f;
    velocity_squared_ = velocity_ * velocity_;
    tune();
    for (ModelEnvelope& envelope : envelopes_) envelope.start();
}

void FmVoice::release() noexcept {
    for (ModelEnvelope& envelope : envelopes_) {
        if (!envelope.idle()) envelope.release();
    }
}

void FmVoice::render(float* left, float* right, std::size_t frames) noexcept {
    if (!sounding()) {
        stop();
        return;
    }
    const float gain = routing_.scale * velocity_squared_;
    for (std::size_t i = 0; i < frames; ++i) {
        std::array<float, 4> y{};
        bool carrier_runs = false;
        for (std::size_t n = 4; n-- > 0;) {
            float input = 0.0f;
            if (n == 3) {
                input = feedback_ * 0.5f * (feedback_1_ + feedback_2_);
            } else {
                for (std::size_t j = n + 1; j < 4; ++j) {
                    if ((routing_.masks[n] >> j & 1) != 0) input += y[j];
                }
                input *= 8.0f;
            }
            const float level = envelopes_[n].next();
            carrier_runs = carrier_runs || (routing_.carriers[n] && !envelopes_[n].idle());
            y[n] = static_cast<float>(std::sin(static_cast<double>(input) + two_pi * phases_[n])) * level * levels_[n];
            phases_[n] += increments_[n];
            if (phases_[n] >= 1.0) phases_[n] -= 1.0;
        }
        feedback_2_ = feedback_1_;
        feedback_1_ = y[3];
        float sum = 0.0f;
        for (std::size_t n = 0; n < 4; ++n) {
            if (routing_.carriers[n]) sum += y[n];
        }
        float out = gain * sum;
        float unused = 0.0f;
        const bool faded = fade_.fading && !fade_.apply(out, unused);
        left[i] += out;
        right[i] += out;
        // The sample of the last step is added; then the voice stops for the rest of the block.
        if (faded || !carrier_runs) {
            stop();
            return;
        }
    }
}

FmModel::FmModel(float sample_rate, std::uint32_t polyphony, const FmSettings& settings)
    : PooledModel(sample_rate, polyphony, settings) {
    for (std::size_t v = 0; v < voice_pool().size(); ++v) voice_pool().voice(v).prepare(this->sample_rate(), this->settings());
}

}  // namespace velmora::synth
