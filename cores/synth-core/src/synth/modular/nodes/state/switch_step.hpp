/*
 * Turns the raw controls and inputs of a sequential switch into one packed 32-bit step, and that
 * step into output samples. refresh_switch brings the decoded settings in SwitchState up to date,
 * advance_switch moves the stage index and packs it with three flags, and write_switch reads only
 * the packed step and the spans. A caller runs require_switch_spans first, because write_switch
 * stores its first outputs unchecked, then refreshes, advances and writes in that order.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "event_values.hpp"
#include "velmora/synth/modular/nodes/sequential_switch.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular::detail {

// The first five controls as the switch reads them.
template <class T>
inline SwitchControls decode_switch(std::span<const T> c) noexcept {
    if (c.size() < 5) fatal("index out of bounds: discrete switch controls");
    return {choice_byte(c[0]), choice_byte(c[1]), choice_byte(c[2]), static_cast<float>(c[3]), static_cast<float>(c[4])};
}

// Decodes the controls and applies them when they changed; the comparison stays in registers.
template <class T>
inline void refresh_switch(SwitchState& s, std::span<const T> c) noexcept {
    if (c.size() < 5) fatal("index out of bounds: discrete switch controls");
    const std::uint8_t count = choice_byte(c[0]), start = choice_byte(c[1]), direction = choice_byte(c[2]);
    const float threshold = static_cast<float>(c[3]), hysteresis = static_cast<float>(c[4]);
    const SwitchControls& d = s.decoded;
    // The two floats go through same_bits because with == a NaN threshold would never match itself
    // and apply would run on every call.
    if (count == d.count && start == d.start && direction == d.direction && same_bits(threshold, d.threshold) &&
        same_bits(hysteresis, d.hysteresis)) {
        return;
    }
    s.apply({count, start, direction, threshold, hysteresis});
}

// The stepping rules of the switch in the signal's precision T; returns the packed step.
template <class T>
std::uint32_t advance_switch(SwitchState& s, T clock, T reset, T enable, T select) noexcept {
    // At least one stage is assumed, so the modulo below never divides by zero and last never
    // wraps to 255.
    const std::uint8_t count = std::max<std::uint8_t>(1, s.stages);
    s.count = count;
    const std::uint8_t old = s.index;
    // Folds an index left over from a larger stage count: stage 6 becomes 0 when three stages
    // remain. Since old was taken before this, the fold is reported as changed even while the
    // switch is disabled.
    s.index = static_cast<std::uint8_t>(s.index % count);
    const T t = static_cast<T>(s.threshold);
    const T h = static_cast<T>(s.hysteresis) * T{0.5};
    // Both edges are evaluated ahead of the branches, so neither call is skipped while the switch
    // is disabled or a reset wins.
    const bool clock_edge = rose(s.clock_level, s.clock_connected, clock, t, h);
    const bool reset_edge = rose(s.reset_level, s.reset_connected, reset, t, h);
    const bool on = gate_high(enable);
    const auto last = static_cast<std::uint8_t>(count - 1);
    bool wrapped = false;
    // Reset outranks enable, select and clock, and so also works while the switch is disabled.
    if (reset_edge) {
        s.index = std::min(last, s.reset_stage);
        s.moving_up = true;
    } else if (!on) {
    } else if (s.select_connected) {
        // A non-finite select chooses stage 0. Halves round away from zero, so 2.5 gives stage 3,
        // and the clamp comes before the cast to keep the value within a byte.
        const T v = std::isfinite(select) ? std::round(select) : T{0};
        const T top = static_cast<T>(s.stages > 0 ? s.stages - 1 : 0);
        s.index = std::min(last, static_cast<std::uint8_t>(std::clamp(v, T{0}, top)));
    } else if (clock_edge) {
        switch (s.direction) {
            case SwitchDirection::Forward:
                wrapped = s.index == last;
                s.index = wrapped ? 0 : static_cast<std::uint8_t>(s.index + 1);
                s.moving_up = true;
                break;
            case SwitchDirection::Reverse:
                wrapped = s.index == 0;
                s.index = wrapped ? last : static_cast<std::uint8_t>(s.index - 1);
                s.moving_up = false;
                break;
            case SwitchDirection::PingPong:
                // A single stage is both ends at once; without this case the direction would turn
                // upward and the index would leave the range.
                if (last == 0) {
                    s.index = 0;
                } else {
                    // Turning before moving visits each end once: three stages run 0, 1, 2, 1, 0.
                    // This mode never sets wrapped.
                    if (s.index == last) s.moving_up = false;
                    if (s.index == 0) s.moving_up = true;
                    s.index = static_cast<std::uint8_t>(s.moving_up ? s.index + 1 : s.index - 1);
                }
                break;
        }
    }
    // The stage sits in the top byte, above the flag bits: stage 3 contributes 0x03000000.
    std::uint32_t step = static_cast<std::uint32_t>(s.index) << 24;
    if (on) step |= switch_step::enabled;
    if (s.index != old) step |= switch_step::changed;
    if (wrapped) step |= switch_step::wrapped;
    return step;
}

// Writes the switch outputs of one step; C is the controls' precision.
template <class T, class C>
void write_switch(std::uint32_t step, std::span<const T> in, std::span<const C> c, std::span<T> out) noexcept {
    const std::uint8_t index = switch_step::index(step);
    out[1] = static_cast<T>(index);
    out[2] = (step & switch_step::changed) != 0 ? T{1} : T{0};
    out[3] = (step & switch_step::wrapped) != 0 ? T{1} : T{0};
    // A disabled switch still reports its index and flags, but leaves out[0] and the stage outputs
    // as the caller passed them.
    if ((step & switch_step::enabled) == 0) return;
    const std::size_t signal = switch_slot::first_signal + index, gain = switch_slot::first_gain + index;
    if (signal >= in.size() || gain >= c.size() || signal >= out.size()) fatal("index out of bounds: sequential switch stage");
    // Input 0.5 with stage gain 2, output gain 0.5 and offset 0.1 gives 0.6.
    out[0] = in[signal] * static_cast<T>(c[gain]) * static_cast<T>(c[switch_slot::output_gain]) +
             static_cast<T>(c[switch_slot::output_offset]);
    out[signal] = T{1};
}

template <class T, class C>
void require_switch_spans(std::span<const T> in, std::span<const C> c, std::span<T> out) noexcept {
    if (in.size() < 4 || c.size() < 8 || out.size() < 4) fatal("index out of bounds: sequential switch slots");
}

}  // namespace velmora::synth::modular::detail
