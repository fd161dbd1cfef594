#include <algorithm>
#include <cmath>

#include "synth/modular/nodes/state/edge_detector.hpp"
#include "velmora/synth/modular/nodes/input_connections.hpp"
#include "velmora/synth/support/fatal.hpp"
#include "velmora/synth/support/saturate.hpp"
#include "velmora/synth/trigger_delay/trigger_clock.hpp"

namespace velmora::synth::modular {

namespace {

constexpr std::size_t fixed_controls = 2, lane_controls = 6;

std::uint8_t choice(float v) noexcept {
    return saturate_cast<std::uint8_t>(std::clamp(static_cast<double>(v), 0.0, 255.0));
}

float finite_clamped(float v, float fallback, float low, float high) noexcept {
    return std::clamp(std::isfinite(v) ? v : fallback, low, high);
}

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
    s.lane_count = std::max<std::uint8_t>(1, channels);
    s.cap = exact_product(s.sample_rate, 60000.0f);
    s.reset_connected = input_connected(connected, 0);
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

void TriggerDelayAdapter::render(TriggerClock& s, std::span<const float> in, std::span<const float> c,
                                 std::span<float> out) noexcept {
    const std::size_t n = s.lane_count;
    if (c.size() < fixed_controls || in.size() < 2 + 3 * n || out.size() < 2 + 3 * n) {
        fatal("index out of bounds: trigger delay slots");
    }
    const std::uint8_t coupling_byte = choice(c[0]);
    const TriggerCoupling coupling = coupling_byte == 0   ? TriggerCoupling::Independent
                                     : coupling_byte == 2 ? TriggerCoupling::Series
                                                          : TriggerCoupling::Parallel;
    const std::size_t records = std::min((c.size() - fixed_controls) / lane_controls, n);
    for (std::size_t i = 0; i < records; ++i) {
        const std::size_t base = fixed_controls + lane_controls * i;
        TriggerLaneSettings& set = s.lanes[i].settings;
        set.delay_ms = c[base];
        set.width_ms = c[base + 1];
        set.threshold = c[base + 2];
        set.hysteresis = c[base + 3];
        const std::uint8_t busy = choice(c[base + 4]);
        set.busy = busy == 0 ? BusyRetrigger::Ignore : busy == 2 ? BusyRetrigger::Extend : BusyRetrigger::Restart;
        set.level = c[base + 5];
    }
    // Edges are taken every frame, so those arriving while the bank is frozen are lost.
    std::array<bool, trigger_delay_max_lanes> edge{};
    for (std::size_t i = 0; i < n; ++i) {
        TriggerLane& lane = s.lanes[i];
        const float t = finite_clamped(lane.settings.threshold, 0.5f, -16.0f, 16.0f);
        const float h = finite_clamped(lane.settings.hysteresis, 0.0f, 0.0f, 32.0f) * 0.5f;
        edge[i] = detail::rose(lane.trigger_level, lane.trigger_connected, in[2 + 3 * i], t, h);
    }
    const bool reset_edge = detail::rose(s.reset_level, s.reset_connected, in[0], 0.5f, 0.0f);
    if (reset_edge) {
        for (TriggerLane& lane : s.lanes) clear_timers(lane);
    }
    bool any_busy = false, any_started = false;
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
        const bool triggered = edge[i] || (coupling == TriggerCoupling::Parallel && edge[0]) || from_carry;
        if (triggered) {
            const float delay_ms = finite_clamped(lane.settings.delay_ms, 0.0f, 0.0f, 60000.0f);
            const float width_ms = finite_clamped(lane.settings.width_ms, 10.0f, 0.0f, 60000.0f);
            const std::uint64_t delay = exact_samples(s.sample_rate, s.cap, delay_ms, in[3 + 3 * i]);
            const std::uint64_t width = exact_samples(s.sample_rate, s.cap, width_ms, in[4 + 3 * i]);
            const bool idle = !lane.pending && lane.pulse_left == 0;
            if (idle || lane.settings.busy == BusyRetrigger::Restart) {
                lane.pending = true;
                lane.delay_left = delay;
                lane.latched_width = width;
                lane.pulse_left = 0;
                lane.fire_next = coupling == TriggerCoupling::Series || from_carry;
            } else if (lane.settings.busy == BusyRetrigger::Extend) {
                if (lane.pending) {
                    lane.latched_width = std::max(lane.latched_width, width);
                } else {
                    lane.pulse_left = std::max(lane.pulse_left, width);
                }
            }
        }
        bool started = false, on = false;
        if (lane.pending && lane.delay_left == 0) {
            lane.pending = false;
            lane.pulse_left = lane.latched_width;
            started = true;
            carry = lane.fire_next;
            on = lane.latched_width > 0;
        } else {
            on = lane.pulse_left > 0;
        }
        const bool busy = on || lane.pending;
        out[2 + 3 * i] = on ? finite_clamped(lane.settings.level, 1.0f, -16.0f, 16.0f) : 0.0f;
        out[3 + 3 * i] = started ? 1.0f : 0.0f;
        out[4 + 3 * i] = busy ? 1.0f : 0.0f;
        any_busy = any_busy || busy;
        any_started = any_started || started;
        if (lane.delay_left > 0) --lane.delay_left;
        if (lane.pulse_left > 0) --lane.pulse_left;
    }
    out[0] = any_busy ? 1.0f : 0.0f;
    out[1] = any_started ? 1.0f : 0.0f;
}

}  // namespace velmora::synth::modular
