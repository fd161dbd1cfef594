#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <span>

#include "velmora/synth/instruments/oscillator.hpp"
#include "velmora/synth/modular/nodes/tuning.hpp"

namespace velmora::synth::modular {

// Control slots of the plain oscillator node.
namespace oscillator_slot {
inline constexpr std::size_t level = 3, pulse_width = 4, start_phase = 5, restart = 6, count = 7;
}

// One band-limited oscillator in one of four numeric tiers: 0 single precision, 1 the precise
// phase with the single-precision tuning law, 2 and 3 the precise phase with the
// double-precision law (3 also reads its start phase in double precision).
struct OscillatorNode {
    std::uint8_t tier = 0;
    TuningCache cache;
    Binary64Tuning cache64;
    OscillatorFrequency wave;  // tier 0
    PreciseOscillator precise;  // tiers 1-3
    // Bits of the last Hz handed to the limits; a held pitch skips their divisions.
    std::uint64_t hz_bits = ~std::uint64_t{0};

    // A tier above 3 counts as 3.
    static OscillatorNode make(float rate, std::uint8_t waveform, double start_phase, std::uint8_t tier) noexcept;

    // One frame of a binary32 program: four inputs, seven controls.
    float render(std::span<const float> inputs, std::span<const float> controls) noexcept;
    // `render` of tier 0 inline, for a caller that has proven the four inputs and seven controls.
    float render_point(const float* inputs, const float* controls) noexcept {
        const float pw = pulse_width_of(controls[oscillator_slot::pulse_width], inputs[3]);
        const float hz = tuning::pitch_ratio_at(cache, inputs[0], inputs[1], inputs[2], controls[0], controls[1], controls[2]);
        if (const std::uint64_t now = std::bit_cast<std::uint32_t>(hz); now != hz_bits) {
            hz_bits = now;
            wave.set_hz_clamped(hz);
        }
        wave.pulse_width = pw;
        return render_held(controls);
    }
    // `render_point` again with the inputs and controls of the last call: frequency and pulse
    // width stand where that call left them.
    float render_held(const float* controls) noexcept { return BandlimitedWave::sample(wave) * controls[oscillator_slot::level]; }
    // A non-finite sum counts as 0.5, then the sum is held to the widths the kernels draw.
    static float pulse_width_of(float control, float input) noexcept {
        const float pw = control + input;
        if (!std::isfinite(pw)) return 0.5f;
        return pw < 0.05f ? 0.05f : (0.95f < pw ? 0.95f : pw);
    }
    // One frame of a binary64 program for tiers 2 and 3; `controls64` is empty when the node
    // stores its controls in binary32. Tiers 0 and 1 run `render` on narrowed values.
    double render_f64(std::span<const double> inputs, std::span<const float> controls,
                      std::span<const double> controls64) noexcept;
    // A restart control of 0.5 or more resets the phase to the start phase.
    void note_start(std::span<const float> controls, std::span<const double> controls64) noexcept;
    // The normalised phase, for observation.
    double phase() const noexcept;
};

}  // namespace velmora::synth::modular
