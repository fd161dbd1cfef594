#include "velmora/synth/instruments/subtractive/subtractive_model.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "velmora/synth/voice/voice_starts.hpp"

namespace velmora::synth {

namespace {

SubtractiveSettings::Oscillator sanitized(const SubtractiveSettings::Oscillator& o) noexcept {
    return {sanitize_field(o.detune_cents, 0.0f, -100.0f, 100.0f), sanitize_field(o.level, 1.0f, 0.0f, 1.0f),
            sanitize_field(o.pulse_width, 0.5f, 0.05f, 0.95f), std::clamp<std::int8_t>(o.octave, -3, 3), o.wave};
}

EnvelopeTimes times(const SubtractiveSettings::Envelope& e) noexcept {
    return {e.attack_ms, e.decay_ms, e.sustain, e.release_ms};
}

float semitones_to_hz(float pitch) noexcept {
    if (!std::isfinite(pitch)) pitch = 69.0f;
    const float hz = 440.0f * std::exp2((std::clamp(pitch, -150.0f, 150.0f) - 69.0f) / 12.0f);
    return std::isfinite(hz) ? hz : 440.0f;
}

}  // namespace

SubtractiveSettings SubtractiveSettings::sanitized(float sample_rate) const noexcept {
    const SubtractiveSettings d;
    const float rate = model_sample_rate(sample_rate);
    const auto field = sanitize_field;
    SubtractiveSettings s;
    s.filter_envelope = filter_envelope.sanitized();
    s.amp_envelope = amp_envelope.sanitized();
    s.lfo_rate_hz = field(lfo_rate_hz, d.lfo_rate_hz, 0.0f, 12.0f);
    s.vibrato_cents = field(vibrato_cents, d.vibrato_cents, 0.0f, 100.0f);
    s.noise_level = field(noise_level, d.noise_level, 0.0f, 1.0f);
    s.cutoff_hz = field(cutoff_hz, d.cutoff_hz, 20.0f, 0.45f * rate);
    s.resonance = field(resonance, d.resonance, 0.0f, 1.0f);
    s.filter_envelope_octaves = field(filter_envelope_octaves, d.filter_envelope_octaves, -6.0f, 6.0f);
    s.key_tracking = field(key_tracking, d.key_tracking, 0.0f, 1.0f);
    s.velocity_to_cutoff = field(velocity_to_cutoff, d.velocity_to_cutoff, 0.0f, 1.0f);
    s.gain = field(gain, d.gain, 0.0f, 4.0f);
    s.osc1 = synth::sanitized(osc1);
    s.osc2 = synth::sanitized(osc2);
    return s;
}

void SubtractiveVoice::prepare(float sample_rate, std::uint32_t seed, const SubtractiveSettings& settings) noexcept {
    rate_ = model_sample_rate(sample_rate);
    seed_ = seed == 0 ? 1 : seed;
    filter_ = TptSvf32::create(rate_);
    osc1_.rate = osc2_.rate = rate_;
    fade_.coefficient = VoiceFade::coefficient_for(rate_);
    reset();
    apply_settings(settings);
}

void SubtractiveVoice::apply_settings(const SubtractiveSettings& settings) noexcept {
    settings_ = settings;
    osc1_.set_shape(settings.osc1.wave);
    osc2_.set_shape(settings.osc2.wave);
    osc1_.pulse_width = sanitize_field(settings.osc1.pulse_width, 0.5f, 0.05f, 0.95f);
    osc2_.pulse_width = sanitize_field(settings.osc2.pulse_width, 0.5f, 0.05f, 0.95f);
    filter_envelope_.set_times(times(settings.filter_envelope), rate_);
    amp_.set_times(times(settings.amp_envelope), rate_);
    const float lfo = std::isfinite(settings.lfo_rate_hz) ? std::clamp(settings.lfo_rate_hz, 0.0f, 40.0f) : 1.0f;
    lfo_increment_ = lfo / rate_;
}

void SubtractiveVoice::end_sound() noexcept {
    amp_.stop();
    filter_envelope_.stop();
    filter_.state1 = filter_.state2 = 0.0f;
    fade_.clear();
}

void SubtractiveVoice::reset() noexcept {
    end_sound();
    for (OscillatorFrequency* o : {&osc1_, &osc2_}) {
        o->phase = 0.0f;
        o->triangle_state = -1.0f;
    }
    lfo_phase_ = 0.0f;
    noise_ = seed_;
    pitch_ = 60.0f;
    velocity_ = velocity_gain_ = 0.0f;
}

void SubtractiveVoice::start(std::uint8_t key, float cents, float velocity) noexcept {
    if (fade_.fading || amp_.idle()) end_sound();
    const SubtractiveStart s = subtractive_start(key, cents, velocity);
    pitch_ = s.pitch;
    velocity_ = s.velocity;
    velocity_gain_ = s.velocity_gain;
    filter_envelope_.start();
    amp_.start();
}

void SubtractiveVoice::release() noexcept {
    if (amp_.idle() || amp_.releasing()) return;
    if (!filter_envelope_.idle()) filter_envelope_.release();
    amp_.release();
}

void SubtractiveVoice::render(float* left, float* right, std::size_t frames) noexcept {
    const SubtractiveSettings& s = settings_;
    const float velocity_octaves = 2.0f * s.velocity_to_cutoff * velocity_;
    const float key_octaves = s.key_tracking * (pitch_ - 60.0f) / 12.0f;
    for (std::size_t i = 0; i < frames; ++i) {
        if (amp_.idle()) {
            end_sound();
            return;
        }
        const float vibrato = std::sin(2.0f * std::numbers::pi_v<float> * lfo_phase_);
        lfo_phase_ += lfo_increment_;
        if (lfo_phase_ >= 1.0f) lfo_phase_ -= 1.0f;

        const float depth = s.vibrato_cents * vibrato;
        osc1_.set_hz_clamped(semitones_to_hz((s.osc1.detune_cents + depth) / 100.0f + (s.osc1.octave * 12.0f + pitch_)));
        osc2_.set_hz_clamped(semitones_to_hz((s.osc2.detune_cents + depth) / 100.0f + (s.osc2.octave * 12.0f + pitch_)));
        const float o1 = BandlimitedWave::sample(osc1_) * s.osc1.level;
        const float o2 = BandlimitedWave::sample(osc2_) * s.osc2.level;

        noise_ ^= noise_ << 13;
        noise_ ^= noise_ >> 17;
        noise_ ^= noise_ << 5;
        const float n = static_cast<float>(noise_ >> 8) * 0x1p-23f - 1.0f;
        const float x = s.noise_level * n + (o2 + o1);

        const float e = filter_envelope_.next();
        filter_.set_cutoff_resonance(
            s.cutoff_hz * std::exp2(s.filter_envelope_octaves * e + key_octaves + velocity_octaves), s.resonance);
        const float d = x - filter_.state2;
        const float band = filter_.a1 * filter_.state1 + filter_.a2 * d;
        const float low = filter_.state2 + filter_.a2 * filter_.state1 + filter_.a3 * d;
        filter_.state1 = 2.0f * band - filter_.state1;
        filter_.state2 = 2.0f * low - filter_.state2;

        const float a = amp_.next();
        float out = a * low * velocity_gain_;
        float unused = 0.0f;
        const bool faded = fade_.fading && !fade_.apply(out, unused);
        if (faded || amp_.idle()) end_sound();
        left[i] += out;
        right[i] += out;
    }
}

SubtractiveModel::SubtractiveModel(float sample_rate, std::uint32_t polyphony, const SubtractiveSettings& settings)
    : PooledModel(sample_rate, polyphony, settings) {
    for (std::size_t v = 0; v < voice_pool().size(); ++v) {
        const auto seed = static_cast<std::uint32_t>((v + 1) * 0x9E3779B9u) | 1u;
        voice_pool().voice(v).prepare(this->sample_rate(), seed, this->settings());
    }
}

}  // namespace velmora::synth
