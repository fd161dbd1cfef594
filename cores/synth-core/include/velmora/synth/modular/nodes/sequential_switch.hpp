#pragma once

#include <cstdint>
#include <span>

#include "velmora/synth/modular/nodes/input_connections.hpp"

namespace velmora::synth::modular {

// The first five controls of a switch-type node: three saturating byte selectors (0..255,
// NaN 0) and two numbers taken as they are.
struct SwitchControls {
    std::uint8_t count = 0;
    std::uint8_t start = 0;
    std::uint8_t direction = 0;  // 1 reverse, 2 ping-pong, anything else forward
    float threshold = 0.0f;
    float hysteresis = 0.0f;
};

namespace ControlValues {
// Fewer than five values stop the program.
SwitchControls decode_discrete(std::span<const float> controls) noexcept;
SwitchControls decode_discrete_f64(std::span<const double> controls) noexcept;
}  // namespace ControlValues

enum class SwitchDirection : std::uint8_t { Forward = 0, Reverse = 1, PingPong = 2 };

// Input and control slots of the sequential switch.
namespace switch_slot {
inline constexpr std::size_t clock = 0, reset = 1, enable = 2, select = 3, first_signal = 4;
inline constexpr std::size_t reset_on_note = 5, output_gain = 6, output_offset = 7, first_gain = 8;
}  // namespace switch_slot

// The stage position of a sequential switch, shared by the binary32 node and the binary64
// wide value state (same fields, same stepping rules).
struct SwitchState {
    bool moving_up = true;
    SwitchDirection direction = SwitchDirection::Forward;
    std::uint8_t index = 0;
    std::uint8_t count = 1;  // effective stage count, at least 1
    float threshold = 0.5f;
    float hysteresis = 0.0f;
    std::uint8_t stages = 1;
    std::uint8_t reset_stage = 0;
    std::uint8_t direction_byte = 0;
    bool clock_level = false;
    bool reset_level = false;
    bool clock_connected = false;
    bool reset_connected = false;
    bool select_connected = false;
    // The controls the settings came from. NaN thresholds decode to the defaults above, so the
    // first decode of default-like controls may skip the work.
    SwitchControls decoded{0, 0, 0, __builtin_nanf(""), __builtin_nanf("")};

    // `connected[i]` tells whether input i is connected (missing entries are not); at least
    // five controls.
    static SwitchState make(std::span<const float> controls, std::span<const bool> connected) noexcept;
    static SwitchState make(std::span<const double> controls, std::span<const bool> connected) noexcept;

    // Settings read from the first five controls, without touching the position; skipped when
    // they equal the last ones bit for bit.
    void apply(const SwitchControls& controls) noexcept;
    // Voice reset, or a note start with "Reset on note" on: settings read again, back at the
    // reset stage, moving up, detectors low.
    void reset(std::span<const float> controls) noexcept;
    void reset(std::span<const double> controls) noexcept;
};

// The packed result of one step: bit 0 output enabled, bit 8 stage changed, bit 16 wrapped,
// bits 24-31 the stage index.
namespace switch_step {
inline constexpr std::uint32_t enabled = 1u, changed = 1u << 8, wrapped = 1u << 16;
inline constexpr std::uint8_t index(std::uint32_t step) { return static_cast<std::uint8_t>(step >> 24); }
}  // namespace switch_step

namespace SwitchAdapter {
// One frame of the binary32 node: at least four inputs, eight controls and four outputs, and
// the signal input, gain and stage output of the selected stage. Audio thread; never allocates.
void render(SwitchState& state, std::span<const float> inputs, std::span<const float> controls,
            std::span<float> outputs) noexcept;
}  // namespace SwitchAdapter

}  // namespace velmora::synth::modular
