/*
 * Generates saw, pulse, triangle and sine samples in doubles, and bounds the wavefolder's
 * settings. PreciseOscillator keeps its phase as a high and low pair, with the sample rate as
 * period when built by make, so the step per sample is simply the frequency in Hz. The period must
 * be set before the frequency or phase, as both are derived from it. The triangle is a leaky
 * integral of a square wave, so entering that shape or resetting the phase also seeds the
 * integrator.
 */
#include "velmora/synth/instruments/oscillator.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "velmora/dsp/double_double.hpp"
#include "velmora/synth/instruments/model_common.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth {

void OscillatorFrequency::set_shape(std::uint8_t new_shape) noexcept {
    // Must run before shape is overwritten, and only on entry, so that a running triangle is not
    // disturbed. Phase 0 gives -1, 0.25 gives 0 and 0.5 gives 1.
    if (new_shape == Triangle && shape != Triangle) triangle_state = 1.0f - 4.0f * std::abs(phase - 0.5f);
    shape = new_shape;
}

float poly_blep(float t, float dt) noexcept { return wave_steps::step_correction(t, dt); }

void PreciseOscillator::set_frequency(double hz, double sample_rate) noexcept {
    step = hz / sample_rate * phase.period;
    increment = step / phase.period;
    const double quarter = 0.25 * increment;
    // This floor on the leak takes over below about 26.7 Hz; at 440 Hz and 48000 Hz the quarter
    // increment, about 0.0023, is larger.
    const double first = 1.0 / (0.15 * sample_rate);
    triangle_decay = std::isnan(quarter) ? first : std::max(first, quarter);
}

double PreciseOscillator::render() noexcept {
    double phi = phase.fraction();
    if (phi < 0.0) phi = 0.0;
    double value = 0.0;
    switch (shape) {
        case Saw: value = 2.0 * phi - 1.0 - wave_steps::step_correction(phi, increment); break;
        case Pulse: value = wave_steps::square(phi, increment, pulse_width); break;
        case Triangle: {
            // Half a cycle lasts 0.5 / increment samples, so the factor 4 * increment makes the
            // triangle swing by 2, from -1 to 1, before the leak.
            const double d = 4.0 * increment * wave_steps::square(phi, increment, 0.5) - triangle_decay * triangle_state;
            // Compensated summation: the bits lost in adding y are carried into the next sample.
            const double y = d - triangle_compensation;
            const double t = triangle_state + y;
            triangle_compensation = (t - triangle_state) - y;
            triangle_state = t;
            const double held = std::clamp(triangle_state, -2.0, 2.0);
            if (held != triangle_state) {
                triangle_state = held;
                // The saved rounding error belongs to the sum before clamping and must not be
                // applied to the held value.
                triangle_compensation = 0.0;
            }
            value = triangle_state;
            break;
        }
        default: {
            // The argument stays within a quarter cycle of 0 or ±0.5.
            const double g = phi - 0.5;
            const double two_pi = 2.0 * std::numbers::pi;
            // Phase 0.3 has g = -0.2 and gives sin(0.4 pi); phase 0.9 has g = 0.4 and gives
            // sin(-0.2 pi).
            if (std::abs(g) <= 0.25) {
                value = std::sin(-two_pi * g);
            } else {
                value = std::sin(two_pi * (g < 0.0 ? phi : phi - 1.0));
            }
            break;
        }
    }
    // The value belongs to the phase before this step, so the first sample after a reset is at the
    // start phase.
    if (step != 0.0) phase.accumulate(step, 1.0);
    return value;
}

namespace {

// (x.hi + x.lo) / m with the quotient corrected once by its remainder.
double exact_quotient(double hi, double lo, double m) noexcept {
    const double q = hi / m;
    return q + (std::fma(-q, m, hi) + lo) / m;
}

// (hi + lo − k·m) / m, the product k·m taken with its rounding error.
double exact_offset_quotient(double hi, double lo, double k, double m) noexcept {
    const double p = k * m;
    const double e = std::fma(k, m, -p);
    // Near k·m the leading parts cancel, and the low parts then carry the accuracy.
    const dsp::DoubleDouble d = dsp::dd::add(dsp::DoubleDouble{hi, lo}, dsp::DoubleDouble{-p, -e});
    return exact_quotient(d.hi, d.lo, m);
}

float single_precision_limit(double rate) noexcept {
    const float limit = 0.45f * static_cast<float>(rate);
    // The negated test also catches a NaN.
    if (!(limit >= 0.0f)) fatal("internal error: entered unreachable code: oscillator rate");
    return limit;
}

}  // namespace

