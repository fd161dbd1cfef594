#include <cfenv>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "support/mpfr_oracle.hpp"

namespace velmora::dsp {
namespace {

// The oracle's own rounding: exact results give equal bounds, inexact ones the two adjacent
// doubles, whatever the caller's rounding mode.
TEST(MpfrOracle, RoundsExactResultsToThemselvesAndOthersToAdjacentDoubles) {
    const oracle::Rounded third = oracle::quotient(1.0, 3.0);
    EXPECT_EQ(third.up, std::nextafter(third.down, 1.0));
    EXPECT_TRUE(third.down < 1.0 / 3.0 || third.up > 1.0 / 3.0);
    const oracle::Rounded e = oracle::exp(1.0);
    EXPECT_EQ(e.down, 2.718281828459045);
    EXPECT_EQ(e.up, 2.7182818284590455);
    const oracle::Rounded one = oracle::exp(0.0);
    EXPECT_EQ(one.down, 1.0);
    EXPECT_EQ(one.up, 1.0);
    const oracle::Rounded s = oracle::sin(0x1.921fb54442d18p+1);  // sin of the double below π
    EXPECT_GT(s.down, 1.2246467991473e-16);
    EXPECT_LT(s.up, 1.2246467991474e-16);
    const oracle::Rounded c = oracle::cos(0.0);
    EXPECT_EQ(c.down, 1.0);
    EXPECT_EQ(c.up, 1.0);
    EXPECT_TRUE(oracle::product(0.0, std::numeric_limits<double>::infinity()).nan);

    const oracle::Rounded tiny = oracle::product(0x1.0p-600, 0x1.0p-600);
    EXPECT_EQ(tiny.down, 0.0);
    EXPECT_EQ(tiny.up, std::numeric_limits<double>::denorm_min());
    const oracle::Rounded huge = oracle::sum(std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
    EXPECT_EQ(huge.down, std::numeric_limits<double>::max());
    EXPECT_EQ(huge.up, std::numeric_limits<double>::infinity());

    std::fesetround(FE_UPWARD);
    const oracle::Rounded again = oracle::quotient(1.0, 3.0);
    EXPECT_EQ(std::fegetround(), FE_UPWARD);
    std::fesetround(FE_TONEAREST);
    EXPECT_EQ(again.down, third.down);
    EXPECT_EQ(again.up, third.up);
}

// The moment oracle on integrals known in closed form: p = 1 over the full basis range gives 1/8
// per moment, and p(u) = u along u = v gives (k + 1)/72. The 256-bit sum may sit on either side
// of the exact value, so each result is the exact one or a pair of adjacent doubles around it.
TEST(MpfrOracle, AffineMomentsOfClosedForms) {
    const auto eighths = oracle::affine_moments({1, 0, 0, 0, 0, 0, 0, 0}, 0.3, 0.9, 0.0, 1.0);
    const auto ramp = oracle::affine_moments({0, 1, 0, 0, 0, 0, 0, 0}, 0.0, 1.0, 0.0, 1.0);
    for (std::size_t k = 0; k < 8; ++k) {
        EXPECT_TRUE(eighths[k].down <= 0.125 && 0.125 <= eighths[k].up) << k;
        EXPECT_LE(eighths[k].up, std::nextafter(eighths[k].down, 1.0)) << k;
        const oracle::Rounded exact = oracle::quotient(static_cast<double>(k + 1), 72.0);
        EXPECT_TRUE(ramp[k].down <= exact.down && exact.up <= ramp[k].up) << k;
        EXPECT_LE(ramp[k].up, std::nextafter(ramp[k].down, 1.0)) << k;
    }
}

}  // namespace
}  // namespace velmora::dsp
