/*
 * Runs a dynamic equaliser on impulses, tones and noise and compares its bell filter with an
 * analytic response. The bell's gain is the static gain plus a movement driven by the level in the
 * detector band and bounded by the range. Since that gain is not an output, the tests work it out
 * from the bell's damping, or read the envelope and slope directly. As parameters they pass a flat
 * vector whose slots the enum names.
 */
#include "velmora/fx/dynamics/dynamic_eq.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "fx_probe.hpp"

namespace velmora::fx {
namespace {

constexpr float fs = 48000.0f;

// The order is the layout that create and update_parameters expect; a length other than these
// thirteen makes create abort.
enum Value : std::size_t {
    frequency, q, static_gain, range, threshold, ratio, knee, attack, release, blend, rms, link, listen
};

DynamicEq::Values defaults() { return {2800, 2, 0, -6, -24, 2.5, 6, 8, 110, 1, 12, 1, 0}; }

// The bell's prewarped analogue prototype, (s² + s·A/Q + 1)/(s² + s/(A·Q) + 1), A = 10^(gain/40).
double analytic_bell_db(double hz, double f0, double q, double gain_db) {
    const double a = std::pow(10.0, gain_db / 40.0);
    // Dividing the two tangents undoes the frequency warping of the bilinear transform and puts s
    // at j when hz equals f0. There the quotient is A², which is exactly gain_db.
    const std::complex<double> s(0.0, std::tan(std::numbers::pi * hz / fs) / std::tan(std::numbers::pi * f0 / fs));
    return probe::db(std::abs((s * s + s * (a / q) + 1.0) / (s * s + s / (a * q) + 1.0)));
}

// Range 0 (or ratio 1) leaves the static bell, whatever the level.
TEST(DynamicEq, WithoutDynamicsTheResponseIsTheStaticBell) {
    struct Case {
        double f0, q, gain, range, ratio;
    };
    // The first two cases switch the dynamics off by a range of 0, the last by a ratio of 1
    // although its range is -6.
    for (const Case c : {Case{1000, 2, 6, 0, 2.5}, Case{150, 0.7, -9, 0, 4}, Case{9000, 8, 12, -6, 1}}) {
        DynamicEq::Values v = defaults();
        v[frequency] = c.f0;
        v[q] = c.q;
        v[static_gain] = c.gain;
        v[range] = c.range;
        v[ratio] = c.ratio;
        v[threshold] = -80.0;  // the impulse is far above it
        DynamicEq eq = DynamicEq::create(fs, v);
        constexpr std::size_t length = 1 << 16;
        std::vector<double> ir(length);
        // Only the left channel gets the impulse, and its output is collected as the impulse
        // response.
        for (std::size_t n = 0; n < length; ++n) ir[n] = eq.process(n == 0 ? 1.0f : 0.0f, 0.0f).first;
        const probe::Response r{probe::spectrum(ir, length), fs, length};
        double worst = 0.0;
        for (int i = 0; i <= 200; ++i) {
            // The 201 points are spaced evenly in pitch from 20 Hz to 23520 Hz, so low bands weigh
            // as much as high ones.
            const double hz = 20.0 * std::pow(0.49 * fs / 20.0, i / 200.0);
            const std::size_t bin = r.bin_of(hz);
            // The reference is taken at the bin's own frequency. Bins are 0.73 Hz apart, and using
            // hz would add that rounding to the error.
            worst = std::max(worst, std::fabs(r.magnitude_db(bin) - analytic_bell_db(r.frequency(bin), c.f0, c.q, c.gain)));
        }
        EXPECT_LT(worst, 0.01) << c.f0 << " Hz, gain " << c.gain;
    }
}

TEST(DynamicEq, QuietBandWithoutStaticGainIsTheInput) {
    DynamicEq eq = DynamicEq::create(fs, defaults());
    const auto x = probe::sine(2800.0, fs, 4800, 0.01);  // −40 dBFS, under −24 − 3
    for (const double s : x) {
        const auto in = static_cast<float>(s);
        // Equality is exact, so a bell at 0 dB must not alter a single bit.
        ASSERT_EQ(eq.process(in, in).first, in);
    }
}

// A loud band moves the bell by at most the range, in the range's direction.
TEST(DynamicEq, DynamicGainStaysWithinTheRange) {
    for (const double span : {-6.0, 6.0}) {
        DynamicEq::Values v = defaults();
        v[range] = span;
        v[static_gain] = 3.0;
        // The tone lies some 20 dB over the threshold, so at this ratio the wanted movement is far
        // larger than 6 dB and the range has to stop it.
        v[ratio] = 20.0;
        DynamicEq eq = DynamicEq::create(fs, v);
        const auto x = probe::sine(2800.0, fs, 48000, 0.9);
        double lowest = 99.0, highest = -99.0;
        for (const double s : x) {
            eq.process(static_cast<float>(s), static_cast<float>(s));
            // The bell's damping k = 1/(Q·A) tells its gain.
            const double a = 1.0 / (2.0 * eq.left.bell.k);
            // With Q = 2 the damping is 1/(2A); the static 3 dB alone gives A = 10^(3/40), about
            // 1.189, and k about 0.42.
            const double gain = 40.0 * std::log10(a);
            lowest = std::min(lowest, gain);
            highest = std::max(highest, gain);
        }
        if (span < 0.0) {
            EXPECT_GE(lowest, 3.0 - 6.0 - 1e-9);
            EXPECT_LT(lowest, 3.0 - 5.9) << "the full range is used";
            EXPECT_LE(highest, 3.0 + 1e-9);
        } else {
            EXPECT_LE(highest, 3.0 + 6.0 + 1e-9);
            EXPECT_GT(highest, 3.0 + 5.9);
            EXPECT_GE(lowest, 3.0 - 1e-9);
        }
        // The envelope is a positive amount of decibels for a cut as well as a boost, so one bound
        // serves both spans.
        EXPECT_LE(eq.left.envelope, 6.0f);
    }
}

TEST(DynamicEq, StereoLinkAndListen) {
    for (const double k : {0.0, 1.0}) {
        DynamicEq::Values v = defaults();
        v[link] = k;
        DynamicEq eq = DynamicEq::create(fs, v);
        for (const double s : probe::sine(2800.0, fs, 9600, 0.9)) eq.process(static_cast<float>(s), 0.0f);
        EXPECT_GT(eq.left.envelope, 3.0f);
        // The right input is silent, so its bell can leave 0 dB only by way of the link.
        const double right_gain = 40.0 * std::log10(1.0 / (2.0 * eq.right.bell.k));
        if (k == 0.0) {
            EXPECT_NEAR(right_gain, 0.0, 1e-9);
        } else {
            EXPECT_LT(right_gain, -3.0) << "the right bell follows the left envelope";
        }
    }
    DynamicEq::Values v = defaults();
    v[listen] = 1.0;
    DynamicEq eq = DynamicEq::create(fs, v);
    // The listen output should be the detector's band alone, so a separate band filter with the
    // default centre and Q predicts it.
    TptSvf64 band = TptSvf64::create(fs);
    band.set_cutoff_q(2800.0, 2.0);
    for (const double s : probe::noise(4800, 7, 0.5)) {
        const auto in = static_cast<float>(s);
        const auto expected = static_cast<float>(band.k * band.process(static_cast<double>(in)).band);
        ASSERT_NEAR(eq.process(in, in).first, expected, 1e-6f);
    }
}

TEST(DynamicEq, UpdateResetIdleAndAllocations) {
    DynamicEq eq = DynamicEq::create(fs, defaults());
    DynamicEq::Values next = defaults();
    next[frequency] = 500.0;
    next[ratio] = 4.0;
    const auto hiss = probe::noise(4800, 3, 0.7);
    const auto count = probe::allocations_during([&] {
        for (const double s : hiss) eq.process(static_cast<float>(s), static_cast<float>(-s));
        eq.update_parameters(next);
        for (const double s : hiss) eq.process(static_cast<float>(s), static_cast<float>(-s));
        eq.reset();
    });
    EXPECT_EQ(count, 0u);
    // The slope is 1 − 1/ratio, here 1 − 1/4.
    EXPECT_EQ(eq.slope, 0.75f);
    EXPECT_EQ(eq.left.detector.cutoff, 500.0);
    EXPECT_TRUE(eq.is_idle());
    // Reset left the equaliser idle; one noisy channel is enough to end that.
    for (const double s : hiss) eq.process(static_cast<float>(s), 0.0f);
    EXPECT_FALSE(eq.is_idle());
    const auto frames = probe::runs_until_idle([&] { eq.process(0.0f, 0.0f); }, [&] { return eq.is_idle(); }, 96000);
    EXPECT_TRUE(frames.has_value()) << "silence reaches exact zeros";
    // Fourteen values are one more than the layout holds.
    EXPECT_DEATH(DynamicEq::create(fs, std::vector<double>(14, 0.0)), "dynamic EQ descriptor shape");
}

}  // namespace
}  // namespace velmora::fx
