#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "velmora/synth/unison/unison_voice.hpp"
#include "velmora/synth/modular/nodes/tuning.hpp"

namespace velmora::synth::modular {

// The eleven controls every oscillator of a unison stack shares, sanitised before use.
struct UnisonShared {
    float ratio = 1.0f, transpose = 0.0f, fine = 0.0f, level = 1.0f, pulse_width = 0.5f;
    float start_phase = 0.0f, restart = 0.0f, detune = 15.0f, spread = 0.6f, span = 0.0f, exponent = 1.0f;
    void sanitize() noexcept;
};

// The six controls of one oscillator of the stack.
struct UnisonOscillator {
    float ratio = 1.0f, fine = 0.0f, level = 1.0f, pan = 0.0f, phase_offset = 0.0f, pulse_offset = 0.0f;
    void sanitize() noexcept;
};

struct UnisonState {
    TuningCache cache;
    UnisonVoice voice;
    // `UnisonAdapter::copy_checkpoint`.
    static void copy_checkpoint(UnisonState& checkpoint, const UnisonState& live) noexcept;
};

// 1 to 16 band-limited oscillators of one waveform spread in pitch and across the stereo field.
// Six inputs (base Hz, semitones, Hz offset, pulse-width offset, detune offset, spread offset);
// outputs left, right and each oscillator's own signal. Render thread; never allocates.
struct UnisonAdapter {
    static constexpr std::size_t inputs = 6, shared_controls = 11, oscillator_controls = 6, most = 16;

    // Cold: allocates the oscillator list (`count` is 1..16).
    static UnisonState make(std::uint8_t count, float rate, std::uint8_t waveform, std::span<const float> controls) noexcept;
    static void render(UnisonState& state, std::span<const float> inputs, std::span<const float> controls,
                       std::span<float> outputs) noexcept;
    static UnisonShared read_shared_controls(std::span<const float> controls) noexcept;
    // The start phase's offset of oscillator k; oscillators past the controls get the defaults.
    static UnisonOscillator read_oscillator_controls(std::span<const float> controls, std::size_t k) noexcept;
    // Phases from the start phase, the span and each oscillator's offset.
    static void start_phases(UnisonState& state, std::span<const float> controls) noexcept;
    // "Restart phase on note" at 0.5 or more sets the phases as at construction.
    static void note_start(UnisonState& state, std::span<const float> controls) noexcept;
    static void copy_checkpoint(UnisonState& checkpoint, const UnisonState& live) noexcept;
};

}  // namespace velmora::synth::modular
