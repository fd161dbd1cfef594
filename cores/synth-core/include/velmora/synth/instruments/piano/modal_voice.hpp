#pragma once

#include <cstddef>
#include <cstdint>

#include "velmora/synth/instruments/model_common.hpp"
#include "velmora/synth/instruments/piano/piano_settings.hpp"

namespace velmora::synth {

inline constexpr std::size_t modal_partial_count = 20;

// One modal piano note: up to twenty stiff-string partials, each a pair of slightly detuned
// quadrature oscillators with a prompt and an aftersound decay (one damper decay once released),
// excited by a short band-passed noise burst for the hammer. The state lives in parallel lists
// of twenty, so that one frame is one pass over each list. Render thread after `prepare`.
class ModalVoice {
public:
    // Cold: the voice rate (at least 8000, 48000 when not finite) and the sanitised settings;
    // the voice stands in its initial state.
    void prepare(float sample_rate, const PianoSettings& settings) noexcept;

    // New settings; a sounding voice computes its partials again and keeps ringing.
    void set_settings(const PianoSettings& settings) noexcept;

    // A strike: a silent voice starts from rest, a sounding one keeps its phases and gains the
    // strike's energy, capped per partial. A velocity whose square is 0 only damps.
    void strike(std::uint8_t key, float detune_cents, float velocity) noexcept;
    // The damper falls on a sounding voice.
    void damp() noexcept {
        if (active_) damped_ = true;
    }
    // Back to rest: oscillators at x 0 and y 1, key 60, every amplitude and filter state 0.
    // `full` also restarts the strike counter and the noise generator (the model's reset).
    void clear(bool full) noexcept;

    // Adds up to `frames` frames; a voice that finishes stops adding for the rest of the block.
    // While `fade` runs each frame is scaled by it, and the voice is cleared when it ends.
    void render(float* left, float* right, std::size_t frames, VoiceFade& fade) noexcept;

    bool active() const noexcept { return active_; }
    bool damped() const noexcept { return damped_; }
    std::uint8_t key() const noexcept { return key_; }
    std::size_t mode_count() const noexcept { return mode_count_; }
    // Partial k = 1..20: prompt and aftersound amplitude, and the per-sample decay factors.
    float prompt(std::size_t k) const noexcept { return prompt_[k - 1]; }
    float aftersound(std::size_t k) const noexcept { return after_[k - 1]; }
    float prompt_decay(std::size_t k) const noexcept { return prompt_decay_[k - 1]; }
    float aftersound_decay(std::size_t k) const noexcept { return after_decay_[k - 1]; }
    float damped_decay(std::size_t k) const noexcept { return damped_decay_[k - 1]; }

private:
    struct Kernel;
    void set_up_modes() noexcept;
    void excite(double f0, double hardness) noexcept;

    // Oscillator pairs; x is the sine output, y the cosine. Each list starts on a cache line,
    // so that the frame loop reads it in whole vectors.
    alignas(64) double x1_[modal_partial_count];
    alignas(64) double y1_[modal_partial_count];
    alignas(64) double sin1_[modal_partial_count];
    alignas(64) double cos1_[modal_partial_count];
    alignas(64) double x2_[modal_partial_count];
    alignas(64) double y2_[modal_partial_count];
    alignas(64) double sin2_[modal_partial_count];
    alignas(64) double cos2_[modal_partial_count];
    alignas(32) float smoothed_[modal_partial_count];
    alignas(32) float prompt_[modal_partial_count];
    alignas(32) float after_[modal_partial_count];
    alignas(32) float prompt_decay_[modal_partial_count];
    alignas(32) float after_decay_[modal_partial_count];
    alignas(32) float damped_decay_[modal_partial_count];

    std::size_t mode_count_ = 0;
    float rate_ = 48000.0f;
    PianoSettings settings_;

    float detune_cents_ = 0.0f;
    float energy_ = 0.0f;  // velocity squared, also the noise level
    float velocity_ = 0.0f;
    std::uint8_t key_ = 60;

    float amp_coefficient_ = 1.0f;
    float lowpass_coefficient_ = 0.5f;
    float lowpass_left_ = 0.0f;
    float lowpass_right_ = 0.0f;
    float gain_left_ = 1.0f;
    float gain_right_ = 1.0f;

    std::uint32_t noise_counter_ = 0;
    std::uint32_t burst_length_ = 0;
    float noise_low1_ = 0.0f;
    float noise_low2_ = 0.0f;
    float noise_high_ = 0.0f;
    float noise_low_coefficient_ = 0.0f;
    float noise_high_coefficient_ = 0.0f;
    std::uint32_t noise_state_ = 1;
    std::uint32_t strike_counter_ = 0;

    bool active_ = false;
    bool damped_ = false;
};

}  // namespace velmora::synth
