/*
 * Keeps the state of a switch that steps through up to 16 stages, and renders it one sample at a
 * time. Raw controls are decoded into SwitchControls, and SwitchState::apply turns these into
 * bounded settings. make records which inputs are connected and then resets; reset applies the
 * controls and returns to the start stage. render checks the spans, refreshes the settings,
 * advances the stage and writes the outputs, in that order.
 */
#include "velmora/synth/modular/nodes/sequential_switch.hpp"

#include <algorithm>
#include <cmath>

#include "switch_step.hpp"

namespace velmora::synth::modular {

namespace {

void restart(SwitchState& s, const SwitchControls& d) noexcept {
    // The controls must be applied first, because the start index is taken from the reset_stage
    // they produce.
    s.apply(d);
    s.index = s.reset_stage;
    s.moving_up = true;
    s.clock_level = false;
    s.reset_level = false;
}

template <class T>
SwitchState make_switch(std::span<const T> c, std::span<const bool> connected) {
    SwitchState s;
    s.clock_connected = input_connected(connected, switch_slot::clock);
    s.reset_connected = input_connected(connected, switch_slot::reset);
    s.select_connected = input_connected(connected, switch_slot::select);
    s.reset(c);
    return s;
}

}  // namespace

SwitchControls ControlValues::decode_discrete(std::span<const float> c) noexcept { return detail::decode_switch(c); }
SwitchControls ControlValues::decode_discrete_f64(std::span<const double> c) noexcept { return detail::decode_switch(c); }

void SwitchState::apply(const SwitchControls& d) noexcept {
    // Compares the raw controls, not the bounded ones, and the floats by bits, so a steady NaN
    // does not cause the settings to be worked out on each call.
    if (d.count == decoded.count && d.start == decoded.start && d.direction == decoded.direction &&
        detail::same_bits(d.threshold, decoded.threshold) && detail::same_bits(d.hysteresis, decoded.hysteresis)) {
        return;
    }
    decoded = d;
    threshold = std::isfinite(d.threshold) ? std::clamp(d.threshold, -16.0f, 16.0f) : 0.5f;
    hysteresis = std::isfinite(d.hysteresis) ? std::clamp(d.hysteresis, 0.0f, 32.0f) : 0.0f;
    stages = std::clamp<std::uint8_t>(d.count, 1, 16);
    // Depends on stages being set just above. A count of 4 with start 9 gives stage 3, and a count
    // of 0 gives one stage with start 0.
    reset_stage = std::min<std::uint8_t>(d.start, static_cast<std::uint8_t>(stages - 1));
    direction_byte = d.direction;
    // Any byte other than 1 or 2 means Forward, while direction_byte keeps the value as received.
    direction = d.direction == 1 ? SwitchDirection::Reverse
                : d.direction == 2 ? SwitchDirection::PingPong
                                   : SwitchDirection::Forward;
    count = stages;
}

SwitchState SwitchState::make(std::span<const float> c, std::span<const bool> connected) noexcept { return make_switch(c, connected); }
SwitchState SwitchState::make(std::span<const double> c, std::span<const bool> connected) noexcept { return make_switch(c, connected); }

void SwitchState::reset(std::span<const float> c) noexcept { restart(*this, ControlValues::decode_discrete(c)); }
void SwitchState::reset(std::span<const double> c) noexcept { restart(*this, ControlValues::decode_discrete_f64(c)); }

void SwitchAdapter::render(SwitchState& s, std::span<const float> in, std::span<const float> c,
                           std::span<float> out) noexcept {
    detail::require_switch_spans(in, c, out);
    detail::refresh_switch(s, c);
    const std::uint32_t step = detail::advance_switch(s, in[switch_slot::clock], in[switch_slot::reset],
                                                      in[switch_slot::enable], in[switch_slot::select]);
    detail::write_switch(step, in, c, out);
}

}  // namespace velmora::synth::modular
