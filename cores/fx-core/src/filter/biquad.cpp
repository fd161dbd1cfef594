/*
 * Second-order filter coefficients are computed from frequency, gain and Q, and EqBand keeps one
 * such set for its current settings. The Biquad designs share a front end that limits frequency
 * and Q, then divide by a0. EqBand applies narrower limits of its own first, so that its update
 * can compare limited settings and skip a redesign.
 */
#include "velmora/fx/filter/biquad.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora::fx {

namespace {

// Terms shared by the designs: alpha sets the bandwidth, c is the cosine of the centre or corner
// angle.
struct Front {
    double alpha;
    double c;
};

bool finite(double a, double b, double c) { return std::isfinite(a) && std::isfinite(b) && std::isfinite(c); }

// Frequency stays above zero and just under Nyquist, and Q above zero, so the sine stays positive
// and the division is defined. 12 kHz at 48 kHz gives an angle of π/2, hence c = 0 and alpha =
// 1/(2q).
Front front(double frequency, double sample_rate, double q) {
    const double fs = std::max(sample_rate, 1.0);
    const double lo = std::max(1e-6 * fs, 1e-4);
    const double f = std::clamp(frequency, lo, 0.499 * fs);
    const double w0 = 2.0 * std::numbers::pi * f / fs;
    return {std::sin(w0) / (2.0 * std::clamp(q, 1e-4, 1e4)), std::cos(w0)};
}

// The square root of the linear gain, hence 40 and not 20: 12 dB gives about 1.995, and the
// designs reach its square, about 3.98. Gains are limited to ±120 dB.
double amplitude(double gain_db) {
    if (gain_db > 120.0) return 1000.0;
    return std::pow(10.0, std::max(gain_db, -120.0) / 40.0);
}

BiquadCoefficients normalised(double b0, double b1, double b2, double a0, double a1, double a2) {
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

}  // namespace

// Non-finite input returns default coefficients. The amplitude multiplies alpha in the numerator
// and divides it in the denominator, so at 0 dB both are equal and the signal passes unchanged.
BiquadCoefficients Biquad::peaking(double frequency, double gain_db, double sample_rate, double q) {
    if (!finite(frequency, sample_rate, q) || !std::isfinite(gain_db)) return {};
    const auto [alpha, c] = front(frequency, sample_rate, q);
    const double a = amplitude(gain_db);
    return normalised(1.0 + alpha * a, -2.0 * c, 1.0 - alpha * a, 1.0 + alpha / a, -2.0 * c, 1.0 - alpha / a);
}

// Gain is a² at DC and 1 at Nyquist; r widens or narrows the transition through alpha.
BiquadCoefficients Biquad::low_shelf(double frequency, double gain_db, double sample_rate, double q) {
    if (!finite(frequency, sample_rate, q) || !std::isfinite(gain_db)) return {};
    const auto [alpha, c] = front(frequency, sample_rate, q);
    const double a = amplitude(gain_db);
    const double r = 2.0 * std::sqrt(a) * alpha;
    return normalised(a * ((a + 1.0) - (a - 1.0) * c + r), 2.0 * a * ((a - 1.0) - (a + 1.0) * c),
                      a * ((a + 1.0) - (a - 1.0) * c - r), (a + 1.0) + (a - 1.0) * c + r,
                      -2.0 * ((a - 1.0) + (a + 1.0) * c), (a + 1.0) + (a - 1.0) * c - r);
}

// The low shelf with the sign of c and of the middle terms flipped, which moves the a² gain to
// Nyquist and leaves 1 at DC.
BiquadCoefficients Biquad::high_shelf(double frequency, double gain_db, double sample_rate, double q) {
    if (!finite(frequency, sample_rate, q) || !std::isfinite(gain_db)) return {};
    const auto [alpha, c] = front(frequency, sample_rate, q);
    const double a = amplitude(gain_db);
    const double r = 2.0 * std::sqrt(a) * alpha;
    return normalised(a * ((a + 1.0) + (a - 1.0) * c + r), -2.0 * a * ((a - 1.0) + (a + 1.0) * c),
                      a * ((a + 1.0) + (a - 1.0) * c - r), (a + 1.0) - (a - 1.0) * c + r,
                      2.0 * ((a - 1.0) - (a + 1.0) * c), (a + 1.0) - (a - 1.0) * c - r);
}

// The numerator sums to 2(1 − c), like the denominator, so DC gain is 1; at Nyquist the numerator
// cancels to 0.
BiquadCoefficients Biquad::lowpass(double frequency, double sample_rate, double q) {
    if (!finite(frequency, sample_rate, q)) return {};
    const auto [alpha, c] = front(frequency, sample_rate, q);
    return normalised((1.0 - c) / 2.0, 1.0 - c, (1.0 - c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

// Mirror of the lowpass: the numerator cancels at DC and the gain is 1 at Nyquist.
BiquadCoefficients Biquad::highpass(double frequency, double sample_rate, double q) {
    if (!finite(frequency, sample_rate, q)) return {};
    const auto [alpha, c] = front(frequency, sample_rate, q);
    return normalised((1.0 + c) / 2.0, -(1.0 + c), (1.0 + c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

bool FilterState::is_zero() const {
    return std::all_of(values.begin(), values.end(), [](double v) { return v == 0.0; });
}

BiquadCoefficients EqBand::design(double frequency, double gain_db, double q, EqShape shape, double sample_rate) {
    switch (shape) {
        case EqShape::LowShelf: return Biquad::low_shelf(frequency, gain_db, sample_rate, q);
        case EqShape::HighShelf: return Biquad::high_shelf(frequency, gain_db, sample_rate, q);
        case EqShape::LowPass: return Biquad::lowpass(frequency, sample_rate, q);
        case EqShape::HighPass: return Biquad::highpass(frequency, sample_rate, q);
        // Peak shares the final return, which also serves a value outside the enumerators.
        case EqShape::Peak: break;
    }
    return Biquad::peaking(frequency, gain_db, sample_rate, q);
}

namespace {

double or_else(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

struct Clamped {
    double frequency, gain_db, q;
};

// The rate must already be limited: at 8000 or more, 0.45·rate is at least 3600, so the frequency
// bounds stay in order. Pass shapes get gain 0, so a gain change alone never redesigns them.
Clamped clamp_settings(const EqSettings& s, double rate) {
    const bool has_gain = s.shape != EqShape::LowPass && s.shape != EqShape::HighPass;
    return {std::clamp(or_else(s.frequency, 1000.0), 20.0, 0.45 * rate),
            has_gain ? std::clamp(or_else(s.gain_db, 0.0), -24.0, 24.0) : 0.0,
            std::clamp(or_else(s.q, 0.707), 0.1, 24.0)};
}

}  // namespace

EqBand EqBand::create(float sample_rate, const EqSettings& settings) {
    EqBand band;
    band.sample_rate = std::isfinite(sample_rate) ? std::clamp(static_cast<double>(sample_rate), 8000.0, 384000.0)
                                                  : 48000.0;
    const Clamped c = clamp_settings(settings, band.sample_rate);
    band.frequency = c.frequency;
    band.gain_db = c.gain_db;
    band.q = c.q;
    band.shape = settings.shape;
    band.coefficients = design(c.frequency, c.gain_db, c.q, settings.shape, band.sample_rate);
    return band;
}

void EqBand::update(const EqSettings& settings) {
    const Clamped c = clamp_settings(settings, sample_rate);
    // Limited values are compared: at 48 kHz, 25 kHz and 30 kHz both become 21.6 kHz and keep the
    // coefficients.
    if (c.frequency == frequency && c.gain_db == gain_db && c.q == q && settings.shape == shape) return;
    frequency = c.frequency;
    gain_db = c.gain_db;
    q = c.q;
    shape = settings.shape;
    coefficients = design(c.frequency, c.gain_db, c.q, settings.shape, sample_rate);
}

}  // namespace velmora::fx
