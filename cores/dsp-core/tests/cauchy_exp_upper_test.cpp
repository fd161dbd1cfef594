/*
 * Checks that exp_upper returns an upper bound of e^x that is also tight, or no value when the
 * argument is refused or the result overflows. Fixed values pin exact bits, random arguments are
 * compared with the MPFR oracle, and phase_exp_bound is checked through the product it passes on.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "support/mpfr_oracle.hpp"
#include "velmora/dsp/cauchy/phase_plan.hpp"

namespace velmora::dsp {
namespace {

using cauchy::exp_upper;

TEST(CauchyExpUpper, KnownValuesAndRejectedArguments) {
    EXPECT_EQ(exp_upper(1.0), 2.7182818284591757);        // four halvings to 1/16
    EXPECT_EQ(exp_upper(0.0625), 1.0644944589178624);     // no halving
    EXPECT_EQ(exp_upper(0.0), 1.0);
    EXPECT_EQ(exp_upper(-0.0), 1.0);
    EXPECT_FALSE(exp_upper(-std::numeric_limits<double>::denorm_min()));
    EXPECT_FALSE(exp_upper(1024.0));  // halves to 1/16, then the squaring overflows
    EXPECT_FALSE(exp_upper(1024.0000000000001));
    EXPECT_FALSE(exp_upper(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(exp_upper(std::numeric_limits<double>::infinity()));
    // The largest double is about e^709.78, so 709 still fits and 710 does not.
    EXPECT_TRUE(exp_upper(709.0));
    EXPECT_FALSE(exp_upper(710.0));
}

// Proven above the exact e^x and still close to it: each of the up to 14 squarings doubles the
// relative error of the series and adds a step.
TEST(CauchyExpUpper, HoldsTheExactExponentialOnRandomArguments) {
    std::mt19937_64 rng(71);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int present = 0;
    for (int i = 0; i < 100000; ++i) {
        double x = 0.0;
        // The four ranges cover no halving, a few halvings, nearly the whole finite range, and
        // magnitudes down towards the subnormals.
        switch (i % 4) {
            case 0: x = unit(rng) * 0.0625; break;
            case 1: x = unit(rng) * 2.0; break;
            case 2: x = unit(rng) * 709.7; break;
            default: x = std::ldexp(unit(rng), -static_cast<int>(rng() % 1074)); break;
        }
        const std::optional<double> bound = exp_upper(x);
        const oracle::Rounded exact = oracle::exp(x);
        if (!bound) {
            // A missing bound is accepted only close to overflow.
            ASSERT_GT(x, 709.0) << x;
            continue;
        }
        ++present;
        // exact.up is the exact value rounded up to a double, so a double at or above it is at or
        // above e^x.
        ASSERT_GE(*bound, exact.up) << std::hexfloat << x;
        ASSERT_LE(*bound, exact.up * (1.0 + 0x1.0p-30)) << std::hexfloat << x;
    }
    // Guards against passing by refusing: only about 25 of the 100000 arguments are expected above
    // 709.
    EXPECT_GT(present, 99000);
}

TEST(CauchyExpUpper, PhaseBoundTakesTheLargestProduct) {
    const Enclosure k{6.0, 7.0};
    // A zero product gives exactly 1, with no step up.
    EXPECT_EQ(cauchy::phase_exp_bound({0.0, 0.0}, {1.0, 2.0}), 1.0);
    EXPECT_EQ(cauchy::phase_exp_bound(k, {-0.0, 0.0}), 1.0);
    const double seventh = 1.0 / 7.0;
    EXPECT_EQ(cauchy::phase_exp_bound(k, {0.5 * seventh, seventh}), exp_upper(interval::step_up(7.0 * seventh)));
    EXPECT_EQ(cauchy::phase_exp_bound(k, {0.0, std::numeric_limits<double>::infinity()}), std::nullopt);
    // The largest product is 7 * 200 = 1400, far past overflow.
    EXPECT_EQ(cauchy::phase_exp_bound(k, {0.0, 200.0}), std::nullopt);
}

}  // namespace
}  // namespace velmora::dsp
