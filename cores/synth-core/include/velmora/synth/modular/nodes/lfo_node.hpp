#pragma once

#include <cstdint>
#include <span>

#include "velmora/synth/sync/precise_phase.hpp"

namespace velmora::synth::modular {

// The phase of a low-frequency sine or triangle, tagged by its last byte: 0 and 1 are the
// double-precision forms (Sine, Triangle) over a `PrecisePhase` whose period is the sample
// rate, 2 the single-precision form with a 32-bit phase fraction.
struct LfoState {
    static constexpr std::uint8_t wide_sine = 0, wide_triangle = 1, narrow = 2;
    enum Shape : std::uint8_t { Sine = 0, Triangle = 1 };

    // Single precision.
    float rate = 8000.0f;  // sample rate
    float phase = 0.0f;    // cycles, 0..1
    float increment = 0.0f;
    std::uint8_t shape = Sine;
    // Double precision: the phase in Hz·samples and the frequency in Hz.
    PrecisePhase precise{0.0, 0.0, 8000.0};
    float frequency = 0.0f;
    std::uint8_t tag = narrow;

    bool wide() const noexcept { return tag != narrow; }
    std::uint8_t wave() const noexcept { return wide() ? tag : shape; }
};

struct Lfo {
    // One value in -1..1 at the current phase, then the phase advances one sample.
    static float step(LfoState& state) noexcept;
};

// 0..40 Hz, scaled by "Depth" and shifted by "Offset"; four controls, no inputs, one output.
// Render thread; never allocates.
struct LfoNode {
    static constexpr std::size_t controls = 4;
    LfoState state;

    // The sample rate is at least 8000 (8000 when not finite).
    static LfoNode make(float sample_rate, std::uint8_t shape, bool wide, std::span<const float> controls) noexcept;
    float render(std::span<const float> controls) noexcept;
    // "Restart on note" at 0.5 or more returns the phase to 0; a voice reset always does.
    void note_start(std::span<const float> controls) noexcept;
    void reset() noexcept;
    // Both states of one phase law, else the program stops.
    static void copy_checkpoint(const LfoNode& live, LfoNode& checkpoint) noexcept;
};

}  // namespace velmora::synth::modular
