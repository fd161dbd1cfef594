#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace velmora::synth::modular {

// Control slots of the step sequencer: rate, step count, gate fraction, then the pitch offsets.
namespace step_clock_slot {
inline constexpr std::size_t rate = 0, steps = 1, gate_fraction = 2, first_offset = 3;
}

// The step sequencer's position: an internal step clock in Hz·samples with a compensated sum,
// or the rising edges of an external clock. Zeroed at construction, voice reset and note start.
struct StepClock {
    double phase = 0.0;         // Hz·samples into the current step
    double compensation = 0.0;  // Kahan term of the phase sum
    std::uint64_t index = 0;
    bool last_clock_high = false;
    bool clock_seen = false;

    // One frame: inputs 0 external clock and 1 run, at least three controls. Returns the
    // current step's pitch offset and the gate. Audio thread; never allocates.
    std::array<float, 2> tick(std::span<const float> inputs, std::span<const float> controls, bool external_clock,
                              float sample_rate) noexcept;
    void reset() noexcept { *this = StepClock{}; }
};

}  // namespace velmora::synth::modular