PreciseOscillator PreciseOscillator::make(double rate, std::uint8_t waveform, double start) noexcept {
    PreciseOscillator o;
    const double r = std::isfinite(rate) ? std::max(rate, 8000.0) : 8000.0;
    o.phase = PrecisePhase{0.0, 0.0, r};
    o.store_hz(std::min(static_cast<double>(single_precision_limit(r)), 440.0));
    o.pulse_width = 0.5;
    o.triangle_state = -1.0;
    o.triangle_compensation = 0.0;
    o.shape = Saw;
    // Shape is Saw until here, so choosing Triangle seeds from phase 0; reset_f64 then seeds again
    // for the real start.
    o.set_waveform(waveform);
    o.reset_f64(start);
    return o;
}

void PreciseOscillator::store_hz(double hz) noexcept {
    const double r = phase.period;
    step = hz;
    increment = hz / r;
    const double quarter = increment * 0.25;
    const double first = 1.0 / (r * 0.15);
    triangle_decay = std::isnan(quarter) ? first : std::max(first, quarter);
}

void PreciseOscillator::set_hz(float hz) noexcept {
    const float limit = single_precision_limit(phase.period);
    const float f = std::isfinite(hz) ? hz : 440.0f;
    // Negative frequencies become 0 and high ones stop at 0.45 of the rate, 21600 Hz at 48000.
    store_hz(static_cast<double>(std::min(limit, std::max(0.0f, f))));
}

void PreciseOscillator::set_hz_f64(double hz) noexcept {
    const double limit = static_cast<double>(single_precision_limit(phase.period));
    const double f = std::isfinite(hz) ? hz : 440.0;
    store_hz(std::min(limit, std::max(0.0, f)));
}

double PreciseOscillator::seeded_triangle() const noexcept {
    const double m = phase.period;
    // The lower half rises as 4(p - 0.25) and the upper half falls as -4(p - 0.75); both give 1 at
    // p = 0.5, so the seed has no jump there.
    const bool upper = exact_offset_quotient(phase.high, phase.low, 0.5, m) > 0.0;
    const double k = upper ? 0.75 : 0.25;
    const double sign = upper ? -4.0 : 4.0;
    return sign * exact_offset_quotient(phase.high, phase.low, k, m);
}

void PreciseOscillator::reset_f64(double start) noexcept {
    const double m = phase.period;
    const double f = std::fmod(std::isfinite(start) ? start : 0.0, 1.0);
    const double hi = f * m;
    dsp::DoubleDouble p{hi, std::fma(f, m, -hi)};
    // fmod keeps the sign: a start of -0.25 with period 48000 gives -12000, which becomes 36000,
    // or phase 0.75.
    if (f < 0.0) p = dsp::dd::add(p, m);
    phase.high = p.hi;
    phase.low = p.lo;
    triangle_state = seeded_triangle();
    triangle_compensation = 0.0;
}

void PreciseOscillator::set_waveform(std::uint8_t waveform) noexcept {
    if (waveform == Triangle && shape != Triangle) {
        triangle_state = seeded_triangle();
        triangle_compensation = 0.0;
    }
    // The number is stored as given; render plays anything but Saw, Pulse and Triangle as a sine.
    shape = waveform;
}

WavefolderSettings WavefolderSettings::sanitize(const WavefolderSettings& s) noexcept {
    const WavefolderSettings d;
    const auto field = sanitize_field;
    return {field(s.fold_drive, d.fold_drive, 0.0f, 32.0f),       field(s.input_bias, d.input_bias, -8.0f, 8.0f),
            field(s.fold_threshold, d.fold_threshold, 0.01f, 4.0f), field(s.dry_folded_mix, d.dry_folded_mix, 0.0f, 1.0f),
            field(s.output_gain, d.output_gain, -4.0f, 4.0f),     field(s.output_offset, d.output_offset, -4.0f, 4.0f)};
}

}  // namespace velmora::synth
