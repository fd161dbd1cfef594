#pragma once

#include <cstdint>
#include <span>

#include "velmora/synth/filter/tpt_svf32.hpp"
#include "velmora/synth/instruments/model_common.hpp"
#include "velmora/synth/instruments/pooled_model.hpp"
#include "velmora/synth/instruments/oscillator.hpp"
#include "velmora/synth/instruments/subtractive/subtractive_settings.hpp"

namespace velmora::synth {

// One subtractive voice: vibrato, two band-limited oscillators and xorshift noise into a
// resonant low-pass whose cutoff follows its envelope, key and velocity; then the amplitude
// envelope and the squared velocity. Mono.
class SubtractiveVoice {
public:
    // Cold: rate, noise seed (never 0) and the sanitised settings; the voice stands idle.
    void prepare(float sample_rate, std::uint32_t seed, const SubtractiveSettings& settings) noexcept;
    // New settings; the running state (levels, stages, phases, filter) goes on.
    void apply_settings(const SubtractiveSettings& settings) noexcept;

    void start(std::uint8_t key, float cents, float velocity) noexcept;
    void release() noexcept;
    void silence() noexcept { fade_.begin(); }
    void reset() noexcept;
    void render(float* left, float* right, std::size_t frames) noexcept;

    bool sounding() const noexcept { return !amp_.idle(); }
    bool releasing() const noexcept { return amp_.releasing() || fade_.fading; }

    // The cutoff the filter was last tuned to, and the oscillators.
    float cutoff() const noexcept { return filter_.cutoff; }
    const OscillatorFrequency& oscillator(std::size_t index) const noexcept { return index == 0 ? osc1_ : osc2_; }

private:
    friend struct SubtractiveVoiceTestAccess;
    // Frames rendered in one set of passes.
    static constexpr std::size_t voice_block = 64;

    void end_sound() noexcept;
    // At most voice_block frames; false once the sound has ended within them.
    bool render_block(float* left, float* right, std::size_t frames) noexcept;

    ModelEnvelope filter_envelope_;
    ModelEnvelope amp_;
    TptSvf32 filter_;
    std::uint32_t seed_ = 1;
    std::uint32_t noise_ = 1;
    float pitch_ = 60.0f;
    float velocity_ = 0.0f;
    float velocity_gain_ = 0.0f;
    VoiceFade fade_;
    OscillatorFrequency osc1_;
    OscillatorFrequency osc2_;
    SubtractiveSettings settings_;
    float rate_ = 48000.0f;
    float lfo_phase_ = 0.0f;
    float lfo_increment_ = 0.0f;
};

inline SubtractiveSettings sanitize_subtractive_settings(const SubtractiveSettings& settings, float rate) noexcept {
    return settings.sanitized(rate);
}

// The subtractive model (instrument model 1), the sound of "Synth"; the factory wraps it in
// the sustain adapter.
class SubtractiveModel final : public PooledModel<SubtractiveVoice, SubtractiveSettings, InstrumentModel::Subtractive,
                                                  sanitize_subtractive_settings> {
public:
    // Cold: rate at least 8000 (48000 when not finite), 1..64 voices, settings sanitised;
    // voice i gets the noise seed ((i + 1) × 0x9E3779B9) | 1.
    SubtractiveModel(float sample_rate, std::uint32_t polyphony, const SubtractiveSettings& settings);
};

}  // namespace velmora::synth
