#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <variant>

#include "velmora/synth/modular/node_kind.hpp"
#include "velmora/synth/modular/nodes/sample_hold_bank.hpp"
#include "velmora/synth/modular/nodes/sequential_switch.hpp"

namespace velmora::synth::modular {

struct WideSampleHold {
    double held = 0.0;
    bool clock_high = false;
};

// The runtime keeps the delayed value here; the adapter never touches it.
struct WideUnitDelay {
    double value = 0.0;
};

// The binary64 state of the four value-holding kinds whose signal law is binary64. The bank is
// one owned record, built once with the voice.
struct WideValueState {
    std::variant<WideSampleHold, std::unique_ptr<HoldBank64>, SwitchState, WideUnitDelay> value;

    // Any kind but these four stops with "compiled wide value family". Cold: the bank allocates.
    static WideValueState build(const NodeKind& kind, std::span<const float> controls, std::span<const bool> connected);
    static WideValueState build(const NodeKind& kind, std::span<const double> controls, std::span<const bool> connected);

    // Voice reset by variant.
    void reset(std::span<const float> controls) noexcept;
    void reset(std::span<const double> controls) noexcept;

    // Copies every field into a checkpoint twin of the same variant; another variant stops with
    // "checkpoint wide value family". Never allocates.
    static void copy_checkpoint(const WideValueState& live, WideValueState& checkpoint) noexcept;

    // The unit delay's frame order, run by the program runtime: the stored value goes to
    // output 0 before the frame's nodes render, and input 0 is stored after all of them.
    double unit_delay_output() const noexcept;
    void store_unit_delay(double input) noexcept;
};

namespace WideValueAdapter {
// One frame from binary64 inputs; binary32 controls are widened before use. Audio thread;
// never allocates.
void render(WideValueState& state, std::span<const double> inputs, std::span<const double> controls,
            std::span<double> outputs) noexcept;
void render(WideValueState& state, std::span<const double> inputs, std::span<const float> controls,
            std::span<double> outputs) noexcept;
// The switch's stepping rules on the frame's clock, reset, enable and select inputs; the
// packed result of `switch_step`.
std::uint32_t advance_step(SwitchState& state, double clock, double reset, double enable, double select) noexcept;
}  // namespace WideValueAdapter

}  // namespace velmora::synth::modular
