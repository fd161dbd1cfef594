/*
 * Runs a bank of sample-and-hold lanes, each capturing or tracking its own input under a shared or
 * private clock. For each sample, render_bank refreshes the lane settings, steps the reset and
 * clock detectors, updates the held values and writes two summary flags followed by four outputs
 * per lane. Connection flags are fixed in make, while detector levels and held values carry over
 * between calls, so samples must be rendered in order.
 */
#include "velmora/synth/modular/nodes/sample_hold_bank.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "event_values.hpp"
#include "velmora/synth/support/block_copy.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

namespace {

constexpr std::size_t lane_controls = 6;

double finite_or(float v, double fallback) noexcept { return std::isfinite(v) ? static_cast<double>(v) : fallback; }

// Hysteresis is stored halved because the detector applies it on both sides: threshold 0.5 with
// hysteresis 0.2 rises at 0.6 and falls below 0.4.
HoldLaneLaw law_of(const HoldLaneSettings& s) noexcept {
    return {std::clamp(finite_or(s.threshold, 0.5), -16.0, 16.0), std::clamp(finite_or(s.hysteresis, 0.0), 0.0, 32.0) * 0.5,
            std::clamp(finite_or(s.gain, 1.0), -16.0, 16.0), std::clamp(finite_or(s.offset, 0.0), -1000000.0, 1000000.0),
            std::clamp(finite_or(s.reset_value, 0.0), -1000000.0, 1000000.0)};
}

// Reads a lane's six controls; its law is computed again only when one of them changed bits.
template <class T, class C>
void refresh_settings(HoldLane<T>& lane, std::span<const C> c, std::size_t index) noexcept {
    // Control 0 belongs to no lane; lane 0 reads controls 1 to 6 and lane 1 reads 7 to 12.
    const std::size_t base = 1 + lane_controls * index;
    const std::uint8_t mode = detail::choice_byte(c[base]);
    const HoldLaneSettings next{static_cast<float>(c[base + 1]), static_cast<float>(c[base + 2]),
                                static_cast<float>(c[base + 3]), static_cast<float>(c[base + 4]),
                                static_cast<float>(c[base + 5]), mode >= 5 ? CaptureMode::Rising : static_cast<CaptureMode>(mode)};
    HoldLaneSettings& s = lane.settings;
    // The mode is stored ahead of the comparison because the law does not depend on it, so a
    // change of mode alone must not be lost in the early return.
    s.mode = next.mode;
    if (detail::same_bits(s.threshold, next.threshold) && detail::same_bits(s.hysteresis, next.hysteresis) &&
        detail::same_bits(s.gain, next.gain) && detail::same_bits(s.offset, next.offset) &&
        detail::same_bits(s.reset_value, next.reset_value)) {
        return;
    }
    s = next;
    lane.law = law_of(s);
}

template <class T, class C>
void render_bank(HoldBank<T>& b, std::span<const T> in, std::span<const C> c, std::span<T> out) noexcept {
    const std::size_t n = b.lane_count;
    if (in.size() < 3 + 3 * n || c.empty() || out.size() < 2) fatal("index out of bounds: sample and hold bank slots");
    // If fewer control records arrive than there are lanes, the remaining lanes keep their earlier
    // settings and still run.
    const std::size_t records = std::min((c.size() - 1) / lane_controls, n);
    for (std::size_t k = 0; k < records; ++k) refresh_settings(b.lanes[k], c, k);
    b.clock_input = in[0];
    b.reset_input = in[1];
    b.enable = detail::gate_high(in[2]);
    const bool shared_reset = detail::rose(b.reset_level, b.reset_connected, in[1], T{0.5}, T{0});
    b.any_captured = false;
    b.any_tracking = false;
    for (std::size_t k = 0; k < n; ++k) {
        HoldLane<T>& lane = b.lanes[k];
        const HoldLaneSettings& s = lane.settings;
        const HoldLaneLaw& law = lane.law;
        const T t = static_cast<T>(law.threshold);
        const T h = static_cast<T>(law.half_hysteresis);
        const T value = in[3 + 3 * k];
        const T clock = lane.clock_connected ? in[4 + 3 * k] : in[0];
        const bool valid = std::isfinite(clock);
        // The detector steps even while the bank is disabled, so an edge that arrives then is used
        // up and does not capture once enable returns. Each lane steps its own, even on the shared
        // clock, because thresholds differ by lane.
        const detail::Edge edge = detail::step_detector(lane.clock_level, true, clock, t, h);
        const bool lane_reset = detail::rose(lane.reset_level, lane.reset_connected, in[5 + 3 * k], T{0.5}, T{0});
        const bool reset_fired = shared_reset || lane_reset;
        // The first sample also loads the reset value, but only a fired reset blocks capture
        // below, so a clock edge on that sample can still replace it.
        if (reset_fired || !b.initialized) {
            lane.held = static_cast<T>(law.reset_value);
        }
        bool condition = false;
        switch (s.mode) {
            case CaptureMode::Rising: condition = edge == detail::Edge::Rising; break;
            case CaptureMode::Falling: condition = edge == detail::Edge::Falling; break;
            case CaptureMode::Both: condition = edge != detail::Edge::None; break;
            case CaptureMode::TrackHigh: condition = valid && lane.clock_level; break;
            // A non-finite clock clears the level and would look low, so valid is needed to stop
            // tracking on it.
            case CaptureMode::TrackLow: condition = valid && !lane.clock_level; break;
        }
        const bool acting = condition && b.enable && !reset_fired;
        const bool tracking_mode = s.mode == CaptureMode::TrackHigh || s.mode == CaptureMode::TrackLow;
        lane.tracking = tracking_mode && acting;
        // A non-finite input leaves the held value alone; the lane may then report tracking
        // without captured.
        lane.captured = acting && std::isfinite(value);
        if (lane.captured) lane.held = value;
        // Mapped anew on every sample, so a change of gain or offset also reaches a value held
        // earlier: 0.5 with gain 2 and offset 1 gives 2.
        lane.mapped = static_cast<T>(std::clamp(law.gain * static_cast<double>(lane.held) + law.offset, -1000000.0, 1000000.0));
        b.any_captured = b.any_captured || lane.captured;
        b.any_tracking = b.any_tracking || lane.tracking;
    }
    b.initialized = true;
    out[0] = b.any_captured ? T{1} : T{0};
    out[1] = b.any_tracking ? T{1} : T{0};
    // A short output span limits only what is written; the summary flags still cover every lane in
    // the bank.
    const std::size_t shown = std::min(n, (out.size() - 2) / 4);
    for (std::size_t k = 0; k < shown; ++k) {
        const HoldLane<T>& lane = b.lanes[k];
        out[2 + 4 * k] = lane.held;
        out[3 + 4 * k] = lane.mapped;
        out[4 + 4 * k] = lane.captured ? T{1} : T{0};
        out[5 + 4 * k] = lane.tracking ? T{1} : T{0};
    }
}

}  // namespace

