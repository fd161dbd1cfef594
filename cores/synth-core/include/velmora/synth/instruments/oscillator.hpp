#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "velmora/synth/support/fatal.hpp"
#include "velmora/synth/sync/precise_phase.hpp"

namespace velmora::synth {

// A band-limited single-precision oscillator: polynomial step corrections on the saw and pulse
// edges, a leaky-integrated corrected square for the triangle, and a sine. Never allocates.
struct OscillatorFrequency {
    enum Shape : std::uint8_t { Sine = 0, Saw = 1, Pulse = 2, Triangle = 3 };  // other values: sine

    float rate = 48000.0f;
    float phase = 0.0f;      // cycles, 0..1
    float increment = 0.0f;  // cycles per sample
    float pulse_width = 0.5f;
    float triangle_state = -1.0f;  // the triangle's value at phase 0
    float leak = 1.0f;
    std::uint8_t shape = Saw;

    // 440 Hz when not finite, then 0..0.45 × rate; sets the increment and the triangle leak.
    void set_hz_clamped(float hz) noexcept {
        const float f = clamped_hz(hz, limit());
        increment = f / rate;
        const float quarter = 0.25f * increment;
        const float first = 1.0f / (0.15f * rate);
        leak = 1.0f - (std::isnan(quarter) ? first : std::max(first, quarter));
    }
    // 0.45 × rate, the highest frequency.
    float limit() const noexcept {
        const float highest = 0.45f * rate;
        if (!(highest >= 0.0f)) fatal("internal error: entered unreachable code: oscillator rate");
        return highest;
    }
    // 440 Hz when not finite, then 0..limit.
    static float clamped_hz(float hz, float limit) noexcept {
        return std::clamp(std::isfinite(hz) ? hz : 440.0f, 0.0f, limit);
    }
    // A switch to the triangle starts the integrator where the triangle stands at this phase,
    // so that the wave goes on without a step.
    void set_shape(std::uint8_t new_shape) noexcept;
};

// The step correction around a wrap at t = 0 for increment dt.
float poly_blep(float t, float dt) noexcept;

namespace wave_steps {

// The step correction in either precision.
template <class T>
T step_correction(T t, T dt) noexcept {
    if (t < dt) {
        const T x = t / dt;
        return T{2} * x - x * x - T{1};
    }
    if (t > T{1} - dt) {
        const T x = (t - T{1}) / dt;
        return x * x + T{2} * x + T{1};
    }
    return T{0};
}

// A square of the given duty with both edges corrected.
template <class T>
T square(T t, T dt, T width) noexcept {
    const T shifted = t - width < T{0} ? t - width + T{1} : t - width;
    return (t < width ? T{1} : T{-1}) + step_correction(t, dt) - step_correction(shifted, dt);
}

}  // namespace wave_steps

struct BandlimitedWave {
    // One sample in -1..1, then the phase advances.
    static float sample(OscillatorFrequency& o) noexcept {
        const float t = o.phase, dt = o.increment;
        float value = 0.0f;
        switch (o.shape) {
            case OscillatorFrequency::Saw: value = 2.0f * t - 1.0f - wave_steps::step_correction(t, dt); break;
            case OscillatorFrequency::Pulse: value = wave_steps::square(t, dt, o.pulse_width); break;
            case OscillatorFrequency::Triangle:
                o.triangle_state =
                    std::clamp(4.0f * dt * wave_steps::square(t, dt, 0.5f) + o.leak * o.triangle_state, -2.0f, 2.0f);
                value = o.triangle_state;
                break;
            default: value = std::sin(2.0f * std::numbers::pi_v<float> * t); break;
        }
        o.phase = t + dt;
        if (o.phase >= 1.0f) o.phase -= 1.0f;
        return std::clamp(value, -1.0f, 1.0f);
    }
};

// The double-precision twin of `OscillatorFrequency`: its phase is a `PrecisePhase`, every
// fraction comes from the phase pair without rounding it first, and the triangle integrator
// carries a compensation term.
struct PreciseOscillator {
    enum Shape : std::uint8_t { Sine = 0, Saw = 1, Pulse = 2, Triangle = 3 };

    PrecisePhase phase;
    double step = 0.0;       // phase per sample, in units of the period
    double increment = 0.0;  // step as a fraction of the period
    double pulse_width = 0.5;
    double triangle_state = -1.0;
    double triangle_compensation = 0.0;
    double triangle_decay = 0.0;  // 1 − leak
    std::uint8_t shape = Sine;

    // The step for `hz` at `sample_rate` over the phase's period, and the triangle's decay.
    void set_frequency(double hz, double sample_rate) noexcept;
    // One sample, then the phase advances by one step (when the step is not 0).
    double render() noexcept;

    // Rate at least 8000 (8000 when not finite), the period is the rate, min(0.45 × rate, 440)
    // Hz, pulse width 0.5, then `waveform` and a reset to `start` cycles.
    static PreciseOscillator make(double rate, std::uint8_t waveform, double start) noexcept;
    // Not finite → 440 Hz, then 0..0.45 × rate (the limit in single precision); the 32-bit entry
    // clamps in 32 bits. One sample adds the frequency in Hz to the phase exactly.
    void set_hz(float hz) noexcept;
    void set_hz_f64(double hz) noexcept;
    double rate() const noexcept { return phase.period; }
    double hz() const noexcept { return step; }
    // The phase from `start` cycles (0 when not finite), split exactly; the triangle is reseeded.
    void reset_f64(double start) noexcept;
    void reset_f32(float start) noexcept { reset_f64(static_cast<double>(start)); }
    // A switch to the triangle reseeds it from the phase; nothing else changes.
    void set_waveform(std::uint8_t waveform) noexcept;
    // 1 − 4·|t − 0.5| at the phase, computed from the phase pair without rounding it first.
    double seeded_triangle() const noexcept;

private:
    void store_hz(double hz) noexcept;
};

// The six parameters of the modular wavefolder node.
struct WavefolderSettings {
    float fold_drive = 2.0f;        // 0..32
    float input_bias = 0.0f;        // -8..8
    float fold_threshold = 1.0f;    // 0.01..4
    float dry_folded_mix = 1.0f;    // 0..1
    float output_gain = 1.0f;       // -4..4
    float output_offset = 0.0f;     // -4..4

    // Non-finite fields take the member defaults, then every field its range.
    static WavefolderSettings sanitize(const WavefolderSettings& settings) noexcept;
    friend bool operator==(const WavefolderSettings&, const WavefolderSettings&) = default;
};

}  // namespace velmora::synth
