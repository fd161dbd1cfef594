#pragma once

#include <array>
#include <cstdint>

#include "velmora/synth/instruments/model_common.hpp"
#include "velmora/synth/instruments/piano/piano_bank.hpp"
#include "velmora/synth/instruments/piano/piano_settings.hpp"

namespace velmora::synth {

// One note of the sampled piano: the zone chosen by key and velocity step, transposed to the
// key, low-passed by velocity and brightness, spread by width and shaped by the model envelope
// (attack 0.5 ms, decay 1 ms, sustain 1, the settings' release). The end of the sample ends
// the note. Render thread; never allocates.
class SampledVoice {
public:
    // Cold: idle at key 60, zone 0.
    void prepare(float sample_rate, const PianoSettings& settings, const PianoBank* bank) noexcept;
    // The settings copied, envelope times and pitch step computed again.
    void set_settings(const PianoSettings& settings) noexcept;

    void strike(std::uint8_t key, float detune_cents, float velocity) noexcept;
    void release() noexcept { envelope_.release(); }
    // Idle at level 0, position 0, zone 0, key 60, no detune.
    void stop() noexcept;

    bool sounding() const noexcept { return !envelope_.idle(); }
    bool releasing() const noexcept { return envelope_.releasing(); }
    // Adds n frames; a fade that ends stops the voice.
    void render(float* left, float* right, std::size_t frames, VoiceFade& fade) noexcept;

    std::size_t zone() const noexcept { return zone_; }
    double position() const noexcept { return position_; }
    double pitch_step() const noexcept { return step_; }

private:
    void compute_step() noexcept;

    const PianoBank* bank_ = nullptr;
    std::size_t zone_ = 0;
    double position_ = 0.0;
    double step_ = 1.0;
    float rate_ = 48000.0f;
    PianoSettings settings_;
    float detune_cents_ = 0.0f;
    float energy_ = 0.0f;  // velocity squared
    std::uint8_t key_ = 60;
    ModelEnvelope envelope_;
    float lowpass_coefficient_ = 1.0f;
    std::array<float, 2> lowpass_{};
};

}  // namespace velmora::synth
