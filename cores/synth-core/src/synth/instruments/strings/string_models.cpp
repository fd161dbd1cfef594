/*
 * Provides two polyphonic string instruments and the seed and pitch helpers that the single-string
 * guitar shares. PluckVoice outputs its excited string directly; GuitarVoice adds an onset ramp
 * and a body filter and follows the body's energy to know when the sound is over. In both, start
 * restores the playing decay and release shortens it, so the string itself makes the release and
 * no envelope is used. GuitarModel then applies smoothed gain and pan to the mono sum of its
 * voices.
 */
#include "velmora/synth/instruments/strings/string_models.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::synth {

namespace {

constexpr float lowest_hz = 20.0f;
constexpr float silent_string = 1e-9f;
constexpr float silent_body = 1e-10f;

float clamped_decay(float seconds) noexcept { return sanitize_field(seconds, 2.5f, 0.05f, 20.0f); }

float velocity_amount(float velocity) noexcept {
    return std::isfinite(velocity) ? std::clamp(velocity, 0.0f, 1.0f) : 0.0f;
}

float onset_step(float sample_rate, float attack_ms) noexcept {
    // The floor of one frame stops a tiny attack from giving a step above 1.
    return 1.0f / std::max(sample_rate * attack_ms * 0.001f, 1.0f);
}

}  // namespace

// Adding 1 lets index 0 change the seed as well. If the mix comes out as 0, the default seed takes
// its place.
std::uint32_t guitar_string_seed(std::uint32_t index, std::uint32_t seed) noexcept {
    const std::uint32_t mixed = ((index + 1u) * 0x9E3779B9u) ^ seed;
    return mixed == 0 ? ExcitedString::default_seed : mixed;
}

// Key 69 with 0 cents gives 440 Hz, and key 81 gives 880 Hz. Cents that are not finite count as 0,
// and the clamp keeps the power of two finite.
float string_note_hz(std::uint8_t key, float cents) noexcept {
    float pitch = static_cast<float>(key) + (std::isfinite(cents) ? cents : 0.0f) / 100.0f;
    if (!std::isfinite(pitch)) pitch = 69.0f;
    return 440.0f * std::exp2((std::clamp(pitch, -150.0f, 150.0f) - 69.0f) / 12.0f);
}

// --- plucked string ---

void PluckVoice::prepare(float sample_rate, const PluckSettings& settings) {
    // The string lives in an optional that is filled here, so prepare must precede the other
    // calls.
    string_.emplace(sample_rate, lowest_hz, ExcitedString::default_seed);
    fade_.coefficient = VoiceFade::coefficient_for(sample_rate);
    settings_ = settings;
    reset();
}

void PluckVoice::apply_decay(float seconds) noexcept {
    string_->set_decay_time(seconds);
    // The retune follows each change of decay or damping in these voices; keep the two calls
    // together.
    string_->retune();
}

void PluckVoice::apply_settings(const PluckSettings& settings) noexcept {
    settings_ = settings;
    // Damping and decay are used as given here, so the settings must already be in range.
    string_->set_damping(settings.damping * 0.6f);
    string_->retune();
    // A releasing string keeps its short decay.
    if (!released_) apply_decay(settings.decay_s);
}

void PluckVoice::clear() noexcept {
    string_->reset();
    released_ = false;
    fade_.clear();
}

void PluckVoice::reset() noexcept {
    clear();
    string_->set_damping(sanitize_field(settings_.damping, 0.35f, 0.0f, 1.0f) * 0.6f);
    string_->retune();
    // Undoes the short decay a release may have left, which clear does not touch.
    apply_decay(clamped_decay(settings_.decay_s));
}

void PluckVoice::start(std::uint8_t key, float cents, float velocity) noexcept {
    // A voice that is not fading keeps its string state, so the pluck lands on whatever still
    // rings.
    if (fade_.fading) clear();
    apply_decay(clamped_decay(settings_.decay_s));
    released_ = false;
    const float v = velocity_amount(velocity);
    string_->excite(string_note_hz(key, cents), v * v, settings_.brightness, settings_.position);
}

void PluckVoice::release() noexcept {
    if (!sounding() || released_) return;
    released_ = true;
    // The string dies away over this short decay, and render goes on until it no longer sounds.
    apply_decay(0.08f);
}

void PluckVoice::render(float* left, float* right, std::size_t frames) noexcept {
    for (std::size_t i = 0; i < frames && sounding(); ++i) {
        float out = string_->render_sample();
        // The fade works on a pair of channels; the voice is mono, so the second is a dummy.
        float unused = 0.0f;
        if (fade_.fading && !fade_.apply(out, unused)) clear();
        left[i] += out;
        right[i] += out;
    }
}

PluckModel::PluckModel(float sample_rate, std::uint32_t polyphony, const PluckSettings& settings)
    : PooledModel(sample_rate, polyphony, settings) {
    for (std::size_t v = 0; v < voice_pool().size(); ++v) voice_pool().voice(v).prepare(this->sample_rate(), this->settings());
}

// --- guitar ---

void GuitarVoice::prepare(float sample_rate, std::uint32_t index, const GuitarSettings& settings) {
    rate_ = sample_rate;
    index_ = index;
    // Stored before apply_settings runs, which then sees an unchanged seed and does not reseed the
    // new string.
    settings_ = settings;
    string_.emplace(sample_rate, lowest_hz, guitar_string_seed(index, settings.seed));
    body_.prepare(sample_rate, settings.body_size);
    energy_coefficient_ = 1.0f - std::exp(-1.0f / (0.02f * sample_rate));
    fade_.coefficient = VoiceFade::coefficient_for(sample_rate);
    apply_settings(settings);
    reset();
}

