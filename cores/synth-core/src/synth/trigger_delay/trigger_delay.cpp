/*
 * Advances a bank of trigger lanes by one frame per render call: a rising edge starts a delay, and
 * when that runs out a pulse of the width latched at the trigger begins. Within a call, controls
 * are read first, then edges, then reset and the run gate, and finally the lanes in ascending
 * order, which lets one lane's firing trigger the next in the same frame. TriggerClock holds the
 * state between frames and is made for a fixed lane count and rate, from which its time cap is
 * derived.
 */
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "synth/modular/nodes/state/event_values.hpp"
#include "velmora/synth/modular/nodes/input_connections.hpp"
#include "velmora/synth/support/block_copy.hpp"
#include "velmora/synth/support/fatal.hpp"
#include "velmora/synth/trigger_delay/trigger_clock.hpp"

namespace velmora::synth::modular {

namespace {

// A lane's six controls are, in order, delay, width, threshold, hysteresis, busy mode and level.
constexpr std::size_t fixed_controls = 2, lane_controls = 6;

using detail::finite_clamped;

// Reads a lane's six controls; its law is computed again only when one of them changed bits.
void refresh(TriggerLane& lane, std::span<const float> c) noexcept {
    TriggerLaneSettings& set = lane.settings;
    const std::uint8_t busy = detail::choice_byte(c[4]);
    // The busy mode is not part of the law, so it is stored before the early return and takes
    // effect even when nothing else changed. Bytes other than 0 and 2 mean Restart.
    set.busy = busy == 0 ? BusyRetrigger::Ignore : busy == 2 ? BusyRetrigger::Extend : BusyRetrigger::Restart;
    // Settings keep the raw values and the law the clamped ones. Comparing bits lets an unchanged
    // NaN count as unchanged, which a float comparison would not.
    if (detail::same_bits(set.delay_ms, c[0]) && detail::same_bits(set.width_ms, c[1]) &&
        detail::same_bits(set.threshold, c[2]) && detail::same_bits(set.hysteresis, c[3]) &&
        detail::same_bits(set.level, c[5])) {
        return;
    }
    set.delay_ms = c[0];
    set.width_ms = c[1];
    set.threshold = c[2];
    set.hysteresis = c[3];
    set.level = c[5];
    lane.law = {finite_clamped(set.delay_ms, 0.0f, 0.0f, 60000.0f), finite_clamped(set.width_ms, 10.0f, 0.0f, 60000.0f),
                finite_clamped(set.threshold, 0.5f, -16.0f, 16.0f), finite_clamped(set.hysteresis, 0.0f, 0.0f, 32.0f) * 0.5f,
                finite_clamped(set.level, 1.0f, -16.0f, 16.0f)};
}

// Leaves trigger_level alone, so a reset edge in render does not disturb edge detection;
// TriggerClock::reset clears the levels as well.
void clear_timers(TriggerLane& lane) noexcept {
    lane.delay_left = 0;
    lane.latched_width = 0;
    lane.pulse_left = 0;
    lane.pending = false;
    lane.fire_next = false;
}

}  // namespace

TriggerClock TriggerClock::make(float rate, std::uint8_t channels, std::span<const bool> connected) noexcept {
    if (channels > trigger_delay_max_lanes) fatal("range end index out of range for slice of length 32");
    TriggerClock s;
    s.sample_rate = std::clamp(std::isfinite(rate) ? rate : 48000.0f, 8000.0f, 1536000.0f);
    // Zero channels still give one lane.
    s.lane_count = std::max<std::uint8_t>(1, channels);
    // The cap is 60 seconds on the same scale as exact_samples, before its division by 1000: at
    // 48000 Hz it amounts to 2,880,000 samples.
    s.cap = exact_product(s.sample_rate, 60000.0f);
    s.reset_connected = input_connected(connected, 0);
    // Input slots 0 and 1 are reset and run gate, followed by three per lane: trigger, delay
    // offset and width offset. Lane 0 counts as connected whatever the span says.
    for (std::size_t i = 0; i < s.lane_count; ++i) s.lanes[i].trigger_connected = i == 0 || input_connected(connected, 2 + 3 * i);
    return s;
}

void TriggerClock::reset() noexcept {
    for (TriggerLane& lane : lanes) {
        clear_timers(lane);
        lane.trigger_level = false;
    }
    reset_level = false;
}

void TriggerClock::copy_checkpoint(TriggerClock& checkpoint, const TriggerClock& live) noexcept {
    if (checkpoint.lane_count != live.lane_count) fatal("checkpoint trigger delay shape");
    // Lanes past the count are never read; only the bank's own lanes move.
    static_assert(offsetof(TriggerClock, lanes) == 0);
    copy_record_lanes(checkpoint, live, &TriggerClock::lanes, live.lane_count);
}

void TriggerDelayAdapter::render(TriggerClock& s, std::span<const float> in, std::span<const float> c,
                                 std::span<float> out) noexcept {
    const std::size_t n = s.lane_count;
    if (c.size() < fixed_controls || in.size() < 2 + 3 * n || out.size() < 2 + 3 * n) {
        fatal("index out of bounds: trigger delay slots");
    }
    const std::uint8_t coupling_byte = detail::choice_byte(c[0]);
    const TriggerCoupling coupling = coupling_byte == 0   ? TriggerCoupling::Independent
                                     : coupling_byte == 2 ? TriggerCoupling::Series
                                                          : TriggerCoupling::Parallel;
    // A lane without a full set of controls keeps its previous law: three lanes and 14 controls
    // give (14 - 2) / 6 = 2 records, so the third lane is not refreshed.
    const std::size_t records = std::min((c.size() - fixed_controls) / lane_controls, n);
    for (std::size_t i = 0; i < records; ++i) refresh(s.lanes[i], c.subspan(fixed_controls + lane_controls * i, lane_controls));
    // Edges are taken every frame, so those arriving while the bank is frozen are lost.
    std::array<bool, trigger_delay_max_lanes> edge{};
    for (std::size_t i = 0; i < n; ++i) {
        TriggerLane& lane = s.lanes[i];
        edge[i] = detail::rose(lane.trigger_level, lane.trigger_connected, in[2 + 3 * i], lane.law.threshold,
                               lane.law.half_hysteresis);
    }
    const bool reset_edge = detail::rose(s.reset_level, s.reset_connected, in[0], 0.5f, 0.0f);
    if (reset_edge) {
        for (TriggerLane& lane : s.lanes) clear_timers(lane);
    }
    bool any_busy = false, any_started = false;
    // A frozen bank returns before the countdowns, so its timers resume where they stopped. Just
    // the busy slots and out[0] are written here. A reset frame leaves this way too, so triggers
    // arriving with the reset start nothing.
    if (reset_edge || !detail::gate_high(in[1])) {
        for (std::size_t i = 0; i < n; ++i) {
            const TriggerLane& lane = s.lanes[i];
            const bool busy = lane.pending || lane.pulse_left > 0;
            out[4 + 3 * i] = busy ? 1.0f : 0.0f;
            any_busy = any_busy || busy;
        }
        out[0] = any_busy ? 1.0f : 0.0f;
        return;
    }
    bool carry = false;
    for (std::size_t i = 0; i < n; ++i) {
        TriggerLane& lane = s.lanes[i];
        const bool from_carry = carry;
        carry = false;
        // In Parallel, lane 0's edge triggers each lane; a carry comes from the lane just before.
        const bool triggered = edge[i] || (coupling == TriggerCoupling::Parallel && edge[0]) || from_carry;
        if (triggered) {
            const std::uint64_t delay = exact_samples(s.sample_rate, s.cap, lane.law.delay_ms, in[3 + 3 * i]);
            const std::uint64_t width = exact_samples(s.sample_rate, s.cap, lane.law.width_ms, in[4 + 3 * i]);
            const bool idle = !lane.pending && lane.pulse_left == 0;
            // Restart discards a pending delay and cuts a running pulse; an idle lane takes this
            // path in each busy mode.
            if (idle || lane.settings.busy == BusyRetrigger::Restart) {
                lane.pending = true;
                lane.delay_left = delay;
                lane.latched_width = width;
                lane.pulse_left = 0;
                // Latched with the trigger, so a later change of coupling does not alter whether
                // this firing passes on. A lane started by a carry passes it on in turn.
                lane.fire_next = coupling == TriggerCoupling::Series || from_carry;
            } else if (lane.settings.busy == BusyRetrigger::Extend) {
                // Extend can lengthen a pulse but not shorten it, and leaves the delay alone: with
                // 30 samples left, a width of 50 gives 50 and a width of 20 keeps 30.
                if (lane.pending) {
                    lane.latched_width = std::max(lane.latched_width, width);
                } else {
                    lane.pulse_left = std::max(lane.pulse_left, width);
                }
            }
        }
        bool started = false, on = false;
        // A zero delay fires in the trigger's own frame. A delay of 3 is counted down at the end
        // of that frame and the next two, so it fires three frames later.
        if (lane.pending && lane.delay_left == 0) {
            lane.pending = false;
            lane.pulse_left = lane.latched_width;
            started = true;
            carry = lane.fire_next;
            // A zero width still reports a start and can carry on to the next lane, but emits no
            // level.
            on = lane.latched_width > 0;
        } else {
            on = lane.pulse_left > 0;
        }
        const bool busy = on || lane.pending;
        out[2 + 3 * i] = on ? lane.law.level : 0.0f;
        out[3 + 3 * i] = started ? 1.0f : 0.0f;
        out[4 + 3 * i] = busy ? 1.0f : 0.0f;
        any_busy = any_busy || busy;
        any_started = any_started || started;
        // Counting down after the outputs are written makes a pulse of width 2 last exactly two
        // frames.
        if (lane.delay_left > 0) --lane.delay_left;
        if (lane.pulse_left > 0) --lane.pulse_left;
    }
    out[0] = any_busy ? 1.0f : 0.0f;
    out[1] = any_started ? 1.0f : 0.0f;
}

}  // namespace velmora::synth::modular
