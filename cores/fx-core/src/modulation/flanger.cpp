/*
 * Mixes each input with a copy of itself read at a delay that one shared sine LFO sweeps. The
 * layout sizes the history, creation derives the coefficients, and each frame turns the settings
 * into a centre and a swing before both channels read, filter and feed back into their own line.
 * The right channel's phase offset lives in a stored sine and cosine, which have to follow
 * RightPhase.
 */
#include "velmora/fx/modulation/flanger.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "velmora/dsp/invariant.hpp"
#include "velmora/fx/delay/tempo_delay.hpp"
#include "velmora/fx/modulation/cycle_sine.hpp"
#include "history/line_reads.hpp"

namespace velmora::fx {

namespace {

// The one-pole coefficient whose −3 dB point is the cut-off. Cut-offs above Nyquist would fold
// back toward 0 (no feedback at all), so they stop there.
float lowpass_for(double hz, double fs) {
    const double s = std::sin(std::numbers::pi * std::min(hz, 0.5 * fs) / fs);
    const double k = 2.0 * s * s;
    return static_cast<float>(std::sqrt((2.0 + k) * k) - k);
}

}  // namespace

// At 48 kHz this is 960 + 3 = 963 samples; the 3 leave room around the longest delay for
// interpolated reads.
FlangerLayout FlangerLayout::at(double fs) { return {static_cast<std::uint64_t>(std::ceil(0.020 * fs)) + 3, fs}; }

// The swing stops at centre − 2, so a sine at −1 still leaves 2 samples of delay. At 48 kHz a 1 ms
// base with 2 ms depth gives centre 48 and swing min(96, 46) = 46. NaN needs its own test because
// std::min would return it.
std::pair<double, double> flanger_delays(double base_ms, double depth_ms, double fs) {
    const double centre = base_ms * fs * 0.001;
    const double swing = depth_ms * fs * 0.001;
    return {centre, std::isnan(swing) ? centre - 2.0 : std::min(swing, centre - 2.0)};
}

Flanger Flanger::create(const FlangerLayout& layout, std::span<const double> values) {
    if (values.size() != Count) dsp::detail::stop_broken("flanger descriptor shape");
    Flanger f;
    for (DelayLine& line : f.lines) line = DelayLine::zeroed(layout.history_length);
    f.sample_rate = layout.sample_rate;
    std::copy(values.begin(), values.end(), f.values.begin());
    const double delta = f.values[RightPhase] * std::numbers::pi / 180.0;
    f.right_sin = std::sin(delta);
    f.right_cos = std::cos(delta);
    f.lowpass_coefficient = lowpass_for(f.values[LowpassHz], f.sample_rate);
    return f;
}

void Flanger::set_parameters(std::span<const double> v) {
    if (v.size() != Count) dsp::detail::stop_broken("flanger descriptor shape");
    // These comparisons need the old values, so the copy into them comes last.
    if (v[LowpassHz] != values[LowpassHz]) lowpass_coefficient = lowpass_for(v[LowpassHz], sample_rate);
    if (v[RightPhase] != values[RightPhase]) {
        const double delta = v[RightPhase] * std::numbers::pi / 180.0;
        right_sin = std::sin(delta);
        right_cos = std::cos(delta);
    }
    std::copy(v.begin(), v.end(), values.begin());
}

float Flanger::process_channel(std::size_t c, float x, double modulation, double centre, double swing) {
    const LineReader line(lines[c]);
    const double d = modulation * swing + centre;
    const float wet = line.cubic(d);
    // The output takes the cubic read, while the feedback path takes the linear one through the
    // low-pass.
    const float linear = line.linear(d);
    lowpass[c] = flush_subnormal(lowpass[c] + (linear - lowpass[c]) * lowpass_coefficient);
    // The push follows both reads, so the delay counts from the previous frame's sample.
    push(lines[c], flush_subnormal(lowpass[c] * static_cast<float>(values[Feedback]) + x));
    // Invert at 0 gives a factor of 1, and at 1 a factor of −1.
    return wet * (1.0f - 2.0f * static_cast<float>(values[Invert]));
}

std::pair<float, float> Flanger::process(float left, float right) {
    const auto [centre, swing] = flanger_delays(values[BaseMs], values[DepthMs], sample_rate);
    const double s = cycle_sine(phase), c = cycle_sine(phase + 0.25);
    phase += values[Rate] / sample_rate;
    // One subtraction is enough while the LFO advances by less than a cycle per sample.
    if (phase >= 1.0) phase -= 1.0;
    const float wet_l = process_channel(0, left, s, centre, swing);
    // sin(a + δ) = sin a · cos δ + cos a · sin δ, which spares a separate LFO evaluation for the
    // right channel.
    const float wet_r = process_channel(1, right, s * right_cos + c * right_sin, centre, swing);
    const auto m = static_cast<float>(values[DryWet]);
    // Tested only after both channels have run, so the lines and low-pass states stay current
    // while the output is the untouched input.
    if (m == 0.0f) return {left, right};
    return {left * (1.0f - m) + wet_l * m, right * (1.0f - m) + wet_r * m};
}

void Flanger::reset() {
    DelayLine::clear_groups({lines});
    lowpass = {};
    phase = 0.0;
}

}  // namespace velmora::fx
