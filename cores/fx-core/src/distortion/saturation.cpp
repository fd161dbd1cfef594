/*
 * Drives a stereo signal through an oversampled nonlinear curve, filters and scales the result,
 * then mixes it with a delayed copy of the input. Creation sets the rate before deriving gains and
 * filter coefficients from a span of values; each frame uses those cached numbers and reads bias,
 * blend and mix from the stored values. Both channels share one position in their dry delay lines,
 * which moves once per frame.
 */
#include "velmora/fx/distortion/saturation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "velmora/dsp/invariant.hpp"
#include "velmora/fx/delay/tempo_delay.hpp"

namespace velmora::fx {

namespace {

enum Value : std::size_t { drive_db, bias, blend, low_cut_hz, high_cut_hz, compensation, output_db, dry_wet };

// Negated equality makes NaN differ from everything, itself included; the NaN fill in create
// relies on this to force every derived value to be computed.
bool differs(double a, double b) { return !(a == b); }

void check_shape(std::span<const double> v) {
    if (v.size() != Saturation::value_count) dsp::detail::stop_broken("saturation descriptor shape");
}

}  // namespace

Saturation Saturation::create(float sample_rate, std::span<const double> v) {
    check_shape(v);
    Saturation s;
    for (SaturationChannel& c : s.channels) c.oversampler = Oversampler::create();
    s.sample_rate = sample_rate;
    s.values.fill(std::numeric_limits<double>::quiet_NaN());
    s.update_parameters(v);
    return s;
}

void Saturation::update_parameters(std::span<const double> v) {
    check_shape(v);
    const double fs = sample_rate;
    auto changed = [&](std::size_t i) { return differs(v[i], values[i]); };
    if (changed(drive_db)) drive_gain = static_cast<float>(std::pow(10.0, v[drive_db] / 20.0));
    // The curve's output for zero input. process subtracts it, so bias adds no constant level at
    // rest.
    if (changed(bias) || changed(blend)) bias_offset = curve(static_cast<float>(v[bias]), static_cast<float>(v[blend]));
    if (changed(low_cut_hz))
        low_cut = v[low_cut_hz] == 0.0 ? 0.0f
                                       : static_cast<float>(-std::expm1(-2.0 * std::numbers::pi * v[low_cut_hz] / fs));
    if (changed(high_cut_hz)) {
        // d equals 1 − cos(2πf/fs), and the root gives the one-pole step that is 3 dB down at the
        // cutoff. At a quarter of the rate, s² = 0.5, d = 1 and the coefficient is √3 − 1 ≈ 0.732.
        const double s = std::sin(std::numbers::pi * v[high_cut_hz] / fs);
        const double d = 2.0 * s * s;
        high_cut = static_cast<float>(std::sqrt((2.0 + d) * d) - d);
    }
    // Only positive drive is compensated: 12 dB of drive at compensation 0.5 and 0 dB output gives
    // −6 dB, a gain near 0.501.
    if (changed(drive_db) || changed(compensation) || changed(output_db))
        output_gain = static_cast<float>(std::pow(10.0, (v[output_db] - std::max(v[drive_db], 0.0) * v[compensation]) / 20.0));
    std::copy(v.begin(), v.end(), values.begin());
}

float Saturation::finish_channel(SaturationChannel& c, float dry, float wet, float m) {
    if (low_cut != 0.0f) {
        c.low_cut_state = flush_subnormal(c.low_cut_state + low_cut * (wet - c.low_cut_state));
        wet -= c.low_cut_state;
    } else {
        // Cleared while the cut is off, so switching it on starts from zero and is_idle is not
        // held up.
        c.low_cut_state = 0.0f;
    }
    c.high_cut_state = flush_subnormal(c.high_cut_state + high_cut * (wet - c.high_cut_state));
    const float shaped = c.high_cut_state * output_gain;
    // Tested after the filters have run, so their states follow the signal even when fully dry.
    if (m == 0.0f) return dry;
    if (m == 1.0f) return shaped;
    return dry + m * (shaped - dry);
}

std::pair<float, float> Saturation::process(float l, float r) {
    if (dry_index >= Oversampler::delay) [[unlikely]]
        dsp::detail::stop_broken("saturation dry delay index outside 0..41");
    const auto b = static_cast<float>(values[bias]);
    const auto w = static_cast<float>(values[blend]);
    const auto m = static_cast<float>(values[dry_wet]);
    const std::array<float, 2> in{l, r};
    std::array<float, 2> dry{};
    for (std::size_t c = 0; c < 2; ++c) {
        // Reading the slot before overwriting it delays the dry signal by Oversampler::delay
        // frames.
        dry[c] = channels[c].dry[dry_index];
        channels[c].dry[dry_index] = in[c];
    }
    // Both channels' oversamplers side by side; each gets the bits it gets on its own.
    std::array<float, 2> wet = in;
    const float g = drive_gain, offset = bias_offset;
    Oversampler::step_channels<2>({&channels[0].oversampler, &channels[1].oversampler}, wet,
                                  [&](float t) { return curve(b + g * t, w) - offset; });
    const float yl = finish_channel(channels[0], dry[0], wet[0], m);
    const float yr = finish_channel(channels[1], dry[1], wet[1], m);
    dry_index = dry_index + 1 == Oversampler::delay ? 0 : dry_index + 1;
    return {yl, yr};
}

void Saturation::reset() {
    for (SaturationChannel& c : channels) {
        c.oversampler.reset();
        c.dry.fill(0.0f);
        c.low_cut_state = c.high_cut_state = 0.0f;
    }
    dry_index = 0;
}

bool Saturation::is_idle() const {
    for (const SaturationChannel& c : channels) {
        if (!c.oversampler.is_idle() || c.low_cut_state != 0.0f || c.high_cut_state != 0.0f) return false;
        for (const float v : c.dry)
            if (v != 0.0f) return false;
    }
    return true;
}

}  // namespace velmora::fx