void GuitarVoice::apply_settings(const GuitarSettings& settings) noexcept {
    if (settings.seed != settings_.seed) string_->reseed(guitar_string_seed(index_, settings.seed));
    settings_ = settings;
    string_->set_damping(sanitize_field(settings.damping, 0.35f, 0.0f, 1.0f) * 0.6f);
    string_->retune();
    // A muted string keeps its mute decay until the next start.
    if (!released_) {
        string_->set_decay_time(clamped_decay(settings.decay_s));
        string_->retune();
    }
    ramp_step_ = onset_step(rate_, settings.attack_ms);
    body_.set_size(settings.body_size);
}

void GuitarVoice::end() noexcept {
    string_->reset();
    body_.clear();
    has_note_ = released_ = sounding_ = false;
    body_energy_ = 0.0f;
    fade_.clear();
    ramp_ = 0.0f;
}

void GuitarVoice::reset() noexcept { end(); }

void GuitarVoice::start(std::uint8_t key, float cents, float velocity) noexcept {
    if (fade_.fading) end();
    // A re-strike of the ringing key plucks the string again; any other note starts on a
    // quiet string while the body rings on.
    if (!(sounding_ && has_note_ && key_ == key)) {
        string_->reset();
        ramp_ = 0.0f;
    }
    // Needed on a re-strike too, since the string may still have the mute decay.
    string_->set_decay_time(clamped_decay(settings_.decay_s));
    string_->retune();
    has_note_ = true;
    key_ = key;
    released_ = false;
    const float v = velocity_amount(velocity);
    const float brightness = std::clamp((0.45f * v + 0.65f) * settings_.brightness, 0.0f, 1.0f);
    string_->excite(string_note_hz(key, cents), v * v, brightness, settings_.pick_position);
    // The flag stays set if the body is still ringing, even when the pluck itself is too weak to
    // count.
    sounding_ = sounding_ || string_->energy() > silent_string;
}

void GuitarVoice::release() noexcept {
    if (!sounding_ || released_) return;
    string_->set_decay_time(clamped_decay(settings_.mute_ms * 0.001f));
    string_->retune();
    // The voice goes on sounding: render ends it later, when string and body have both died down.
    released_ = true;
}

void GuitarVoice::render(float* left, float* right, std::size_t frames) noexcept {
    for (std::size_t i = 0; i < frames && sounding_; ++i) {
        const float s = string_->energy() > silent_string ? string_->render_sample() : 0.0f;
        const float r = ramp_;
        ramp_ = std::min(r + ramp_step_, 1.0f);
        // The ramp acts on the string before the body, so a new attack does not cut the body's
        // ring from the note before.
        float y = body_.process((3.0f - 2.0f * r) * r * r * s, settings_.body);
        body_energy_ += (y * y - body_energy_) * energy_coefficient_;
        bool ends = false;
        // While fading, the fade alone decides the end; otherwise string and body must both be
        // quiet.
        if (fade_.fading) {
            float unused = 0.0f;
            ends = !fade_.apply(y, unused);
        } else {
            ends = body_energy_ < silent_body && string_->energy() <= silent_string;
        }
        // Ending before the output is added is harmless, because y is already a local copy.
        if (ends) end();
        left[i] += y;
        right[i] += y;
    }
}

GuitarModel::GuitarModel(float sample_rate, std::uint32_t polyphony, const GuitarSettings& settings)
    : PooledModel(std::clamp(model_sample_rate(sample_rate), 8000.0f, 384000.0f), polyphony, settings),
      left_pan_(model_gain_smoother(this->sample_rate(), std::sqrt(1.0f - this->settings().pan))),
      right_pan_(model_gain_smoother(this->sample_rate(), std::sqrt(1.0f + this->settings().pan))) {
    for (std::size_t v = 0; v < voice_pool().size(); ++v) {
        // The voice index enters the seed, giving each voice its own excitation.
        voice_pool().voice(v).prepare(this->sample_rate(), static_cast<std::uint32_t>(v), this->settings());
    }
}

void GuitarModel::update_settings(const InstrumentSpec& spec) {
    if (spec.model != InstrumentModel::Guitar || std::get_if<GuitarSettings>(&spec.settings) == nullptr) return;
    // The base class must take the new settings first, as the pan targets below read them back.
    PooledModel::update_settings(spec);
    left_pan_.target = std::sqrt(1.0f - settings().pan);
    right_pan_.target = std::sqrt(1.0f + settings().pan);
}

void GuitarModel::render(std::span<float> left, std::span<float> right) {
    PooledVoices<GuitarVoice>& v = voices();
    // Silent voices need no rendering, but the smoothers must move on by the same number of
    // frames.
    if (v.is_silent()) {
        const std::size_t frames = std::min(left.size(), right.size());
        v.smoother().advance(frames);
        left_pan_.advance(frames);
        right_pan_.advance(frames);
        return;
    }
    // The voices are mono: the left scratch carries them, panned here.
    v.render_blocks(left, right, [&](const float* mono, const float*, std::size_t n, float* out_left, float* out_right) {
        for (std::size_t i = 0; i < n; ++i) {
            // Each smoother steps once per frame, so its glide does not depend on how the buffer
            // is split into blocks.
            const float g = step_smoother(v.smoother());
            const float pl = step_smoother(left_pan_);
            const float pr = step_smoother(right_pan_);
            out_left[i] += pl * (mono[i] * g);
            out_right[i] += mono[i] * g * pr;
        }
    });
}

void GuitarModel::reset() {
    PooledModel::reset();
    left_pan_.value = left_pan_.target = std::sqrt(1.0f - settings().pan);
    right_pan_.value = right_pan_.target = std::sqrt(1.0f + settings().pan);
}

}  // namespace velmora::synth
