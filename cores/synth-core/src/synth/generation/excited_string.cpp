/*
 * Synthesises a plucked string as a noise burst circulating in a delay line. The excite method
 * tunes the loop through retune, then adds a shaped burst to the line; render_sample reads one
 * delay back, filters the result, scales it by the feedback and writes it in again. The delay,
 * filter coefficients and feedback belong together, because retune chooses the delay after
 * subtracting what the filters themselves contribute.
 */
#include "velmora/synth/generation/excited_string.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "velmora/synth/support/fatal.hpp"
#include "velmora/synth/support/saturate.hpp"

namespace velmora::synth {

namespace {

constexpr float pi = std::numbers::pi_v<float>;

// Lowpass times DC-blocker magnitude at the frequency whose q = sin^2(theta/2).
float loop_magnitude(float q, float c, float g) noexcept {
    // For a one-pole filter, |1 - c e^(-i theta)|^2 equals (1 - c)^2 + 4cq, which avoids a cosine
    // and stays accurate at low frequencies.
    const float lowpass = (1.0f - c) / std::sqrt((1.0f - c) * (1.0f - c) + 4.0f * c * q);
    const float blocker = (1.0f + g) * std::sqrt(q) / std::sqrt((1.0f - g) * (1.0f - g) + 4.0f * g * q);
    return lowpass * blocker;
}

// The smaller of two values, a NaN giving way to the other.
float min_ignoring_nan(float a, float b) noexcept {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::min(a, b);
}

float max_ignoring_nan(float a, float b) noexcept {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::max(a, b);
}

float finite_or(float value, float fallback) noexcept { return std::isfinite(value) ? value : fallback; }

std::uint32_t xorshift32(std::uint32_t x) noexcept {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// i mod n for i < 3n, without a division.
std::size_t wrap(std::size_t i, std::size_t n) noexcept {
    // Two subtractions suffice because i is below 3n; a larger index would still be out of range
    // afterwards.
    if (i >= n) i -= n;
    if (i >= n) i -= n;
    return i;
}

float noise_half(std::uint32_t half) noexcept {
    // Maps 16 bits to [-1, 1): 0 gives -1, 32768 gives 0 and 65535 gives just under 1.
    return static_cast<float>(half & 0xFFFFu) * (1.0f / 32768.0f) - 1.0f;
}

}  // namespace

ExcitedString::ExcitedString(float sample_rate, float lowest_frequency, std::uint32_t seed) {
    sample_rate_ = std::clamp(finite_or(sample_rate, 48000.0f), 8000.0f, 384000.0f);
    const float highest = sample_rate_ / 8.0f;
    lowest_frequency_ = std::clamp(finite_or(lowest_frequency, 20.0f), 5.0f, highest);
    // The line must hold one period of the lowest note plus room for the cubic read's neighbours:
    // 48000 Hz and 20 Hz give 2424 + 8 = 2432 samples.
    const std::size_t length =
        saturating_add(saturate_cast<std::uint64_t>(std::ceil(sample_rate_ / lowest_frequency_ * 1.01f)), 8);
    line_.assign(length, 0.0f);
    scratch_.assign(length, 0.0f);
    frequency_ = std::min(highest, std::max(lowest_frequency_, 220.0f));
    energy_coefficient_ = 1.0f - std::exp(-1.0f / (0.02f * sample_rate_));
    // Xorshift never leaves a zero state, so a zero seed would turn the noise into a constant.
    seed_ = seed == 0 ? default_seed : seed;
    noise_state_ = seed_;
    retune();
}

// Derives the whole loop from frequency_, damping_ and decay_time_; run it after changing one of
// them, before the next render.
void ExcitedString::retune() noexcept {
    const float fs = sample_rate_;
    const float f = frequency_;
    const float c = damping_;
    const float w = 2.0f * pi * f / fs;
    const float period = fs / f;
    const float g = 1.0f - 0.01f * w;
    dc_pole_ = g;
    // This gain brings the DC blocker to unity at half the sample rate.
    dc_gain_ = (1.0f + g) / 2.0f;

    const float sin_w = std::sin(w);
    const float half_sin = std::sin(w / 2.0f);
    const float fundamental_q = half_sin * half_sin;
    const float lowpass_delay = c > 1e-6f ? std::atan2(c * sin_w, 1.0f - c * std::cos(w)) / w : 0.0f;
    const float blocker_phase = std::atan2(g * sin_w, 2.0f * g * fundamental_q + 0.01f * w);
    // One trip round the loop must last one period, so the lowpass delay is subtracted and the
    // blocker's phase lead, which shortens the trip, is added back.
    const float remaining = (period - lowpass_delay) + ((pi - w) / 2.0f - blocker_phase) / w;

    // Taking off 0.2 before the floor leaves the allpass a fraction from 0.2 up to 1.2, away from
    // zero: 218.1 splits into 217 and 1.1, 218.5 into 218 and 0.5.
    const float whole = std::floor(remaining - 0.2f);
    const float delay = std::isnan(whole) ? 2.0f : std::max(whole, 2.0f);
    // The render's reads rely on the delay fitting the line.
    if (delay > static_cast<float>(line_.size())) fatal("excited string delay longer than its line");
    delay_ = delay;
    const float fraction = std::clamp(remaining - delay, 0.05f, 1.95f);
    const float denominator = std::sin(w * (1.0f + fraction) / 2.0f);
    // This coefficient gives the allpass the wanted delay exactly at the fundamental; the simpler
    // ratio is its limit as w approaches zero.
    allpass_coefficient_ = std::fabs(denominator) <= 1e-9f ? (1.0f - fraction) / (1.0f + fraction)
                                                           : std::sin(w * (1.0f - fraction) / 2.0f) / denominator;

    // The product of the two filter magnitudes peaks at this q. Without the lowpass only the
    // blocker remains, and it keeps rising up to q = 1.
    const float peak_q =
        c > 1e-6f ? std::clamp((1.0f - c) * (1.0f - g) / (4.0f * std::sqrt(c * g)), fundamental_q, 1.0f) : 1.0f;
    // Gain per period for a 60 dB fall over decay_time_: 100 Hz for 2 s is 200 trips at about
    // 0.966 each.
    const float decay_gain = std::pow(10.0f, -3.0f / (f * decay_time_));
    // Dividing by the filters' own loss lets the fundamental decay at the requested rate; the 0.25
    // floor limits the boost to four times.
    const float k1 = decay_gain / std::max(std::fabs(loop_magnitude(fundamental_q, c, g)), 0.25f);
    // Holds the loop gain at peak_q just below 1, so that frequency cannot grow while the
    // fundamental is being compensated.
    const float k2 = 0.999999f / std::max(std::fabs(loop_magnitude(peak_q, c, g)), 0.25f);
    const float k3 = 0.999999f * std::sqrt(1.0f + period * 0.01f * w);
    feedback_ = min_ignoring_nan(min_ignoring_nan(k1, k2), k3);
}

// Strikes the string. Inputs are clamped, with defaults for non-finite ones, and retune must come
// first because the burst is exactly one delay long.
void ExcitedString::excite(float frequency, float amplitude, float brightness, float position) noexcept {
    const float highest = sample_rate_ / 8.0f;
    if (highest < lowest_frequency_) fatal("excited string with its highest frequency below its lowest");
    frequency = std::isfinite(frequency) ? frequency : 220.0f;
    amplitude = std::clamp(finite_or(amplitude, 1.0f), 0.0f, 1.0f);
    brightness = std::clamp(finite_or(brightness, 0.8f), 0.0f, 1.0f);
    position = std::clamp(finite_or(position, 0.2f), 0.0f, 1.0f);
    frequency_ = std::clamp(frequency, lowest_frequency_, highest);
    retune();

    const std::size_t d = std::max<std::size_t>(saturate_cast<std::uint64_t>(delay_), 2);
    const std::size_t length = line_.size();
    if (d > scratch_.size()) fatal("excited string delay longer than its excitation scratch");

    std::uint32_t x = noise_state_;
    float sum = 0.0f;
    for (std::size_t i = 0; i < d; i += 2) {
        // Each generator step yields two samples, one from each half of the word; an odd d leaves
        // the last upper half unused.
        x = xorshift32(x);
        scratch_[i] = noise_half(x);
        sum += scratch_[i];
        if (i + 1 < d) {
            scratch_[i + 1] = noise_half(x >> 16);
            sum += scratch_[i + 1];
        }
    }
    // Saving the state makes the next strike use different noise.
    noise_state_ = x;
    const float mean = sum / static_cast<float>(d);

    // Brightness moves the cutoff geometrically from 200 Hz to 0.45 of the sample rate; at 48000
    // Hz, 0.5 gives about 2078 Hz.
    const float cutoff = 200.0f * std::pow(0.45f * sample_rate_ / 200.0f, brightness);
    const float pole = std::exp(-2.0f * pi * cutoff / sample_rate_);
    // Subtracting a copy delayed by this share of the period imitates the pluck point: 240 Hz at
    // 48000 Hz with position 0.2 gives 40 samples, which cancels every fifth harmonic.
    const auto nearest = saturate_round<std::int64_t>(sample_rate_ / frequency_ * position);
    const auto comb = static_cast<std::size_t>(std::clamp<std::int64_t>(nearest, 1, static_cast<std::int64_t>(d) - 1));
    // The burst starts at the slot the next render reads and ends just before the write position.
    const std::size_t start = (2 * length + write_index_ - d) % length;

    float lowpass = 0.0f;
    float energy_sum = 0.0f;
    for (std::size_t i = 0; i < d; ++i) {
        lowpass = (scratch_[i] - mean) * (1.0f - pole) + lowpass * pole;
        scratch_[i] = lowpass;
        // Slots below i already hold filtered noise, so the loop must run forwards and comb must
        // be at least 1.
        const float back = i >= comb ? scratch_[i - comb] : 0.0f;
        const float v = (lowpass - back) * amplitude;
        // Adding instead of assigning keeps the ringing of an earlier note under the new strike.
        line_[(start + i) % length] += v;
        energy_sum += v * v;
    }
    // Raises the energy estimate at once instead of waiting for its 20 ms smoothing; a weaker
    // strike does not lower it.
    energy_ = max_ignoring_nan(energy_sum / static_cast<float>(d), energy_);
}

float ExcitedString::render_sample() noexcept {
    const std::size_t length = line_.size();
    const auto d = saturate_cast<std::uint64_t>(delay_);
    const float t = delay_ - static_cast<float>(d);
    // Adding twice the length keeps the unsigned subtraction from going below zero, and with d at
    // least 2 the largest index stays under three lengths, as wrap requires.
    const std::size_t base = write_index_ + 2 * length - d;
    const float x1 = line_[wrap(base + 1, length)];
    const float x0 = line_[wrap(base, length)];
    const float y1 = line_[wrap(base - 1, length)];
    const float y2 = line_[wrap(base - 2, length)];
    const float c3 = 1.5f * x0 - 0.5f * x1 - 1.5f * y1 + 0.5f * y2;
    const float c2 = x1 - 2.5f * x0 + 2.0f * y1 - 0.5f * y2;
    const float c1 = 0.5f * (y1 - x1);
    const float s = ((c3 * t + c2) * t + c1) * t + x0;

    lowpass_ = damping_ * lowpass_ + (1.0f - damping_) * s;
    const float dc = dc_pole_ * dc_previous_output_ + dc_gain_ * (lowpass_ - dc_previous_input_);
    dc_previous_input_ = lowpass_;
    dc_previous_output_ = dc;
    const float ap = allpass_coefficient_ * (dc - allpass_previous_output_) + allpass_previous_input_;
    allpass_previous_input_ = dc;
    allpass_previous_output_ = ap;

    const float out = ap * feedback_;
    // The write follows the read, so this output returns after d further samples.
    line_[write_index_] = out;
    if (++write_index_ == length) write_index_ = 0;
    energy_ += (out * out - energy_) * energy_coefficient_;
    return out;
}

// Silences the string and rewinds the noise to the seed, so the same strikes repeat exactly;
// tuning and feedback stay as they are.
void ExcitedString::reset() noexcept {
    std::fill(line_.begin(), line_.end(), 0.0f);
    std::fill(scratch_.begin(), scratch_.end(), 0.0f);
    write_index_ = 0;
    lowpass_ = 0.0f;
    dc_previous_input_ = 0.0f;
    dc_previous_output_ = 0.0f;
    allpass_previous_input_ = 0.0f;
    allpass_previous_output_ = 0.0f;
    energy_ = 0.0f;
    noise_state_ = seed_;
}

}  // namespace velmora::synth
