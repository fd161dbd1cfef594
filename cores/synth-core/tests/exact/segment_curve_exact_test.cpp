/*
 * Compares the segment curve with a high-precision reference in three ways: samples taken by
 * index, samples stepped with next(), and the accumulated form used for stronger curvature. Random
 * endpoints, lengths and curvatures feed SegmentCurve::plan, and Exact supplies the reference
 * values. Samples by index have to be correctly rounded and stepping has to reproduce them, while
 * the accumulated form is held only to an error bound. The generators have fixed seeds, so a run
 * can be repeated.
 */
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <mpfr.h>

#include "velmora/synth/envelope/segment_curve.hpp"

// The binary64 segment curve against s + F(m/N)·(t − s) evaluated in MPFR (F at 320 bits, the
// span and sum at 1300) and rounded once to a double (subnormals included).
namespace velmora::synth::envelope {
namespace {

class Exact {
public:
    Exact() {
        // The bend of a curvature near 2^-200 would vanish at a much lower precision and leave a
        // straight line; 320 bits still resolve it.
        for (mpfr_t* v : {&q_, &f_, &e_}) mpfr_init2(*v, 320);
        // t − s exactly, whatever their magnitudes.
        for (mpfr_t* v : {&a_, &b_}) mpfr_init2(*v, 1300);
    }
    ~Exact() {
        for (mpfr_t* v : {&q_, &f_, &e_, &a_, &b_}) mpfr_clear(*v);
    }
    Exact(const Exact&) = delete;
    Exact& operator=(const Exact&) = delete;