template <class T>
HoldBank<T> HoldBank<T>::make(std::uint8_t channels, std::span<const bool> connected) noexcept {
    if (channels > hold_bank_max_lanes) fatal("range end index out of range for slice of length 32");
    HoldBank<T> b;
    // Zero channels still give one lane. The connection positions below match the input slots that
    // render_bank reads.
    b.lane_count = std::max<std::uint8_t>(1, channels);
    b.reset_connected = input_connected(connected, 1);
    for (std::size_t k = 0; k < b.lane_count; ++k) {
        b.lanes[k].clock_connected = input_connected(connected, 4 + 3 * k);
        b.lanes[k].reset_connected = input_connected(connected, 5 + 3 * k);
    }
    return b;
}

// Held and mapped values stay until the next render, which sees initialized false and loads the
// reset value from the settings then in force.
template <class T>
void HoldBank<T>::reset() noexcept {
    for (HoldLane<T>& lane : lanes) {
        lane.clock_level = false;
        lane.reset_level = false;
        lane.captured = false;
        lane.tracking = false;
    }
    reset_level = false;
    any_captured = false;
    any_tracking = false;
    initialized = false;
}

template <class T>
void HoldBank<T>::copy_checkpoint(HoldBank<T>& checkpoint, const HoldBank<T>& live) noexcept {
    if (checkpoint.lane_count != live.lane_count) fatal("checkpoint sample and hold bank shape");
    // Lanes past the count are never read; only the bank's own lanes move.
    static_assert(offsetof(HoldBank, lanes) == 0);
    copy_record_lanes(checkpoint, live, &HoldBank::lanes, live.lane_count);
}

// The member templates are defined in this source file, so other translation units link against
// these two instantiations.
template struct HoldBank<float>;
template struct HoldBank<double>;

void SampleHoldAdapter::render(HoldBank32& b, std::span<const float> in, std::span<const float> c,
                               std::span<float> out) noexcept {
    render_bank(b, in, c, out);
}
void SampleHoldAdapter::render(HoldBank64& b, std::span<const double> in, std::span<const float> c,
                               std::span<double> out) noexcept {
    render_bank(b, in, c, out);
}
// Double controls are narrowed to float in refresh_settings, so a change too small for a float
// does not recompute the law.
void SampleHoldAdapter::render(HoldBank64& b, std::span<const double> in, std::span<const double> c,
                               std::span<double> out) noexcept {
    render_bank(b, in, c, out);
}

}  // namespace velmora::synth::modular
