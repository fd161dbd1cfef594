#pragma once

#include <array>
#include <cstdint>

#include "velmora/synth/instruments/model_common.hpp"
#include "velmora/synth/instruments/model_settings.hpp"
#include "velmora/synth/instruments/pooled_model.hpp"

namespace velmora::synth {

// One additive voice: up to 32 sine partials of a stiff-string series under one envelope, each
// with its own decaying level. Mono into both channels.
class AdditiveVoice {
public:
    static constexpr std::size_t max_partials = 32;

    // Cold: rate and settings; the voice stands idle with the table of note 60.
    void prepare(float sample_rate, const AdditiveSettings& settings) noexcept;
    // New envelope and partial table at the current pitch; phases and levels go on.
    void apply_settings(const AdditiveSettings& settings) noexcept;

    void start(std::uint8_t key, float cents, float velocity) noexcept;
    void release() noexcept;
    void silence() noexcept { fade_.begin(); }
    void reset() noexcept;
    void render(float* left, float* right, std::size_t frames) noexcept;

    bool sounding() const noexcept { return !envelope_.idle(); }
    bool releasing() const noexcept { return envelope_.releasing(); }

    const std::array<float, max_partials>& amplitudes() const noexcept { return amplitude_; }
    const std::array<float, max_partials>& increments() const noexcept { return increment_; }
    const std::array<float, max_partials>& damping_factors() const noexcept { return damping_; }
    const std::array<float, max_partials>& phases() const noexcept { return phase_; }

private:
    void set_partials() noexcept;

    ModelEnvelope envelope_;
    AdditiveSettings settings_;
    std::array<float, max_partials> phase_{};
    std::array<float, max_partials> increment_{};
    std::array<float, max_partials> amplitude_{};
    std::array<float, max_partials> level_{};
    std::array<float, max_partials> damping_{};
    std::size_t active_ = 1;
    float rate_ = 48000.0f;
    float pitch_ = 60.0f;
    float velocity_gain_ = 0.0f;
    VoiceFade fade_;
};

inline AdditiveSettings sanitize_additive_settings(const AdditiveSettings& settings, float) noexcept {
    return settings.sanitized();
}

// The additive model (instrument model 2); the factory wraps it in the sustain adapter.
class AdditiveModel final
    : public PooledModel<AdditiveVoice, AdditiveSettings, InstrumentModel::Additive, sanitize_additive_settings> {
public:
    // Cold: rate at least 8000 (48000 when not finite), 1..64 voices, settings sanitised.
    AdditiveModel(float sample_rate, std::uint32_t polyphony, const AdditiveSettings& settings);
};

}  // namespace velmora::synth
