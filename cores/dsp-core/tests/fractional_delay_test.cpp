/*
 * Checks the 64-tap Kaiser-windowed sinc that delays a signal by 31 samples plus a fraction. The
 * tests look at its symmetry, its limit as a whole-sample delay, its taps against a separate long
 * double calculation, and its frequency response against an ideal delay. The last one confirms
 * that fractions outside the open interval from 0 to 1 stop the program.
 */
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "velmora/dsp/delay.hpp"

namespace velmora::dsp {
namespace {

using fractional_delay::kaiser_sinc_kernel;

constexpr double float_step = 0x1.0p-23;  // spacing of floats just above 1

// Adds in double so that the sum's own rounding stays far below the float tolerance used on it.
double tap_sum(const FractionalDelayKernel& h) {
    double s = 0.0;
    for (float t : h) {
        s += t;
    }
    return s;
}

TEST(FractionalDelay, HalfSampleIsSymmetricAndPeaksInTheMiddle) {
    // A delay of 31.5 lies midway between taps 0 and 63, so taps n and 63 - n are equally far from
    // the centre and must match exactly. Taps 31 and 32 share the peak.
    const FractionalDelayKernel h = kaiser_sinc_kernel(0.5f);
    for (int n = 0; n < 64; ++n) {
        EXPECT_EQ(h[n], h[63 - n]) << n;
    }
    for (int n = 0; n < 64; ++n) {
        if (n != 31 && n != 32) {
            EXPECT_LT(std::fabs(h[n]), h[31]) << n;
        }
    }
}

TEST(FractionalDelay, SmallestFractionIsAWholeSampleDelay) {
    // 31 + 2^-149 rounds to exactly 31, where the sinc value 1 is used.
    const FractionalDelayKernel h = kaiser_sinc_kernel(std::numeric_limits<float>::denorm_min());
    // With the centre on tap 31, the other taps sit at whole distances, where the sinc is zero.
    // The tolerance covers the rounding of the sine there.
    EXPECT_NEAR(h[31], 1.0, 1e-6);
    for (int n = 0; n < 64; ++n) {
        if (n != 31) {
            EXPECT_NEAR(h[n], 0.0, 1e-6) << n;
        }
    }
}

TEST(FractionalDelay, TapsFollowTheWindowedSincAndSumToOne) {
    for (float f : {0.1f, 0.25f, 0.5f, 0.75f, 0.9f, 1e-3f, 0.999f}) {
        SCOPED_TRACE(f);
        const FractionalDelayKernel h = kaiser_sinc_kernel(f);
        EXPECT_NEAR(tap_sum(h), 1.0, 4 * float_step);
        // An independent evaluation with the library's Bessel function.
        long double raw[64];
        long double total = 0;
        for (int n = 0; n < 64; ++n) {
            // d is the distance from the delayed centre and u maps taps 0 to 63 onto -1 to 1 for
            // the window. For f = 0.25 and n = 31, d is -0.25 and u about -0.016. None of these
            // fractions makes d zero, so the sinc needs no special case.
            const long double d = n - (31.0L + f);
            const long double u = (n - 31.5L) / 31.5L;
            const long double sinc = std::sin(d * std::numbers::pi_v<long double>) / (d * std::numbers::pi_v<long double>);
            raw[n] = sinc * std::cyl_bessel_il(0.0L, 8.6L * std::sqrt(1 - u * u)) / std::cyl_bessel_il(0.0L, 8.6L);
            total += raw[n];
        }
        for (int n = 0; n < 64; ++n) {
            // Dividing by the total repeats the scaling that makes the taps sum to one.
            EXPECT_NEAR(h[n], static_cast<double>(raw[n] / total), 1e-7) << n;
        }
    }
}

// The response of the taps against the ideal delay e^{−jω(31+f)} from 0 to 0.4 of the rate.
struct ResponseError {
    double magnitude_db = 0;
    double group_delay = 0;
};

ResponseError worst_response_error(const FractionalDelayKernel& h, double delay) {
    ResponseError worst;
    for (int k = 0; k <= 400; ++k) {
        // k = 0 to 400 walks from zero frequency to 0.8π radians per sample, both ends included.
        const double w = 2 * std::numbers::pi * (0.4 * k / 400);
        std::complex<double> response = 0;
        std::complex<double> ramp = 0;  // Σ n·h[n]·e^{−jωn}: group delay = Re(ramp / response)
        for (int n = 0; n < 64; ++n) {
            const std::complex<double> e = std::polar(1.0, -w * n);
            response += static_cast<double>(h[n]) * e;
            ramp += static_cast<double>(n) * static_cast<double>(h[n]) * e;
        }
        worst.magnitude_db = std::fmax(worst.magnitude_db, std::fabs(20 * std::log10(std::abs(response))));
        // Differentiating the response by ω gives -j times ramp, which turns the phase slope into
        // this ratio. A single unit tap at n = 31 would give ramp = 31 · response and so a delay
        // of exactly 31.
        worst.group_delay = std::fmax(worst.group_delay, std::fabs((ramp / response).real() - delay));
    }
    return worst;
}

TEST(FractionalDelay, MatchesTheIdealDelayUpToFourTenthsOfTheRate) {
    for (float f : {0.1f, 0.25f, 0.5f, 0.75f, 0.9f}) {
        SCOPED_TRACE(f);
        const ResponseError e = worst_response_error(kaiser_sinc_kernel(f), 31.0 + f);
        EXPECT_LE(e.magnitude_db, 0.05);
        EXPECT_LE(e.group_delay, 0.01);
    }
}

TEST(FractionalDelayDeath, FractionOutsideTheOpenUnitIntervalStops) {
    // Both zeros and 1 are refused because the bounds are strict, and NaN because it fails every
    // comparison. The pattern matches the text of the failed condition, with its dots escaped.
    for (float f : {0.0f, -0.0f, 1.0f, -0.25f, 1.5f, std::numeric_limits<float>::quiet_NaN(),
                    std::numeric_limits<float>::infinity()}) {
        EXPECT_DEATH(kaiser_sinc_kernel(f), "fraction > 0\\.0 && fraction < 1\\.0") << f;
    }
}

}  // namespace
}  // namespace velmora::dsp
