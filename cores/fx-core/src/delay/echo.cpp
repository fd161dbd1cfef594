/*
 * Runs a stereo echo in place: each frame reads both histories at fractional delays, lowpasses the
 * reads, mixes them back into the input and stores the result, then blends the wet stage's output
 * with the dry signal. Setters store targets, and process() moves delay, offset, feedback and
 * dry/wet towards them sample by sample. Until the first non-empty block a new delay or offset
 * takes effect at once; after that it is approached in steps. Both channels share one write
 * position, so their histories have the same length.
 */
#include "velmora/fx/delay/echo.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "velmora/fx/filter/smoothing.hpp"

namespace velmora::fx {

namespace {

double finite_or(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

// Values that would be subnormal are kept as 0, so a decayed tail ends in exact zeros.
float flushed(double v) {
    const auto f = static_cast<float>(v);
    return std::fabs(f) < std::numeric_limits<float>::min() ? 0.0f : f;
}
// min(limit, v), and the limit for a NaN v.
double at_most(double limit, double v) { return v < limit ? v : limit; }

double flushed_state(double v) { return std::fabs(v) < std::numeric_limits<double>::min() ? 0.0 : v; }

}  // namespace

Echo Echo::create(const EchoLayout& layout, const EchoSettings& settings) {
    Echo e;
    e.left = HistoryBuffer::zeroed(layout.history_length);
    e.right = HistoryBuffer::zeroed(layout.history_length);
    const double fs = layout.sample_rate;
    e.sample_rate = fs;
    const double clamped = std::isfinite(fs) ? std::fmax(fs, 8000.0) : 48000.0;
    e.samples_per_ms = clamped / 1000.0;
    const double smoothing = std::isfinite(fs) ? time_coefficient(0.015, std::fmax(fs, 1.0)) : 1.0;
    e.feedback_coefficient = smoothing;
    e.dry_wet_coefficient = smoothing;
    e.offset_coefficient = time_coefficient(0.024, clamped);
    e.wet = WetStage::create(clamped);
    // Needs the rate and both histories in place, because the delay limit and the coefficients are
    // worked out from them.
    e.set_parameters(settings);
    if (std::isfinite(e.feedback_target)) e.feedback = e.feedback_target;
    if (std::isfinite(e.dry_wet_target)) e.dry_wet = e.dry_wet_target;
    e.delay = e.delay_target;
    return e;
}

void Echo::set_parameters(const EchoSettings& s) {
    const double fs = sample_rate;
    const double ms = std::fmax(finite_or(s.delay_ms, 350.0), 0.0);
    // 350 ms at 48000 Hz gives 16800 samples. The upper limit is applied last, so a very short
    // history wins over the minimum of 1.
    delay_target = std::fmin(std::fmax(ms * fs / 1000.0, 1.0), max_delay());

    const double tc = std::fmin(finite_or(s.delay_time_constant_ms, 80.0), 5000.0);
    delay_coefficient = tc > 0.0 ? time_coefficient(tc / 1000.0, fs) : 1.0;

    const double fc = std::fmin(std::fmax(finite_or(s.feedback_lowpass_hz, 4500.0), 200.0), 0.45 * fs);
    lowpass_coefficient = -std::expm1(-2.0 * std::numbers::pi * fc / fs);

    // Interpolation and lowpass do not raise the level, so a gain of at most 0.98 makes the loop
    // decay.
    feedback_target = std::fmin(std::fmax(finite_or(s.feedback, 0.35), 0.0), 0.98);
    dry_wet_target = std::fmin(std::fmax(finite_or(s.dry_wet, 0.25), 0.0), 1.0);
    ping_pong = s.ping_pong;
    if (!started) delay = delay_target;
}

// A positive offset lengthens the right delay and a negative one the left; 10 ms at 48000 Hz is
// 480 samples. A non-finite value leaves the last target in force.
void Echo::set_offset_ms(double ms) {
    if (!std::isfinite(ms)) return;
    offset_target = std::clamp(ms, -100.0, 100.0) * samples_per_ms;
    if (!offset_started) offset = offset_target;
}

void Echo::process(float* left_samples, float* right_samples, std::size_t count) {
    const double longest = max_delay();
    const std::uint64_t n = left.length();
    // Hot state in locals, written back after the block.
    float* const hl = left.samples.data();
    float* const hr = right.samples.data();
    std::uint64_t nonzero_l = left.nonzero, nonzero_r = right.nonzero, pos = position;
    double lp_l = lowpass_left, lp_r = lowpass_right;
    // An empty block leaves both flags alone, so settings made after it can still jump.
    if (count > 0) started = offset_started = true;
    for (std::size_t i = 0; i < count; ++i) {
        const float in_l = left_samples[i], in_r = right_samples[i];
        // Settled values skip their steps, which would leave them as they are.
        if (delay_coefficient >= 1.0)
            delay = delay_target;
        else if (delay != delay_target)
            delay += std::clamp(delay_coefficient * (delay_target - delay), -0.5, 0.5);
        // Comparisons in place of fmin/fmax (library calls here), with their NaN outcomes.
        if (offset != offset_target) {
            const double step = offset_coefficient * (offset_target - offset);
            // With at most 0.25 here and 0.5 for the delay glide, the read point still moves
            // forward by at least 0.25 sample per frame.
            offset += step < 0.25 ? (step > -0.25 ? step : -0.25) : 0.25;
        }
        const double d_l = at_most(longest, delay + (-offset > 0.0 ? -offset : 0.0));
        const double d_r = at_most(longest, delay + (offset > 0.0 ? offset : 0.0));
        // Both delays lie in [1, N − 2]: the glide never passes its target, which is at least 1,
        // and a NaN took N − 2. Whole delays k and k + 1 are therefore inside the history.
        auto read = [n, pos](const float* h, double d) {
            // With n = 10, pos = 2 and d = 3.25: k = 3, f = 0.25, a = 9 and b = 8, so the result
            // is 0.75 of h[9] plus 0.25 of h[8]. The slot at pos still holds the oldest sample,
            // hence the minimum delay of 1.
            const std::uint64_t k = whole_delay(d);
            const double f = d - whole_as_double(k);
            const std::uint64_t a = pos >= k ? pos - k : pos + n - k;
            const std::uint64_t b = a == 0 ? n - 1 : a - 1;
            return static_cast<double>(h[a]) * (1.0 - f) + static_cast<double>(h[b]) * f;
        };
        const double wet_l = read(hl, d_l);
        const double wet_r = read(hr, d_r);

        lp_l = flushed_state(lp_l + lowpass_coefficient * (wet_l - lp_l));
        lp_r = flushed_state(lp_r + lowpass_coefficient * (wet_r - lp_r));
        if (feedback != feedback_target) feedback = smooth_toward(feedback, feedback_target, feedback_coefficient);
        // Ping-pong feeds each side from the other's lowpass, so repeats alternate sides.
        const float v_l = flushed(in_l + feedback * (ping_pong ? lp_r : lp_l));
        const float v_r = flushed(in_r + feedback * (ping_pong ? lp_l : lp_r));
        // Counts the incoming sample and uncounts the one it overwrites, which keeps the totals
        // exact without scanning the history.
        nonzero_l = nonzero_l + (v_l != 0.0f ? 1u : 0u) - (hl[pos] != 0.0f ? 1u : 0u);
        nonzero_r = nonzero_r + (v_r != 0.0f ? 1u : 0u) - (hr[pos] != 0.0f ? 1u : 0u);
        hl[pos] = v_l;
        hr[pos] = v_r;
        if (++pos == n) pos = 0;

        if (dry_wet != dry_wet_target) dry_wet = smooth_toward(dry_wet, dry_wet_target, dry_wet_coefficient);
        const double m = dry_wet;
        // The wet stage gets the unfiltered reads, so the first repeat is full band and later ones
        // have passed the lowpass.
        const auto w = wet.process_wide({wet_l, wet_r});
        left_samples[i] = static_cast<float>(w[0] * m + in_l * (1.0 - m));
        right_samples[i] = static_cast<float>(w[1] * m + in_r * (1.0 - m));
    }
    left.nonzero = nonzero_l;
    right.nonzero = nonzero_r;
    position = pos;
    lowpass_left = lp_l;
    lowpass_right = lp_r;
}

// Settings survive: current values snap to their targets, and the cleared flags let the next delay
// or offset jump again.
void Echo::reset() {
    left.clear();
    right.clear();
    position = 0;
    lowpass_left = lowpass_right = 0.0;
    delay = delay_target;
    started = false;
    if (std::isfinite(feedback_target)) feedback = feedback_target;
    if (std::isfinite(dry_wet_target)) dry_wet = dry_wet_target;
    offset = offset_target;
    offset_started = false;
    wet.reset();
}

}  // namespace velmora::fx