    double value(double s, double t, double k, std::uint64_t m, std::uint64_t n) {
        // At k = 0 the quotient expm1(k·m/N) / expm1(k) would be 0/0, so the straight line has its
        // own formula. Dividing last keeps every step before the division exact.
        if (k == 0.0) {
            // (s·(N − m) + t·m) / N: a tie is a short binary fraction, exact at 1300 bits.
            mpfr_set_d(a_, s, MPFR_RNDN);
            mpfr_mul_ui(a_, a_, static_cast<unsigned long>(n - m), MPFR_RNDN);
            mpfr_set_d(b_, t, MPFR_RNDN);
            mpfr_mul_ui(b_, b_, static_cast<unsigned long>(m), MPFR_RNDN);
            mpfr_add(b_, b_, a_, MPFR_RNDN);
            mpfr_div_ui(b_, b_, static_cast<unsigned long>(n), MPFR_RNDN);
            return mpfr_get_d(b_, MPFR_RNDN);
        }
        mpfr_set_ui(q_, static_cast<unsigned long>(m), MPFR_RNDN);
        mpfr_div_ui(q_, q_, static_cast<unsigned long>(n), MPFR_RNDN);
        mpfr_mul_d(f_, q_, k, MPFR_RNDN);
        // For tiny k, exp followed by subtracting 1 would cancel most of the significant bits;
        // expm1 keeps them.
        mpfr_expm1(f_, f_, MPFR_RNDN);
        mpfr_set_d(e_, k, MPFR_RNDN);
        mpfr_expm1(e_, e_, MPFR_RNDN);
        mpfr_div(f_, f_, e_, MPFR_RNDN);
        mpfr_set_d(a_, t, MPFR_RNDN);
        mpfr_sub_d(a_, a_, s, MPFR_RNDN);  // exact at 1300 bits
        mpfr_mul(a_, a_, f_, MPFR_RNDN);
        mpfr_add_d(b_, a_, s, MPFR_RNDN);
        return mpfr_get_d(b_, MPFR_RNDN);
    }

private:
    mpfr_t q_, f_, e_, a_, b_;
};

// Magnitudes from subnormal to a million, either sign.
double random_value(std::mt19937_64& rng) {
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    // Six of the ten kinds fall to the default range. Case 1 reaches up to 2^-1022, the edge
    // between subnormal and normal numbers.
    switch (kind(rng)) {
        case 0: return std::ldexp(unit(rng), -1060);  // subnormal
        case 1: return std::ldexp(unit(rng), -1022);
        case 2: return 0.0;
        case 3: return std::ldexp(unit(rng), std::uniform_int_distribution<int>(-300, 0)(rng));
        default: return unit(rng) * std::pow(10.0, std::uniform_int_distribution<int>(-3, 6)(rng));
    }
}

double random_small_curvature(std::mt19937_64& rng) {
    std::uniform_int_distribution<int> kind(0, 4);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    switch (kind(rng)) {
        case 0: return 0.0;
        case 1: return std::ldexp(unit(rng), -200);
        // Exactly ±2^-8, the largest curvature that still takes the direct form.
        case 2: return std::copysign(0x1p-8, unit(rng));
        default: return unit(rng) * 0x1p-8;
    }
}

std::uint64_t random_length(std::mt19937_64& rng) {
    // Uniform in the logarithm, so lengths from 1 to 10 are about as likely as those from 100,000
    // to 1,000,000. The cast rounds down.
    return static_cast<std::uint64_t>(std::exp(std::uniform_real_distribution<double>(0.0, std::log(1e6))(rng)));
}

TEST(SegmentCurveExact, DirectFormIsCorrectlyRounded) {
    std::mt19937_64 rng(110);
    Exact exact;
    std::size_t checked = 0, mismatches = 0;
    for (int segment = 0; segment < 10000; ++segment) {
        const double s = random_value(rng);
        const double t = random_value(rng);
        const double k = random_small_curvature(rng);
        const std::uint64_t n = std::max<std::uint64_t>(random_length(rng), 1);
        const SegmentCurve curve = SegmentCurve::plan(s, t, n, k);
        std::vector<std::uint64_t> ms = {1, 2, n / 2, n - 1, n};
        for (int i = 0; i < 4; ++i) ms.push_back(std::uniform_int_distribution<std::uint64_t>(1, n)(rng));
        for (const std::uint64_t m : ms) {
            // Short segments push some of these indices outside 1..n: n = 1 lists 1, 2, 0, 0, 1,
            // and only the ones are checked.
            if (m == 0 || m > n) continue;
            const double want = m == n ? t : exact.value(s, t, k, m, n);
            const double got = curve.direct_value(m);
            ++checked;
            // Comparing bits also tells −0 from +0, so the last clause accepts zeros of either
            // sign.
            if (std::bit_cast<std::uint64_t>(got) != std::bit_cast<std::uint64_t>(want) && !(got == 0.0 && want == 0.0)) {
                // Only the first five mismatches are printed, but all are counted for the final
                // check.
                if (++mismatches <= 5) {
                    ADD_FAILURE() << std::hexfloat << "s " << s << " t " << t << " k " << k << " m " << m << " n " << n
                                  << ": " << got << " want " << want;
                }
            }
        }
    }
    std::printf("direct form: %zu samples of 10000 segments checked, %zu differ from MPFR\n", checked, mismatches);
    EXPECT_EQ(mismatches, 0u);
}

// (5s + t) / 6 lies exactly halfway between two doubles: a straight segment rounds to the
// even one, a slightly bent one to the side of its curve.
TEST(SegmentCurveExact, ExactHalfwayValues) {
    const double s = -0x1.407789d63e9e1p-11, t = 0x1.0e22b425824adp-7;
    const double below = 0x1.c54e42dc2743cp-11, above = 0x1.c54e42dc2743dp-11;
    // Since t is above s, a positive k sags below the straight line and a negative k rises above
    // it, so even 2^-200 settles the tie. The last hex digit of below is c, which is even, so k =
    // 0 rounds there as well.
    const std::pair<double, double> cases[] = {{0.0, below}, {0x1p-200, below}, {-0x1p-200, above}};
    for (const auto& [k, want] : cases) {
        EXPECT_EQ(SegmentCurve::plan(s, t, 6, k).direct_value(1), want) << std::hexfloat << k;
    }
}

TEST(SegmentCurveExact, StepsFollowTheDirectForm) {
    std::mt19937_64 rng(7);
    for (int segment = 0; segment < 200; ++segment) {
        const double s = random_value(rng), t = random_value(rng), k = random_small_curvature(rng);
        const std::uint64_t n = std::uniform_int_distribution<std::uint64_t>(1, 300)(rng);
        SegmentCurve curve = SegmentCurve::plan(s, t, n, k);
        // next() advances curve, so a copy taken before the first step shows that direct_value(m)
        // needs no stepping to give the same sample.
        const SegmentCurve fixed = curve;
        for (std::uint64_t m = 1; m <= n; ++m) ASSERT_EQ(curve.next(), fixed.direct_value(m)) << segment << " " << m;
        EXPECT_EQ(curve.next(), t) << "past the end: the target";
    }
}

// The accumulated form (|k| > 2^-8): the largest error of any sample, in ulps of the larger of
// |s| and |t|.
TEST(SegmentCurveExact, AccumulatedFormStaysNearTheCurve) {
    std::mt19937_64 rng(141);
    Exact exact;
    double worst = 0.0;
    for (int segment = 0; segment < 100; ++segment) {
        std::uniform_real_distribution<double> unit(-1.0, 1.0);
        const double s = unit(rng) * 1000.0, t = unit(rng) * 1000.0;
        double k = unit(rng) * 8.0;
        // Curvatures this small would take the direct form, which the assertion after plan rules
        // out.
        if (std::fabs(k) <= 0x1p-8) k = 0.5;
        const std::uint64_t n = std::uniform_int_distribution<std::uint64_t>(1, 3000)(rng);
        SegmentCurve curve = SegmentCurve::plan(s, t, n, k);
        ASSERT_FALSE(curve.direct());
        // One ulp of the larger end: for 1000, ilogb gives 9 and the unit is 2^-43.
        const double unit_error = std::ldexp(1.0, std::ilogb(std::max(std::fabs(s), std::fabs(t))) - 52);
        for (std::uint64_t m = 1; m <= n; ++m) {
            const double got = curve.next();
            // Every sample has to be stepped because next() carries the state forward, but only
            // each seventh one and the last are compared with MPFR.
            if (m % 7 != 0 && m != n) continue;
            const double want = m == n ? t : exact.value(s, t, k, m, n);
            worst = std::max(worst, std::fabs(got - want) / unit_error);
        }
    }
    std::printf("accumulated form: largest error %.2f ulps of max(|s|, |t|)\n", worst);
    EXPECT_LT(worst, 64.0);
}

}  // namespace
}  // namespace velmora::synth::envelope
