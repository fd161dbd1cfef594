#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "velmora/synth/instruments/fm/fm_settings.hpp"
#include "velmora/synth/instruments/model_common.hpp"
#include "velmora/synth/instruments/pooled_model.hpp"

namespace velmora::synth {

// Which operators modulate which, and which are heard: bit j of `masks[i]` makes operator j
// modulate operator i (only j > i counts); the carriers' sum is scaled by `scale`.
struct FmRouting {
    std::array<std::uint8_t, 4> masks{};
    std::array<bool, 4> carriers{};
    float scale = 1.0f;

    static FmRouting of(std::uint8_t algorithm) noexcept;
};

// One four-operator voice: operators computed from 4 down to 1, operator 4 with feedback,
// modulation index 8, output scaled by the carriers' share and the squared velocity.
class FmVoice {
public:
    // Cold: the voice rate, the fade and the settings; the voice stands idle at note 60.
    void prepare(float sample_rate, const FmSettings& settings) noexcept;
    // New settings; a sounding voice follows them unless none of its carriers runs under the
    // new routing, which stops it.
    void apply_settings(const FmSettings& settings) noexcept;

    void start(std::uint8_t key, float cents, float velocity) noexcept;
    // Every running operator envelope enters release.
    void release() noexcept;
    void silence() noexcept { fade_.begin(); }
    // All envelopes idle at level 0, phases and feedback 0, note 60 at velocity 0.
    void reset() noexcept;
    void render(float* left, float* right, std::size_t frames) noexcept;

    bool sounding() const noexcept;
    // Sounding with no carrier in attack, decay or sustain, or fading.
    bool releasing() const noexcept;

    double increment(std::size_t op) const noexcept { return increments_[op]; }
    float output_level(std::size_t op) const noexcept { return levels_[op]; }
    const ModelEnvelope& envelope(std::size_t op) const noexcept { return envelopes_[op]; }

private:
    friend struct FmVoiceTestAccess;
    static constexpr std::size_t block_frames = 128;

    void stop() noexcept;
    void tune() noexcept;
    // Up to `block_frames` frames; false once the voice has stopped.
    bool render_frames(float* left, float* right, std::size_t frames) noexcept;
    bool render_block(float* left, float* right, std::size_t frames) noexcept;

    std::array<double, 4> phases_{};
    std::array<double, 4> increments_{};
    std::array<ModelEnvelope, 4> envelopes_{};
    std::array<float, 4> levels_{};
    float feedback_1_ = 0.0f;  // operator 4's last two outputs
    float feedback_2_ = 0.0f;
    float rate_ = 48000.0f;
    FmRouting routing_;
    float feedback_ = 0.0f;  // feedback × π
    float note_ = 60.0f;
    float velocity_ = 0.0f;
    float velocity_squared_ = 0.0f;
    VoiceFade fade_;
    FmSettings settings_;
};

inline FmSettings sanitize_fm_settings(const FmSettings& settings, float) noexcept { return settings.sanitized(); }

// The FM model (instrument model 3), the sound of "Electric"; the factory wraps it in the
// sustain adapter.
class FmModel final : public PooledModel<FmVoice, FmSettings, InstrumentModel::Fm, sanitize_fm_settings> {
public:
    // Cold: rate at least 8000 (48000 when not finite), 1..64 voices, settings sanitised.
    FmModel(float sample_rate, std::uint32_t polyphony, const FmSettings& settings);
};

}  // namespace velmora::synth
