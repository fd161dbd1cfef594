/*
 * Splits each channel at a one-pole crossover and modulates the low and high bands with separately
 * phased LFO values. A frame advances the LFO, smooths its four values, runs an onset detector
 * shared by both channels, then applies the band gains. Detected onsets shrink the modulation
 * depth for a while, as far as protection allows. Parameter updates recompute just the
 * coefficients whose inputs changed, by comparing with the stored values.
 */
#include "velmora/fx/modulation/harmonic_tremolo.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "velmora/dsp/invariant.hpp"
#include "velmora/fx/delay/tempo_delay.hpp"

namespace velmora::fx {

namespace {

enum Value : std::size_t {
    rate, low_depth, high_depth, mix, beats, shape, symmetry, optical_ms, band_phase, stereo_phase, crossover_hz,
    low_trim, high_trim, wet_trim, protection, floor_db, recovery_ms
};

// e^x − 1 formed in f64 and rounded to f32, as the detector's factors are.
double expm1_f32(double x) { return static_cast<float>(std::expm1(x)); }
double decay_factor(double x) { return static_cast<float>(1.0f + static_cast<float>(std::expm1(x))); }

// Keeps decaying states from lingering at ever smaller magnitudes: below 1e-25 they become exact
// zero.
double tiny_to_zero(double v) { return std::fabs(v) < 1e-25 ? 0.0 : v; }

}  // namespace

HarmonicTremolo HarmonicTremolo::create(float sample_rate, std::span<const double> v) {
    HarmonicTremolo t;
    t.sample_rate = sample_rate;
    // NaN equals nothing, so the first update sees every value as changed and fills in all the
    // coefficients.
    t.values.fill(std::numeric_limits<double>::quiet_NaN());
    t.detector_coefficients();
    t.update_parameters(v);
    return t;
}

void HarmonicTremolo::detector_coefficients() {
    const double fs = sample_rate;
    peak_decay = decay_factor(-1.0 / (0.007 * fs));
    // expm1 of a negative argument is negative, so the sign flip yields a positive smoothing
    // coefficient.
    slow_coefficient = -expm1_f32(-1.0 / (0.029 * fs));
}

void HarmonicTremolo::update_parameters(std::span<const double> v) {
    if (v.size() != value_count) dsp::detail::stop_broken("harmonic tremolo descriptor shape");
    if (std::equal(v.begin(), v.end(), values.begin())) return;
    const double fs = sample_rate;
    auto changed = [&](std::size_t i) { return !(v[i] == values[i]); };
    if (changed(optical_ms)) {
        const double t = v[optical_ms];
        if (t != 0.0) {
            optical_attack = static_cast<float>(1.0 - std::exp(-1.0 / (t * 0.001 * fs)));
            optical_release = static_cast<float>(1.0 - std::exp(-1.0 / (2.35 * t * 0.001 * fs)));
        } else {
            // A coefficient of 1 on both sides is what process recognises as no optical smoothing.
            optical_attack = optical_release = 1.0;
        }
    }
    if (changed(crossover_hz)) {
        const double g = std::tan(std::numbers::pi * v[crossover_hz] / fs);
        crossover = g / (1.0 + g);
    }
    // The trims add in decibels before conversion: −3 dB on a band and +3 dB wet give a gain of 1.
    // A changed wet trim therefore touches both bands.
    if (changed(low_trim) || changed(high_trim) || changed(wet_trim)) {
        low_gain = std::pow(10.0, (v[low_trim] + v[wet_trim]) / 20.0);
        high_gain = std::pow(10.0, (v[high_trim] + v[wet_trim]) / 20.0);
    }
    if (changed(floor_db)) pick_floor = std::pow(10.0, v[floor_db] / 20.0);
    if (changed(recovery_ms)) recovery_decay = decay_factor(-1.0 / (v[recovery_ms] * 0.001 * fs));
    std::copy(v.begin(), v.end(), values.begin());
}

// Symmetry s is the share of the cycle that the first half of the cosine takes. With s = 0.25, p =
// 0.25 maps to q = 0.5 and p = 0.625 to 0.75. The shape h then blends toward a flatter-topped
// curve with the same peaks: c = 1 stays 1, while c = 0.5 becomes 3.5 / 4 = 0.875.
std::array<double, 4> HarmonicTremolo::lfo_values(double x, double s, double h, const std::array<double, 4>& offsets) {
    std::array<double, 4> out{};
    for (std::size_t i = 0; i < 4; ++i) {
        // The fractional part, non-negative for negative offsets too; exact for these magnitudes.
        const double a = offsets[i] + x;
        const double p = a - std::floor(a);
        const double q = p < s ? 0.5 * p / s : 0.5 + 0.5 * (p - s) / (1.0 - s);
        const double c = std::cos(2.0 * std::numbers::pi * q);
        out[i] = c + h * (7.0 * c / (6.0 * std::fabs(c) + 1.0) - c);
    }
    return out;
}

// A positive beat count takes over from the free rate: a tempo term of 120 over 2 beats gives 120
// / 120 = 1 Hz.
double HarmonicTremolo::rate_hz(double tempo) const {
    const double b = values[beats];
    return b > 0.0 ? tremolo_tempo(tempo) / (60.0 * b) : values[rate];
}

std::pair<float, float> HarmonicTremolo::process(float l, float r, double tempo) {
    const double increment = rate_hz(tempo) / sample_rate;
    const double x = lfo_phase;
    const double next = x + increment;
    lfo_phase = next - std::floor(next);

    const double band = values[band_phase] / 360.0, stereo = values[stereo_phase] / 360.0;
    // The order is left low, left high, right low, right high, which the channel calls below rely
    // on.
    const auto v = lfo_values(x, values[symmetry], values[shape], {0.0, band, stereo, band + stereo});
    const bool direct = optical_attack == 1.0 && optical_release == 1.0;
    for (std::size_t i = 0; i < 4; ++i) {
        // The first frame after a reset takes the LFO values directly, so nothing glides up from
        // the zeroed states.
        if (direct || !started)
            optical[i] = v[i];
        else
            optical[i] += (v[i] - optical[i]) * (optical[i] > v[i] ? optical_release : optical_attack);
    }
    started = true;

    const double n = std::fmax(std::fabs(static_cast<double>(l)), std::fabs(static_cast<double>(r)));
    peak = tiny_to_zero(std::fmax(peak * peak_decay, n));
    slow = tiny_to_zero(slow + (peak - slow) * slow_coefficient);
    // On a steady level slow catches up with peak, the difference goes negative and the onset is
    // 0. With peak 1, slow 0.5 and floor 0.01 it is 2 · 0.35 / 1.01, about 0.69.
    const double onset = std::fmin(1.0, 2.0 * std::fmax(peak - 1.28 * slow - pick_floor, 0.0) / (peak + pick_floor));
    hold = tiny_to_zero(std::fmax(hold * recovery_decay, onset));
    // The factor 0.5 matches 1 − m, which spans 0 to 2 for an LFO value in −1..1. Full protection
    // and a hold of 1 remove the modulation entirely.
    const double depth_scale = 0.5 * (1.0 - values[protection] * hold);

    const double g = crossover;
    auto channel = [&](float in, double& state, double m, double h) {
        const double xin = in;
        const double u = (xin - state) * g;
        const double low = state + u;
        // Stored before the mix test, so the crossover keeps following the input even while mix is
        // 0.
        state = tiny_to_zero(low + u);
        if (values[mix] == 0.0) return in;
        const double gl = (1.0 - depth_scale * values[low_depth] * (1.0 - m)) * low_gain;
        const double gh = (1.0 - depth_scale * values[high_depth] * (1.0 - h)) * high_gain;
        // This is low · gl + (xin − low) · gh − xin, the change the band gains make. A zero change
        // returns the input bit for bit.
        const double delta = low * (gl - gh) + xin * (gh - 1.0);
        return delta != 0.0 ? static_cast<float>(xin + values[mix] * delta) : in;
    };
    const float out_l = channel(l, cross_left, optical[0], optical[1]);
    const float out_r = channel(r, cross_right, optical[2], optical[3]);
    return {out_l, out_r};
}

// Clears the running state but keeps the parameter values and the gains derived from them.
void HarmonicTremolo::reset() {
    lfo_phase = 0.0;
    started = false;
    optical.fill(0.0);
    detector_coefficients();
    peak = slow = hold = 0.0;
    cross_left = cross_right = 0.0;
}

}  // namespace velmora::fx
