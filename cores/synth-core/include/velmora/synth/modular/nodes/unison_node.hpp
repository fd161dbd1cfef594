#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <span>

#include "velmora/synth/instruments/oscillator.hpp"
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

// One oscillator of the stack with its symmetric position in -1..1 and its caches: the detune
// ratio by the bits of its cents, the pan gains by the bits of its pan, the limits by its Hz.
struct UnisonVoice {
    double position = 0.0;
    std::uint64_t cents_key = ~std::uint64_t{0};
    double detune_ratio = 1.0;
    std::uint64_t pan_key = ~std::uint64_t{0};
    double left = 1.0, right = 1.0;
    std::uint32_t hz_key = 0xFFFFFFFFu;
    // The oscillator's controls as last read and sanitised; a held patch skips the clamps.
    UnisonOscillator raw{nan_key(), 0, 0, 0, 0, 0};
    UnisonOscillator controls;
    OscillatorFrequency wave;

    static float nan_key() noexcept;
    // Stores and sanitises the controls when their bits changed; true when they were held.
    bool refresh(const UnisonOscillator& read) noexcept;
    // One sample with every cache as it stands.
    double held_sample(double level) noexcept;

    // One frame: retunes from the common base and renders one sample scaled by the shared level
    // and the oscillator's own; the caller weighs it by `left` and `right`.
    double retune(const UnisonOscillator& osc, double base, double detune, double spread, double offset_hz,
                  float pulse_width, float limit, double level) noexcept;
    static void copy_checkpoint(UnisonVoice& checkpoint, const UnisonVoice& live) noexcept;
};

// The voice set of one stack: the clamped rate, its frequency limit, the count-gain cache and
// up to 16 voices.
struct UnisonVoices {
    static constexpr std::size_t most = 16;
    static constexpr double unset = std::numeric_limits<double>::quiet_NaN();
    float rate = 48000.0f;
    float limit = 21600.0f;
    std::uint32_t exponent_key = 0xFFFFFFFFu;
    double gain = 1.0;
    // The last frame's base Hz, detune, spread, Hz offset and pulse width (NaN when new).
    std::array<double, 5> frame{unset, unset, unset, unset, unset};
    std::uint8_t count = 1;
    std::array<UnisonVoice, most> voices{};

    // Rate 8000..1536000 (48000 when not finite); every voice at min(0.45 × rate, 440) Hz.
    static UnisonVoices make(float rate, std::uint8_t waveform, std::uint8_t count) noexcept;
};

struct UnisonState {
    TuningCache cache;
    UnisonVoices set;
};

// 1 to 16 band-limited oscillators of one waveform spread in pitch and across the stereo field.
// Six inputs (base Hz, semitones, Hz offset, pulse-width offset, detune offset, spread offset);
// outputs left, right and each oscillator's own signal. Render thread; never allocates.
struct UnisonAdapter {
    static constexpr std::size_t inputs = 6, shared_controls = 11, oscillator_controls = 6;

    static UnisonState make(std::uint8_t count, float rate, std::uint8_t waveform, std::span<const float> controls) noexcept;
    static void render(UnisonState& state, std::span<const float> inputs, std::span<const float> controls,
                       std::span<float> outputs) noexcept;
    static UnisonShared read_shared_controls(std::span<const float> controls) noexcept;
    // Oscillators past the controls get the defaults.
    static UnisonOscillator read_oscillator_controls(std::span<const float> controls, std::size_t k) noexcept;
    // Phases from the start phase, the span and each oscillator's offset.
    static void start_phases(UnisonState& state, std::span<const float> controls) noexcept;
    // "Restart phase on note" at 0.5 or more sets the phases as at construction.
    static void note_start(UnisonState& state, std::span<const float> controls) noexcept;
    static void copy_checkpoint(UnisonState& checkpoint, const UnisonState& live) noexcept;
};

}  // namespace velmora::synth::modular
