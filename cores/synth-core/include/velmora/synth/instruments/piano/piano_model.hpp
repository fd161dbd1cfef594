#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "velmora/synth/instrument/contract/instrument.hpp"
#include "velmora/synth/instruments/model_common.hpp"
#include "velmora/synth/instruments/piano/modal_voice.hpp"
#include "velmora/synth/instruments/piano/piano_settings.hpp"
#include "velmora/synth/instruments/piano/sampled_voice.hpp"

namespace velmora::synth {

// One voice of the piano: a modal note, or a sampled one when the model has a bank, and its
// 3 ms fade.
struct PianoVoice {
    ModalVoice modal;
    SampledVoice sampled;
    VoiceFade fade;
    bool uses_bank = false;

    bool sounding() const noexcept { return uses_bank ? sampled.sounding() : modal.active(); }
    bool releasing() const noexcept { return (uses_bank ? sampled.releasing() : modal.damped()) || fade.fading; }
    void release() noexcept {
        if (uses_bank) {
            sampled.release();
        } else {
            modal.damp();
        }
    }
    // A fading voice is stopped before it is struck again.
    void start(std::uint8_t key, float cents, float velocity) noexcept {
        if (fade.fading) {
            stop();
            fade.clear();
        }
        if (uses_bank) {
            sampled.strike(key, cents, velocity);
        } else {
            modal.strike(key, cents, velocity);
        }
    }
    void reset() noexcept {
        if (uses_bank) {
            sampled.stop();
        } else {
            modal.clear(true);
        }
        fade.clear();
    }
    void silence() noexcept { fade.begin(); }
    void render(float* left, float* right, std::size_t frames) noexcept {
        if (uses_bank) {
            sampled.render(left, right, frames, fade);
        } else {
            modal.render(left, right, frames, fade);
        }
    }

private:
    void stop() noexcept {
        if (uses_bank) {
            sampled.stop();
        } else {
            modal.clear(false);
        }
    }
};

// The modal piano (instrument model 7): the one model that keeps the sustain pedal itself,
// per key, and so is never put in the sustain adapter. A held key struck again re-strikes its
// sounding voice.
class PianoModel final : public Instrument {
public:
    // Cold: rate at least 8000 (48000 when not finite), 1..64 voices, settings sanitised. With
    // a bank every voice is a sampled voice and a repeated key layers a new voice; a bank that
    // is not valid stops the program.
    PianoModel(float sample_rate, std::uint32_t polyphony, const PianoSettings& settings,
               std::shared_ptr<const PianoBank> bank = nullptr);

    void note_on(std::uint8_t key, float detune_cents, float velocity) override;
    void note_off(std::uint8_t key) override;
    void set_sustain(bool on) override;
    void release_all() override;
    void silence_all() override;
    void update_settings(const InstrumentSpec& spec) override;
    void render(std::span<float> left, std::span<float> right) override;
    bool is_silent() const override;
    std::uint64_t active_voice_count() const override;
    bool is_note_active(std::uint8_t key) const override;
    bool restrikes_held_key() const override;
    void reset() override;
    bool share_voices(VoiceCrew* crew) override;

    const PianoSettings& settings() const noexcept { return settings_; }
    float sample_rate() const noexcept { return rate_; }
    const VoicePool<PianoVoice>& pool() const noexcept { return voices_.pool(); }
    const fx::OnePole& gain_smoother() const noexcept { return voices_.smoother(); }
    bool sustain() const noexcept { return sustain_; }

private:
    float rate_;
    PianoSettings settings_;
    PooledVoices<PianoVoice> voices_;
    std::array<bool, 128> key_down_{};
    bool sustain_ = false;
    std::shared_ptr<const PianoBank> bank_;
};

}  // namespace velmora::synth
