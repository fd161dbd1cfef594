/*
 * Builds a 64-tap sinc kernel centred at 31 + fraction under a Kaiser window centred at 31.5,
 * scaled so the taps sum to one up to float rounding.
 */
#include <cmath>
#include <numbers>

#include "velmora/dsp/bessel.hpp"
#include "velmora/dsp/delay.hpp"
#include "velmora/dsp/invariant.hpp"

namespace velmora::dsp::fractional_delay {

namespace {

constexpr int tap_count = 64;
constexpr double half_length = 31.5;
constexpr double beta = 8.6;

}  // namespace

FractionalDelayKernel kaiser_sinc_kernel(float fraction) {
    // The negated form also stops on NaN.
    if (!(fraction > 0.0f && fraction < 1.0f)) {
        detail::stop_broken("fraction > 0.0 && fraction < 1.0");
    }
    const double denominator = bessel_i0_series(beta * 0.5);
    const double centre = static_cast<double>(fraction) + 31.0;
    double raw[tap_count];
    for (int n = 0; n < tap_count; ++n) {
        const double d = n - centre;
        double sinc = 1.0;
        // A tiny fraction can vanish when added to 31.0, making d zero at n = 31, where sin(t)/t
        // would be 0/0.
        if (d != 0.0) {
            const double t = d * std::numbers::pi;
            sinc = std::sin(t) / t;
        }
        const double u = (n - half_length) / half_length;
        const double y = std::sqrt(std::fmax(1.0 - u * u, 0.0)) * beta * 0.5;
        raw[n] = sinc * (bessel_i0_series(y) / denominator);
    }
    double total = 0.0;
    for (double r : raw) {
        total += r;
    }
    FractionalDelayKernel taps;
    for (int n = 0; n < tap_count; ++n) {
        taps[n] = static_cast<float>(raw[n] / total);
    }
    return taps;
}

}  // namespace velmora::dsp::fractional_delay
