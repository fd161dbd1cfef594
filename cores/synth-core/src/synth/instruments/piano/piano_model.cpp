/*
 * Turns key, pedal and settings events into calls on a pool of piano voices, which play from a
 * recorded bank when one is given and from the modal voice otherwise. A key-down table and the
 * sustain flag together decide when a note is let go: lifting a key releases its voice at once
 * unless sustain is on, in which case release waits until the pedal comes up. Rendering and
 * activity queries go straight to the voice set.
 */
#include "velmora/synth/instruments/piano/piano_model.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "velmora/synth/support/fatal.hpp"
#include "velmora/synth/support/velocity.hpp"

namespace velmora::synth {

// The values are matched to fields by position, so this order must follow the declaration order in
// PianoSettings.
PianoSettings PianoSettings::sanitized() const noexcept {
    const PianoSettings d;
    const auto field = sanitize_field;
    return {field(brightness, d.brightness, 0.0f, 1.0f), field(hardness, d.hardness, 0.0f, 1.0f),
            field(decay, d.decay, 0.0f, 1.0f),           field(width, d.width, 0.0f, 1.0f),
            field(release_ms, d.release_ms, 20.0f, 5000.0f), field(tune_cents, d.tune_cents, -100.0f, 100.0f),
            field(gain, d.gain, 0.0f, 4.0f)};
}

// Members initialise in declaration order, so rate_ and settings_ must be declared before voices_,
// which reads both. A null bank is accepted, but one that fails valid() is fatal.
PianoModel::PianoModel(float sample_rate, std::uint32_t polyphony, const PianoSettings& settings,
                       std::shared_ptr<const PianoBank> bank)
    : rate_(model_sample_rate(sample_rate)),
      settings_(settings.sanitized()),
      voices_(rate_, polyphony, bank != nullptr, settings_.gain),
      bank_(std::move(bank)) {
    if (bank_ && !bank_->valid()) fatal("validated piano bank and streaming runtime");
    const float fade_coefficient = VoiceFade::coefficient_for(rate_);
    for (std::size_t v = 0; v < voices_.pool().size(); ++v) {
        PianoVoice& voice = voices_.pool().voice(v);
        voice.modal.prepare(rate_, settings_);
        if (bank_) {
            voice.uses_bank = true;
            // The voice receives a raw pointer; the shared_ptr in bank_ keeps the bank alive for
            // it.
            voice.sampled.prepare(rate_, settings_, bank_.get());
        }
        voice.fade.coefficient = fade_coefficient;
    }
}

void PianoModel::note_on(std::uint8_t key, float detune_cents, float velocity) {
    key = clamp_key(key);
    // A velocity that maps to 0 acts as a note-off, so it also respects the sustain pedal.
    if (map_velocity(velocity) == 0) {
        note_off(key);
        return;
    }
    key_down_[key] = true;
    voices_.pool().note_on(key, detune_cents, velocity);
}

void PianoModel::note_off(std::uint8_t key) {
    key = clamp_key(key);
    if (!key_down_[key]) return;
    key_down_[key] = false;
    if (!sustain_) voices_.pool().release_key(key);
}

void PianoModel::set_sustain(bool on) {
    if (on == sustain_) return;
    sustain_ = on;
    // Keys still held keep sounding. If key 60 was lifted under the pedal, its entry is already
    // false and it is released here.
    if (!on) voices_.pool().release_keys_up(key_down_);
}

void PianoModel::release_all() {
    key_down_.fill(false);
    sustain_ = false;
    voices_.release_all();
}

void PianoModel::silence_all() {
    key_down_.fill(false);
    sustain_ = false;
    voices_.silence_all();
}

void PianoModel::update_settings(const InstrumentSpec& spec) {
    if (spec.model != InstrumentModel::Piano) return;
    const auto* settings = std::get_if<PianoSettings>(&spec.settings);
    if (settings == nullptr) return;
    settings_ = settings->sanitized();
    // Gain is handed over as a smoother target, whereas reset() passes it to the voices directly.
    voices_.smoother().target = settings_.gain;
    for (std::size_t v = 0; v < voices_.pool().size(); ++v) {
        PianoVoice& voice = voices_.pool().voice(v);
        if (voice.uses_bank) {
            voice.sampled.set_settings(settings_);
        } else {
            voice.modal.set_settings(settings_);
        }
    }
}

void PianoModel::render(std::span<float> left, std::span<float> right) { voices_.render(left, right); }
bool PianoModel::is_silent() const { return voices_.is_silent(); }
std::uint64_t PianoModel::active_voice_count() const { return voices_.active_voice_count(); }
bool PianoModel::is_note_active(std::uint8_t key) const { return voices_.is_note_active(clamp_key(key)); }
bool PianoModel::restrikes_held_key() const { return bank_ == nullptr; }
bool PianoModel::share_voices(VoiceCrew* crew) {
    voices_.share_voices(crew);
    return crew != nullptr;
}

void PianoModel::reset() {
    key_down_.fill(false);
    sustain_ = false;
    voices_.reset(settings_.gain);
}

}  // namespace velmora::synth
