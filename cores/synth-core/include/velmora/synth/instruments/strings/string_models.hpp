#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "velmora/synth/generation/excited_string.hpp"
#include "velmora/synth/instruments/model_common.hpp"
#include "velmora/synth/instruments/pooled_model.hpp"
#include "velmora/synth/instruments/strings/guitar_body.hpp"
#include "velmora/synth/instruments/strings/string_settings.hpp"

namespace velmora::synth {

// The noise seed of a guitar string: ((index + 1) × 0x9E3779B9) XOR seed in 32 bits, the
// string's default seed when that is 0.
std::uint32_t guitar_string_seed(std::uint32_t index, std::uint32_t seed) noexcept;

// 440 × 2^((key + cents/100 − 69)/12) with the pitch held to −150..150 (69 when not finite).
float string_note_hz(std::uint8_t key, float cents) noexcept;

// One bare plucked string. Every voice shares the string's default noise seed, so equal
// strikes sound alike. Mono into both channels.
class PluckVoice {
public:
    // Cold: the string for the rate (lowest frequency 20 Hz), its damping and decay.
    void prepare(float sample_rate, const PluckSettings& settings);
    void apply_settings(const PluckSettings& settings) noexcept;

    void start(std::uint8_t key, float cents, float velocity) noexcept;
    void release() noexcept;
    void silence() noexcept { fade_.begin(); }
    void reset() noexcept;
    void render(float* left, float* right, std::size_t frames) noexcept;

    bool sounding() const noexcept { return string_->energy() > 1e-9f; }
    bool releasing() const noexcept { return released_; }
    const ExcitedString& string() const noexcept { return *string_; }

private:
    void clear() noexcept;
    void apply_decay(float seconds) noexcept;

    std::optional<ExcitedString> string_;
    PluckSettings settings_;
    VoiceFade fade_;
    bool released_ = false;
};

inline PluckSettings sanitize_pluck_settings(const PluckSettings& settings, float) noexcept {
    return settings.sanitized();
}

// The plucked-string model (instrument model 4); the factory wraps it in the sustain adapter.
class PluckModel final
    : public PooledModel<PluckVoice, PluckSettings, InstrumentModel::Pluck, sanitize_pluck_settings> {
public:
    // Cold: rate at least 8000 (48000 when not finite), 1..64 voices, settings sanitised.
    PluckModel(float sample_rate, std::uint32_t polyphony, const PluckSettings& settings);
};

// One guitar voice: a string with its own noise seed, a smoothstep onset, and the body. Mono
// into both channels; the model pans.
class GuitarVoice {
public:
    // Cold: the string for the rate (lowest frequency 20 Hz) seeded by the voice's index.
    void prepare(float sample_rate, std::uint32_t index, const GuitarSettings& settings);
    // A changed seed re-seeds the string; damping, decay (unless released), onset and body follow.
    void apply_settings(const GuitarSettings& settings) noexcept;

    void start(std::uint8_t key, float cents, float velocity) noexcept;
    void release() noexcept;
    void silence() noexcept { fade_.begin(); }
    void reset() noexcept;
    void render(float* left, float* right, std::size_t frames) noexcept;

    bool sounding() const noexcept { return sounding_; }
    bool releasing() const noexcept { return released_; }
    const ExcitedString& string() const noexcept { return *string_; }

private:
    void end() noexcept;

    std::optional<ExcitedString> string_;
    GuitarBody body_;
    GuitarSettings settings_;
    std::uint32_t index_ = 0;
    float rate_ = 48000.0f;
    float body_energy_ = 0.0f;
    float energy_coefficient_ = 0.0f;
    float ramp_ = 0.0f;
    float ramp_step_ = 1.0f;
    VoiceFade fade_;
    bool has_note_ = false;
    std::uint8_t key_ = 0;
    bool released_ = false;
    bool sounding_ = false;
};

inline GuitarSettings sanitize_guitar_settings(const GuitarSettings& settings, float) noexcept {
    return settings.sanitized();
}

// The guitar model (instrument model 5): string voices through their bodies, mixed mono and
// panned by two smoothed gains √(1 − pan) and √(1 + pan). The factory wraps it in the sustain
// adapter.
class GuitarModel final
    : public PooledModel<GuitarVoice, GuitarSettings, InstrumentModel::Guitar, sanitize_guitar_settings> {
public:
    // Cold: rate at least 8000 (48000 when not finite), 1..64 voices, settings sanitised.
    GuitarModel(float sample_rate, std::uint32_t polyphony, const GuitarSettings& settings);

    void update_settings(const InstrumentSpec& spec) override;
    void render(std::span<float> left, std::span<float> right) override;
    void reset() override;

    const fx::OnePole& left_pan() const noexcept { return left_pan_; }
    const fx::OnePole& right_pan() const noexcept { return right_pan_; }

private:
    fx::OnePole left_pan_;
    fx::OnePole right_pan_;
};

}  // namespace velmora::synth
