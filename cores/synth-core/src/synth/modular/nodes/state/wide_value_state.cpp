/*
 * Holds the binary64 state of one node as one of four alternatives: a sample and hold, a bank of
 * them, a sequential switch or a unit delay. build picks the alternative from the node kind, and
 * render, reset and copy_checkpoint then branch on whichever is held. The unit delay stands apart:
 * its value moves through unit_delay_output and store_unit_delay instead of render. Controls may
 * be binary32 or binary64, while signals are binary64 throughout.
 */
#include "velmora/synth/modular/nodes/wide_value_state.hpp"

#include <algorithm>
#include <cmath>

#include "switch_step.hpp"

namespace velmora::synth::modular {

namespace {

template <class C>
WideValueState build_state(const NodeKind& kind, std::span<const C> c, std::span<const bool> connected) {
    switch (kind.discriminant()) {
        case NodeDiscriminant::SampleHold: return {WideSampleHold{}};
        case NodeDiscriminant::SampleHoldBank:
            // The bank lives behind a pointer, so the variant holds only that pointer. A kind
            // without an item count gets a bank of one.
            return {std::make_unique<HoldBank64>(HoldBank64::make(kind.item_count().value_or(1), connected))};
        case NodeDiscriminant::SequentialSwitch: return {SwitchState::make(c, connected)};
        case NodeDiscriminant::UnitDelay: return {WideUnitDelay{}};
        default: fatal("compiled wide value family");
    }
}

template <class C>
void render_wide(WideValueState& s, std::span<const double> in, std::span<const C> c, std::span<double> out) noexcept {
    if (auto* hold = std::get_if<WideSampleHold>(&s.value)) {
        if (in.size() < 2 || out.empty()) fatal("index out of bounds: wide sample and hold slots");
        const bool high = in[1] >= 0.5;
        // Samples only on a rising edge: a clock going from 0.4 to 0.6 captures in[0], and staying
        // at 0.6 keeps the held value. The old level must be tested before the next line
        // overwrites it.
        if (high && !hold->clock_high) hold->held = in[0];
        hold->clock_high = high;
        out[0] = hold->held;
    } else if (auto* bank = std::get_if<std::unique_ptr<HoldBank64>>(&s.value)) {
        SampleHoldAdapter::render(**bank, in, c, out);
    } else if (auto* sw = std::get_if<SwitchState>(&s.value)) {
        // The spans are checked before the fixed input slots are read, and the controls are
        // refreshed before the step so that a changed stage count or direction applies to this
        // very sample.
        detail::require_switch_spans(in, c, out);
        detail::refresh_switch(*sw, c);
        const std::uint32_t step = WideValueAdapter::advance_step(*sw, in[switch_slot::clock], in[switch_slot::reset],
                                                                  in[switch_slot::enable], in[switch_slot::select]);
        detail::write_switch(step, in, c, out);
    }
    // A unit delay writes nothing: the runtime keeps its value.
}

}  // namespace

WideValueState WideValueState::build(const NodeKind& kind, std::span<const float> c, std::span<const bool> connected) {
    return build_state(kind, c, connected);
}
WideValueState WideValueState::build(const NodeKind& kind, std::span<const double> c, std::span<const bool> connected) {
    return build_state(kind, c, connected);
}

// Only the switch reads controls on reset. Other alternatives go to the binary64 overload with an
// empty span, which is never read there because the switch case has already been taken.
void WideValueState::reset(std::span<const float> c) noexcept {
    if (auto* sw = std::get_if<SwitchState>(&value)) {
        sw->reset(c);
    } else {
        reset(std::span<const double>{});
    }
}

void WideValueState::reset(std::span<const double> c) noexcept {
    if (auto* hold = std::get_if<WideSampleHold>(&value)) {
        *hold = WideSampleHold{};
    } else if (auto* bank = std::get_if<std::unique_ptr<HoldBank64>>(&value)) {
        (*bank)->reset();
    } else if (auto* sw = std::get_if<SwitchState>(&value)) {
        sw->reset(c);
    } else if (auto* delay = std::get_if<WideUnitDelay>(&value)) {
        delay->value = 0.0;
    }
}

// Copies live state into a checkpoint built for the same kind of node. A bank is copied through
// both pointers, so the checkpoint keeps its own bank object and the two never share one.
void WideValueState::copy_checkpoint(const WideValueState& live, WideValueState& checkpoint) noexcept {
    // Each branch below dereferences the checkpoint's get_if result without a test, which would be
    // a null pointer if the alternatives differed.
    if (live.value.index() != checkpoint.value.index()) fatal("checkpoint wide value family");
    if (const auto* bank = std::get_if<std::unique_ptr<HoldBank64>>(&live.value)) {
        **std::get_if<std::unique_ptr<HoldBank64>>(&checkpoint.value) = **bank;
    } else if (const auto* hold = std::get_if<WideSampleHold>(&live.value)) {
        *std::get_if<WideSampleHold>(&checkpoint.value) = *hold;
    } else if (const auto* sw = std::get_if<SwitchState>(&live.value)) {
        *std::get_if<SwitchState>(&checkpoint.value) = *sw;
    } else {
        *std::get_if<WideUnitDelay>(&checkpoint.value) = *std::get_if<WideUnitDelay>(&live.value);
    }
}

// Reading does not change the delay, so repeated calls return the same value until
// store_unit_delay or a reset.
double WideValueState::unit_delay_output() const noexcept {
    const auto* delay = std::get_if<WideUnitDelay>(&value);
    if (delay == nullptr) fatal("compiled wide value family");
    return delay->value;
}

void WideValueState::store_unit_delay(double input) noexcept {
    auto* delay = std::get_if<WideUnitDelay>(&value);
    if (delay == nullptr) fatal("compiled wide value family");
    // Keeps NaN and infinity out of the stored value, where a feedback path could circulate them:
    // infinity is stored as 0, and 2000000 as 1000000.
    delay->value = std::isfinite(input) ? std::clamp(input, -1000000.0, 1000000.0) : 0.0;
}

void WideValueAdapter::render(WideValueState& s, std::span<const double> in, std::span<const double> c,
                              std::span<double> out) noexcept {
    render_wide(s, in, c, out);
}
void WideValueAdapter::render(WideValueState& s, std::span<const double> in, std::span<const float> c,
                              std::span<double> out) noexcept {
    render_wide(s, in, c, out);
}

// All four signals are double, so the stepping rules run with T = double even when the controls
// came in as binary32.
std::uint32_t WideValueAdapter::advance_step(SwitchState& s, double clock, double reset, double enable,
                                             double select) noexcept {
    return detail::advance_switch(s, clock, reset, enable, select);
}

}  // namespace velmora::synth::modular
