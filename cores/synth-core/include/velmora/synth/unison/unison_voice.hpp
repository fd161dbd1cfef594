#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "velmora/synth/instruments/oscillator.hpp"

// A stack of band-limited oscillators sounding one pitch: spread symmetrically in pitch by the
// outer detune and across the stereo field, normalised by a power of the oscillator count.
namespace velmora::synth {

inline constexpr std::size_t unison_rendered_oscillators = 16;

// The five controls the whole stack shares, as read (sanitised by `UnisonVoice::retune`).
struct UnisonControls {
    float detune_cents = 15.0f;  // 0..2400, not finite: 15
    float stereo_spread = 0.6f;  // 0..1, not finite: 0.6
    float exponent = 1.0f;       // 0..1, not finite: 1
    float level = 1.0f;          // 0..4, not finite: 1
    float pulse_width = 0.5f;    // 0.05..0.95, not finite: 0.5
};

// The six controls of one oscillator, in their parameter order, as read.
struct UnisonOscillatorControls {
    float ratio = 1.0f;         // 0..64, not finite: the base frequency unscaled
    float fine_cents = 0.0f;    // -2400..2400, not finite: 0
    float level = 1.0f;         // -4..4, not finite: 1
    float pan = 0.0f;           // -1..1, not finite: 0
    float restart_phase = 0.0f; // read by the node at note start only
    float pulse_offset = 0.0f;  // -0.45..0.45, not finite: 0
};
inline constexpr std::size_t unison_oscillator_control_count = 6;

// One oscillator with its place in the stack and its caches, keyed by the bits of their input
// (all bits set: nothing cached yet).
struct UnisonOscillatorRecord {
    double spread = 0.0;  // -1..1
    std::uint64_t cents_key = ~std::uint64_t{0};
    double ratio = 1.0;
    std::uint64_t pan_key = ~std::uint64_t{0};
    double left = 1.0, right = 1.0;
    std::uint32_t hz_key = 0xFFFFFFFFu;  // the frequency the increment and leak belong to
    OscillatorFrequency oscillator;
    // The bits of the oscillator's five read controls and its sanitised signed level: with
    // these and the frame's inputs unchanged, a frame only renders.
    std::array<std::uint32_t, 5> controls_key{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    double signed_level = 1.0;
};

// Each rendered oscillator's own sample (0 past the rendered ones), then the stereo pair.
struct UnisonFrame {
    std::array<float, unison_rendered_oscillators> outputs{};
    float left = 0.0f, right = 0.0f;
};

struct UnisonVoice {
    std::vector<UnisonOscillatorRecord> oscillators;
    double highest_frequency = 21600.0;  // 0.45 x the rate
    double normalisation_gain = 1.0;
    std::uint32_t exponent_key = 0xFFFFFFFFu;
    // The bits of the last frame's inputs and shared controls, and the amplitude they gave.
    std::array<std::uint32_t, 8> frame_key{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                           0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    double amplitude = 1.0;

    // Render thread, once per frame: sanitises the controls, retunes the first sixteen
    // oscillators and renders one sample of each. `per_oscillator` holds six values per
    // oscillator; oscillators past it take the defaults. The gain normalises by the full count.
    UnisonFrame retune(float base_hz, float offset_hz, float pulse_offset, const UnisonControls& controls,
                       std::span<const float> per_oscillator) noexcept;

    // Copies the live stack into its twin of the same count; another count stops the program.
    static void copy_checkpoint(UnisonVoice& twin, const UnisonVoice& live) noexcept;
};

struct TuningHelper {
    // Cold: the rate not finite gives 48000, else 8000..1536000; `count` records spread over
    // -1..1, each at min(0.45 x rate, 440) Hz with phase 0. Allocates the list once.
    static UnisonVoice make(float sample_rate, std::uint8_t shape, std::size_t count);
};

}  // namespace velmora::synth
