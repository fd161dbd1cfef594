#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "velmora/synth/modular/nodes/sequential_switch.hpp"

namespace velmora::synth::modular {

enum class ControlRunState : std::uint8_t { Playing = 0, Stopped = 1, AtStopStep = 2, Ended = 3, NoPlayableStep = 4 };
enum class StepMode : std::uint8_t { Normal = 0, Skip = 1, Stop = 2 };

inline constexpr std::size_t control_sequencer_max_steps = 32;

// Input slots of the control sequencer; inputs 7 + i jump to step i.
namespace control_input {
inline constexpr std::size_t clock = 0, reset = 1, run = 2, select = 3, rate_offset = 4, go = 5, stop = 6, first_jump = 7;
}

// One step's six controls as read, kept as they are so that a refresh is a plain copy; an index
// past the node's steps reads these defaults.
struct ControlStep {
    std::array<float, 3> rows{};
    float multiplier = 1.0f;
    float gate_fraction = 0.5f;
    float mode_control = 0.0f;

    // The mode byte: the control clamped to [0, 255] and truncated; 1 skip, 2 stop, else normal.
    StepMode mode() const noexcept {
        return mode_control >= 1.0f && mode_control < 2.0f   ? StepMode::Skip
               : mode_control >= 2.0f && mode_control < 3.0f ? StepMode::Stop
                                                             : StepMode::Normal;
    }
};

struct ControlSequencerSettings {
    float rate = 4.0f;  // Hz
    float threshold = 0.5f;
    float hysteresis = 0.0f;
    std::uint8_t active_steps = 1;
    std::uint8_t reset_step = 0;
    SwitchDirection direction = SwitchDirection::Forward;
    bool loop = true;
};

// A step sequencer for control values with per-step length, gate and mode, internal or
// external clock, and reset, go, stop, jump and select inputs. Outputs: 0-2 rows, 3 index,
// 4 gate, 5 step entered, 6 wrapped, 7 not running, 8 progress, 9 ended, 10 + i one-hot.
struct ControlSequencer {
    std::array<ControlStep, control_sequencer_max_steps> steps{};
    ControlSequencerSettings settings;
    double base = 48000.0;         // the voice's sample rate
    double step_length = 48000.0;  // Hz·samples, fixed on entry
    double phase = 0.0;            // Hz·samples
    double compensation = 0.0;
    std::uint64_t connected = 0;  // bit i: input i is connected
    std::array<bool, control_sequencer_max_steps> jump_level{};
    ControlRunState run_state = ControlRunState::Playing;
    StepMode step_mode = StepMode::Normal;
    std::uint8_t step_count = 1;  // the node's steps
    std::uint8_t index = 0;
    std::uint8_t count = 1;  // effective step count n
    bool clock_level = false;
    bool reset_level = false;
    bool go_level = false;
    bool stop_level = false;
    bool moving_up = true;
    bool started = false;
    bool running = true;
    bool entered = false;
    bool wrapped = false;
    bool ended = false;

    // At least 14 controls; `steps` 0 counts as 1 and at most 32. Cold.
    static ControlSequencer make(float rate, std::uint8_t steps, std::span<const float> controls,
                                 std::span<const bool> connected) noexcept;
    // Voice reset, or a note start with "Reset on note" on: as at creation, keeping the step
    // records.
    void reset(std::span<const float> controls) noexcept;
    // Copies the whole state into a twin of the same step count; another count stops with
    // "checkpoint control sequencer shape". Never allocates.
    static void copy_checkpoint(ControlSequencer& checkpoint, const ControlSequencer& live) noexcept;
};

namespace StepSequenceAdapter {
// One frame: at least 14 controls, 7 + s inputs and 10 + s outputs. Audio thread; never
// allocates.
void render(ControlSequencer& sequencer, std::span<const float> inputs, std::span<const float> controls,
            std::span<float> outputs) noexcept;
}  // namespace StepSequenceAdapter

}  // namespace velmora::synth::modular
