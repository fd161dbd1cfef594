/*
 * Checks the windowed-sinc FIR designs tap by tap, then by their frequency response. The expected
 * taps are computed in double with the standard library's Bessel function, independently of the
 * float code under test. The response test widens the float taps to double, transforms them and
 * compares the passband ripple and stopband level with Kaiser's estimates.
 */
#include "velmora/fx/filter/fir_design.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <span>
#include <vector>

#include "fx_probe.hpp"

namespace velmora::fx {
namespace {

constexpr double pi = std::numbers::pi;

// The Kaiser window over ±half by the library's Bessel function, in double.
double kaiser(double x, double half, double beta) {
    const double r = x / half;
    // Holding the root's argument at 0 gives points beyond half the edge value 1 / I0(beta)
    // instead of NaN.
    const double u = std::max(1.0 - r * r, 0.0);
    return std::cyl_bessel_i(0.0, beta * std::sqrt(u)) / std::cyl_bessel_i(0.0, beta);
}

float i0_7() { return static_cast<float>(std::cyl_bessel_i(0.0, 7.0)); }

TEST(KaiserSinc, TableCases) {
    // Zero taps is a valid request and gives an empty table.
    EXPECT_TRUE(KaiserSinc::table(0, 39.0f, i0_7()).empty());

    // 39 is the middle index of 79 taps, (79 − 1) / 2, which makes the table symmetric; the mirror
    // check is exact, with no tolerance.
    const std::vector<float> t = KaiserSinc::table(79, 39.0f, i0_7());
    ASSERT_EQ(t.size(), 79u);
    for (std::size_t i = 0; i < 79; ++i) EXPECT_EQ(t[i], t[78 - i]) << i;
    EXPECT_NEAR(t[39], 0.435f, 1e-7f);
    // Every tap against a double design with an independent I0.
    for (std::size_t i = 0; i < 79; ++i) {
        const double x = static_cast<double>(i) - 39.0;
        // The sinc is 0 / 0 at the centre, so its limit 0.435 is written in by hand.
        const double h = x == 0.0 ? 0.435 : std::sin(0.435 * pi * x) / (pi * x);
        EXPECT_NEAR(t[i], h * kaiser(x, 39.0, 7.0), 2e-7) << i;
    }

    // Taps farther than the centre from it carry the window I0(0) / I0(7), not a NaN root.
    const std::vector<float> narrow = KaiserSinc::table(79, 30.0f, i0_7());
    for (std::size_t i = 0; i < 79; ++i) {
        const double x = static_cast<double>(i) - 30.0;
        ASSERT_TRUE(std::isfinite(narrow[i])) << i;
        // With the centre at 30, x runs from -30 to 48. This keeps index 0 and indices 60 to 78,
        // where the window has reached its edge; at x = 48 the unclamped root would be of 1 − 1.6²
        // = -1.56.
        if (std::fabs(x) < 30.0) continue;
        const double h = std::sin(0.435 * pi * x) / (pi * x);
        EXPECT_NEAR(narrow[i], h / std::cyl_bessel_i(0.0, 7.0), 1e-9) << i;
    }
}

TEST(OversampleFir, Taps) {
    const std::vector<float> t = OversampleFir::design();
    ASSERT_EQ(t.size(), OversampleFir::size().first);
    EXPECT_EQ(t[39], 0.435f);
    for (std::size_t i = 0; i < 79; ++i) EXPECT_EQ(t[i], t[78 - i]) << i;
    // The outermost taps carry the window 1 / I0(7).
    const double edge = std::sin(0.435 * pi * 39.0) / (pi * 39.0) / std::cyl_bessel_i(0.0, 7.0);
    EXPECT_NEAR(t[0], edge, 1e-9);
    // The edge value is about 5.3e-6, small but real, so the filter truly has 79 working taps.
    EXPECT_NE(t[0], 0.0f);
}

// Holds just the taps at odd distances x = 2j − 23 from the centre. At even distances sin(πx / 2)
// is zero, so those are not stored, and the centre tap is kept apart.
TEST(HalfbandFilter, Taps) {
    const std::array<float, 24> t = HalfbandFilter::design();
    for (std::size_t j = 0; j < 24; ++j) EXPECT_EQ(t[j], t[23 - j]) << j;
    EXPECT_NEAR(t[11], 0.316066, 1e-6);
    EXPECT_NEAR(t[12], 0.316066, 1e-6);
    EXPECT_NEAR(t[10], -0.099535, 1e-6);
    EXPECT_NEAR(t[9], 0.05324, 1e-5);
    EXPECT_NEAR(t[0], -3.24e-5, 0.01e-5);
    // At x = -23 the sine term gives -1 / (23π), and the window there is 1 / I0(8).
    EXPECT_NEAR(t[0], -1.0 / (23.0 * pi) / std::cyl_bessel_i(0.0, 8.0), 1e-10);
    for (std::size_t j = 0; j < 12; ++j) {
        EXPECT_GT(std::fabs(t[j + 1]), std::fabs(t[j])) << j;  // the largest are at ±1
        EXPECT_LT(t[j] * t[j + 1], 0.0f) << j;                 // signs alternate outward
        // Stops after comparing t[10] with t[11]. The next pair, t[11] and t[12], are mirror
        // images with equal size and sign, so both checks would fail on them.
        if (j + 1 == 11) break;
    }
    for (std::size_t j = 0; j < 24; ++j) {
        const double x = 2.0 * static_cast<double>(j) - 23.0;
        EXPECT_NEAR(t[j], std::sin(x * pi / 2.0) / (x * pi) * kaiser(x, 23.0, 8.0), 2e-7) << j;
    }
}

struct BandFigures {
    double ripple_db = 0.0;       // peak to peak over the passband
    double attenuation_db = 0.0;  // below 0 dB at the loudest stopband point
};

// Kaiser's estimates: attenuation A = β / 0.1102 + 8.7 dB, and a transition of
// (A − 8) / (2.285 (taps − 1)) radians centred on the cut-off.
BandFigures measure(std::span<const double> taps, double cutoff_rad, double beta, const char* name) {
    const double a = beta / 0.1102 + 8.7;
    // For 79 taps and β = 7: a = 72.2 dB and the transition is 64.2 / (2.285 · 78) = 0.36 rad, so
    // the passband ends near 0.378π and the stopband starts near 0.492π.
    const double transition = (a - 8.0) / (2.285 * static_cast<double>(taps.size() - 1));
    const std::size_t fft = 16384;
    const auto bins = probe::spectrum(taps, fft);
    double pass_lo = 1e9, pass_hi = -1e9, stop_hi = -1e9;
    for (std::size_t k = 0; k < bins.size(); ++k) {
        const double w = 2.0 * pi * static_cast<double>(k) / static_cast<double>(fft);
        const double db = 20.0 * std::log10(std::abs(bins[k]));
        // Bins inside the transition count towards neither band.
        if (w <= cutoff_rad - transition / 2.0) {
            pass_lo = std::min(pass_lo, db);
            pass_hi = std::max(pass_hi, db);
        } else if (w >= cutoff_rad + transition / 2.0) {
            stop_hi = std::max(stop_hi, db);
        }
    }
    const BandFigures f{pass_hi - pass_lo, -stop_hi};
    std::printf("%s: passband to %.4f·π ripple %.5f dB (%.5f..%.5f), stopband from %.4f·π %.2f dB (estimate %.2f)\n",
                name, (cutoff_rad - transition / 2.0) / pi, f.ripple_db, pass_lo, pass_hi,
                (cutoff_rad + transition / 2.0) / pi, f.attenuation_db, a);
    // Kaiser's formula is an estimate, so the measured attenuation may fall up to 3 dB short of
    // it.
    EXPECT_GE(f.attenuation_db, a - 3.0) << name;
    EXPECT_LT(f.ripple_db, 0.01) << name;
    return f;
}

TEST(FirDesigns, ResponseMeetsTheKaiserEstimates) {
    const std::vector<float> fir = OversampleFir::design();
    const std::vector<double> fir64(fir.begin(), fir.end());
    measure(fir64, 0.435 * pi, 7.0, "79-tap FIR");

    const std::array<float, 24> odd = HalfbandFilter::design();
    // Rebuilds the full filter of 2 · 24 − 1 = 47 taps. The stored taps go to even indices, the
    // centre to index 23, and the other odd indices stay zero.
    std::vector<double> halfband(47, 0.0);
    halfband[23] = HalfbandFilter::centre_tap;
    for (std::size_t j = 0; j < 24; ++j) halfband[2 * j] = odd[j];
    measure(halfband, 0.5 * pi, 8.0, "47-tap half-band");
}

}  // namespace
}  // namespace velmora::fx
