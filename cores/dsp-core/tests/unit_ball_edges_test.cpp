/*
 * Checks the low-level pieces behind the periodic evaluation: interval negation and subtraction,
 * complex boxes, balls around unit-circle values, and the per-harmonic Taylor terms. An argument
 * ball encloses e^(2πix) for a phase interval, is turned into a box, and the box feeds the
 * harmonic terms. The edge tests pin exact bits and radii, including when zeros stay exact and
 * when bounds are widened outward. Randomized tests then compare two forms of the harmonic terms
 * and check ball containment against an oracle.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <random>

#include <gtest/gtest.h>

#include "src/periodic/taylor/stepwise.hpp"
#include "support/enclosure_checks.hpp"
#include "support/mpfr_oracle.hpp"
#include "support/periodic_fixtures.hpp"
#include "velmora/dsp/periodic.hpp"

namespace velmora::dsp {
namespace {

using checks::describe;
using checks::same_bits;
using interval::step_down;
using interval::step_up;

constexpr double inf = std::numeric_limits<double>::infinity();
// The smallest positive double, 2^-1074; the radius expectations below count multiples of it.
constexpr double tiny = std::numeric_limits<double>::denorm_min();
const double nan = std::numeric_limits<double>::quiet_NaN();

struct EnclosureCase {
    const char* what;
    Enclosure got;
    Enclosure expected;
};

TEST(UnitBallEdges, NegationAndZeroAwareOperations) {
    // With unbounded sides an ordinary product with zero would give NaN, so the expected [0, 0]
    // shows that a zero point is handled before any multiplication.
    const ComplexBox infinite{{-inf, inf}, {1, inf}};
    const ComplexBox by_zero = complex_box::mul_point({0.0, -0.0}, infinite);
    const ComplexBox by_real = complex_box::mul_point({2.0, 0.0}, {{1, 1}, {0, 0}});
    const EnclosureCase cases[] = {
        {"neg of an ordered finite enclosure is exact", interval::neg({1, 2}), {-2, -1}},
        {"neg of an inverted enclosure is ordered and widened", interval::neg({2, 1}), {step_down(-2.0), step_up(-1.0)}},
        {"neg with an infinite bound", interval::neg({-inf, 5}), {step_down(-5.0), inf}},
        {"neg with a NaN bound", interval::neg({nan, 1}), interval::whole_line()},
        {"neg with a NaN upper bound", interval::neg({1, nan}), interval::whole_line()},
        {"neg_finite", interval::neg_finite({-0.5, 3}), {-3, 0.5}},
        {"sub_unless_zero from zero", interval::sub_unless_zero({0, -0.0}, {1, 2}), {-2, -1}},
        {"sub_unless_zero of zero", interval::sub_unless_zero({1, 2}, {-0.0, 0}), {1, 2}},
        {"sub_unless_zero otherwise widens", interval::sub_unless_zero({1, 2}, {1, 2}), {step_down(-1.0), step_up(1.0)}},
        {"mul_point by (0, 0), real side", by_zero.re, {0, 0}},
        {"mul_point by (0, 0), imaginary side", by_zero.im, {0, 0}},
        {"mul_point by a real point, real side", by_real.re, {step_down(2.0), step_up(2.0)}},
        {"mul_point by a real point, zero imaginary side stays exact", by_real.im, {0, 0}},
    };
    for (const EnclosureCase& c : cases) {
        // Comparing bits rather than values also pins the sign of zero and tells a widened bound
        // from an exact one.
        EXPECT_TRUE(same_bits(c.got, c.expected)) << c.what << ": " << describe(c.got);
    }
}

TEST(UnitBallEdges, BallsFromBoxesProductsAndBoxes) {
    // Even a box that is a single point gets a nonzero radius, because the rounding steps go
    // outward from zero.
    const UnitBall exact = UnitBall::from_box({{1, 1}, {0, 0}});
    EXPECT_EQ(exact.center_re, 1.0);
    EXPECT_EQ(exact.center_im, 0.0);
    EXPECT_EQ(exact.radius, 3 * tiny);

    // Radius 4 is the fallback for unusable input. Two points of the square [−1, 1]² are at most
    // 2√2, about 2.83, apart, so such a ball covers the whole square from any centre inside it.
    EXPECT_EQ(UnitBall::from_box({{0, 1}, {-inf, 0}}).radius, 4.0);
    EXPECT_EQ(UnitBall::from_box({interval::whole_line(), {0, 0}}).radius, 4.0);
    EXPECT_EQ(UnitBall::mul({1, 0, 2.0}, {0, 1, 1.5}).radius, 4.0);  // 2 + 1.5 + 3 > 4
    EXPECT_EQ(UnitBall::mul({1, 0, nan}, {0, 1, 0}).radius, 4.0);

    // The exact product 1·1 is widened before its distance to the stored center is measured.
    const UnitBall turned = UnitBall::mul({1, 0, 0}, {0, 1, 0});
    EXPECT_EQ(turned.center_re, 0.0);
    EXPECT_EQ(turned.center_im, 1.0);
    // Stepping up from 1 gives 1 + 2^-52, so the widened product lies 2^-52 from the centre; the
    // upper bound leaves room for only a few further rounding steps.
    EXPECT_GT(turned.radius, 0x1.0p-52);
    EXPECT_LT(turned.radius, 0x1.0000000000004p-52);

    // Centers are clamped into the unit square, and the clamp is paid for in the radius.
    const UnitBall clamped = UnitBall::mul({1, 0, 0}, {1.5, 0, 0});
    // The product is 1.5, the centre is stored as 1, and the lost distance of 0.5 has to reappear
    // in the radius.
    EXPECT_EQ(clamped.center_re, 1.0);
    EXPECT_GT(clamped.radius, 0.5);

    // The real side 0.5 ± 0.5 is [0, 1] and the imaginary side −0.75 ± 0.5 is [−1.25, −0.25].
    // Bounds that reach past the unit square are cut to exactly ±1, and the others are stepped
    // outward.
    const ComplexBox box = UnitBall::to_box({0.5, -0.75, 0.5});
    EXPECT_TRUE(same_bits(box.re, {step_down(0.0), 1.0})) << describe(box.re);
    EXPECT_TRUE(same_bits(box.im, {-1.0, step_up(-0.25)})) << describe(box.im);
    // A radius of −0 counts as zero and is accepted, unlike a truly negative one.
    const ComplexBox negative_zero = UnitBall::to_box({0.25, 0.25, -0.0});
    EXPECT_TRUE(same_bits(negative_zero.re, {step_down(0.25), step_up(0.25)})) << describe(negative_zero.re);
}

TEST(UnitBallEdges, ArgumentBall) {
    const Enclosure tau = periodic::two_pi();
    const SlopePair slope{tau.lower, tau.upper};
    const std::optional<UnitBall> at_zero = periodic::argument_ball(slope, 0.0, 0.0);
    ASSERT_TRUE(at_zero);
    EXPECT_EQ(at_zero->center_re, 1.0);
    EXPECT_EQ(at_zero->center_im, 0.0);
    EXPECT_EQ(at_zero->radius, 11 * tiny);  // 3 from the box, 7 from 2π·2^-1074 rounded up, one more

    // A non-finite phase bound gives no ball at all, whereas the finite but hopeless cases below
    // still give one of radius 4.
    EXPECT_FALSE(periodic::argument_ball(slope, nan, 0.0));
    EXPECT_FALSE(periodic::argument_ball(slope, 0.0, inf));
    EXPECT_FALSE(periodic::argument_ball(slope, -inf, inf));
    EXPECT_EQ(periodic::argument_ball(slope, 0.0, 2.0)->radius, 4.0);
    // Both ends are finite, but their difference of 2e308 is beyond the largest double; the result
    // is the fallback radius, not an absent ball.
    EXPECT_EQ(periodic::argument_ball(slope, -1e308, 1e308)->radius, 4.0);
    EXPECT_EQ(periodic::argument_ball({nan, 1.0}, 0.0, 0.1)->radius, 4.0);
}

TEST(UnitBallEdges, AZeroFactorEndsItsParityChainExactly) {
    const auto rows = fixtures::harmonic_rows(1);
    const ComplexBox box = UnitBall::to_box({0.6, 0.8, 0.01});
    // Later terms of that parity are exactly [0, 0], and the zero-aware sums keep them out.
    HarmonicRow row = rows->rows[0];
    // Entry n − 1 of a row carries the chain from order n − 2 to n, so index 3 holds the step from
    // 2 to 4.
    row[3] = {0, 0};  // between orders 2 and 4
    TaylorTerms fresh{};
    periodic::harmonic_terms({0.25, 0.5}, box, row, fresh);
    for (std::size_t n = 4; n < fresh.size(); n += 2) {
        EXPECT_TRUE(interval::is_exact_zero(fresh[n])) << n << " " << describe(fresh[n]);
    }
    // Order 2 comes before the zeroed factor and order 5 belongs to the odd chain, so neither may
    // be affected.
    EXPECT_FALSE(interval::is_exact_zero(fresh[2]));
    EXPECT_FALSE(interval::is_exact_zero(fresh[5]));
}

// The register form of the parity chains gives the bits of the stepwise form: exact zeros in the
// coefficient, the box, the rows and the accumulators, infinite sides and overflowing chains.
TEST(UnitBallEdges, HarmonicTermsMatchTheStepwiseFormBitForBit) {
    const auto rows = fixtures::harmonic_rows(32);
    std::mt19937_64 random(120);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    // Mixes both signed zeros, ordinary values and magnitudes up to 1e300, large enough for
    // products to overflow.
    const auto value = [&] {
        switch (random() % 8) {
        case 0: return 0.0;
        case 1: return -0.0;
        case 2: return unit(random) * 1e300;
        default: return unit(random);
        }
    };
    // Bounds are put in order, so apart from the exact zero and the side open to −∞ the result is
    // an ordinary enclosure.
    const auto side = [&] {
        const double x = value();
        const double y = value();
        switch (random() % 10) {
        case 0: return Enclosure{0, 0};
        case 1: return Enclosure{-inf, x};
        default: return x <= y ? Enclosure{x, y} : Enclosure{y, x};
        }
    };
    int mismatches = 0;
    for (int i = 0; i < 20000; ++i) {
        const ComplexPoint c{value(), value()};
        const ComplexBox box{side(), side()};
        HarmonicRow row = rows->rows[random() % 32];
        if (random() % 8 == 0) {
            row[random() % 24] = {0, 0};
        }
        TaylorTerms acc;
        for (Enclosure& e : acc) {
            e = random() % 2 == 0 ? Enclosure{0, 0} : side();
        }
        // Both forms add to what is already there, so they must start from identical accumulators.
        TaylorTerms fast = acc;
        periodic::harmonic_terms(c, box, row, fast);
        periodic::detail::harmonic_terms_stepwise(c, box, row, acc);
        for (std::size_t n = 0; n < acc.size(); ++n) {
            // The increment happens before the limit is tested, so all mismatches are counted
            // although only five are printed.
            if (!same_bits(fast[n], acc[n]) && ++mismatches <= 5) {
                ADD_FAILURE() << "case " << i << " order " << n << ": " << describe(fast[n]) << " vs " << describe(acc[n]);
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// These calls have preconditions instead of fallbacks: negation wants finite, ordered bounds, and
// a ball's radius must be finite and not negative.
TEST(UnitBallEdgesDeathTest, BrokenInvariantsStop) {
    EXPECT_DEATH(interval::neg_finite({0, inf}), "not finite and ordered");
    EXPECT_DEATH(interval::neg_finite({2, 1}), "not finite and ordered");
    EXPECT_DEATH(UnitBall::to_box({0, 0, nan}), "radius");
    EXPECT_DEATH(UnitBall::to_box({0, 0, -1}), "radius");
    EXPECT_DEATH(UnitBall::to_box({0, 0, inf}), "radius");
}

// e^(2πix) at both ends and at interior points of random intervals lies in the ball.
TEST(UnitBallContainment, ArgumentBallHoldsTheUnitValue) {
    const Enclosure tau = periodic::two_pi();
    const SlopePair slope{tau.lower, tau.upper};
    std::mt19937_64 random(68);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int failures = 0;
    for (int i = 0; i < 5000; ++i) {
        // Phases reach magnitudes of 2^38, where few bits are left for the fraction that decides
        // the position on the circle.
        const double centre = (unit(random) - 0.5) * std::ldexp(1.0, static_cast<int>(random() % 40));
        // Every fifth interval is a single point; the others have widths below 1, going down to
        // tiny ones.
        const double width = i % 5 == 0 ? 0.0 : std::ldexp(unit(random), -static_cast<int>(random() % 40));
        const double a = centre;
        const double b = centre + width;
        const std::optional<UnitBall> ball = periodic::argument_ball(slope, a, b);
        ASSERT_TRUE(ball);
        for (int j = 0; j <= 8; ++j) {
            // The last sample is `b` itself, because a + (b − a) may round to a neighbouring value
            // that lies outside the interval.
            const double x = j == 8 ? b : a + (b - a) * (j / 8.0);
            if (!oracle::unit_value_within(x, ball->center_re, ball->center_im, ball->radius) && ++failures <= 5) {
                ADD_FAILURE() << std::hexfloat << "[" << a << ", " << b << "] at " << x << ": center ("
                              << ball->center_re << ", " << ball->center_im << ") radius " << ball->radius;
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace velmora::dsp
