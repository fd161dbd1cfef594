/*
 * Pins the quarter-phase sine and cosine evaluation at its special inputs, where phases are
 * counted in cycles. The first tests compare whole results with listed bits or tight limits. Later
 * ones take the two inner parts separately: sin_cos_series, which works on an angle in radians,
 * and rotate_quarter, which turns its result by quarter cycles. The series is also compared with a
 * stepwise form on random angles, and the death tests cover inputs that the inner parts stop on.
 */
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>

#include <gtest/gtest.h>

#include "src/periodic/taylor/stepwise.hpp"
#include "support/enclosure_checks.hpp"
#include "velmora/dsp/periodic.hpp"

namespace velmora::dsp {
namespace {

using checks::describe;
using checks::same_bits;
using interval::step_down;
using interval::step_up;

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// An empty expected means that the evaluation must refuse the interval.
struct PhaseCase {
    const char* what;
    double a;
    double b;
    std::optional<SineCosine> expected;
};

TEST(QuarterPhaseEdges, EveryListedCaseGivesExactlyTheseBits) {
    // Quarter points give zero-width results, and widths of a quarter or more give [-1, 1], even
    // if the width overflows. For [0, 1e-3] the values at 0 are widened by 2π·0.001 ≈ 0.00628, so
    // cosine starts near 0.99372 and is cut off at 1.
    const PhaseCase cases[] = {
        {"zero", 0.0, 0.0, SineCosine{{0, 0}, {1, 1}}},
        {"a quarter", 0.25, 0.25, SineCosine{{1, 1}, {0, 0}}},
        {"minus a quarter", -0.25, -0.25, SineCosine{{-1, -1}, {0, 0}}},
        {"half a cycle", 0.5, 0.5, SineCosine{{0, 0}, {-1, -1}}},
        {"three quarters below zero", -0.75, -0.75, SineCosine{{1, 1}, {0, 0}}},
        {"an integer phase", 1e300, 1e300, SineCosine{{0, 0}, {1, 1}}},
        {"a thousandth of a cycle", 0.0, 1e-3,
         SineCosine{{-0.006283185307179591, 0.006283185307179591}, {0.9937168146928202, 1}}},
        {"a quarter cycle wide", 0.0, 0.25, SineCosine{{-1, 1}, {-1, 1}}},
        {"wider than a quarter", 3.0, 4.5, SineCosine{{-1, 1}, {-1, 1}}},
        {"a width that overflows", -1e308, 1e308, SineCosine{{-1, 1}, {-1, 1}}},
        {"inverted", 0.5, 0.4, std::nullopt},
        {"NaN", nan, 0.0, std::nullopt},
        {"NaN upper bound", 0.0, nan, std::nullopt},
        {"infinite upper bound", 0.0, inf, std::nullopt},
        {"infinite lower bound", -inf, 0.0, std::nullopt},
    };
    for (const PhaseCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<SineCosine> got = periodic::quarter_phase_eval(c.a, c.b);
        // Stops here on a mismatch, because the lines below read c.expected whenever got holds a
        // value.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_TRUE(same_bits(got->sine, c.expected->sine)) << describe(got->sine);
            EXPECT_TRUE(same_bits(got->cosine, c.expected->cosine)) << describe(got->cosine);
        }
    }
}

TEST(QuarterPhaseEdges, TwoPiIsOneStepOutsideTwiceThePiBounds) {
    const Enclosure tau = periodic::two_pi();
    EXPECT_EQ(tau.lower, 6.283185307179585);
    EXPECT_EQ(tau.upper, 6.283185307179588);
    // Neighbouring positive doubles have consecutive bit patterns, so subtracting or adding 1
    // names the next double. Doubling is exact and adds no error of its own.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(tau.lower), std::bit_cast<std::uint64_t>(2 * 0x1.921fb54442d18p+1) - 1);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(tau.upper), std::bit_cast<std::uint64_t>(2 * 0x1.921fb54442d19p+1) + 1);
}

// 4·0.125 rounds away from zero to the quarter, so the series runs at θ ≈ −π/4 and is rotated.
TEST(QuarterPhaseEdges, AnEighthCycleEnclosesRootHalfInBoth) {
    const std::optional<SineCosine> got = periodic::quarter_phase_eval(0.125, 0.125);
    ASSERT_TRUE(got);
    const double root_half = 0.7071067811865476;
    for (const Enclosure& e : {got->sine, got->cosine}) {
        EXPECT_LE(e.lower, root_half) << describe(e);
        EXPECT_GE(e.upper, root_half) << describe(e);
        // Limits the width to 48 · 2^-53, about 5.3e-15, since a very loose enclosure would also
        // pass the two checks above.
        EXPECT_LE(e.upper - e.lower, 48 * 0x1.0p-53) << describe(e);
    }
}

TEST(QuarterPhaseEdges, SeriesAtZeroAndRotationTable) {
    const SineCosine at_zero = periodic::sin_cos_series({0, 0});
    // The series need only enclose 0 here. The exact [0, 0] in the table above is asked of
    // quarter_phase_eval, not of the series.
    EXPECT_LE(at_zero.sine.lower, 0.0);
    EXPECT_GE(at_zero.sine.upper, 0.0);
    EXPECT_EQ(at_zero.cosine.upper, 1.0);  // clamped
    EXPECT_LE(1.0 - at_zero.cosine.lower, 16 * 0x1.0p-53);

    // Neither enclosure is symmetric, so a missed sign or unswapped bounds would show. Negating
    // [0.25, 0.5] gives [-0.5, -0.25].
    const Enclosure s{0.25, 0.5};
    const Enclosure c{-0.75, 0.125};
    const SineCosine want[] = {{s, c}, {c, {-0.5, -0.25}}, {{-0.5, -0.25}, {-0.125, 0.75}}, {{-0.125, 0.75}, s}};
    // One quarter turn maps (s, c) to (c, −s), two to (−s, −c) and three to (−c, s).
    for (unsigned q = 0; q < 4; ++q) {
        const SineCosine got = periodic::rotate_quarter(s, c, q);
        EXPECT_TRUE(same_bits(got.sine, want[q].sine)) << q << " " << describe(got.sine);
        EXPECT_TRUE(same_bits(got.cosine, want[q].cosine)) << q << " " << describe(got.cosine);
    }
    // Only the negated enclosures are checked.
    const SineCosine kept = periodic::rotate_quarter(interval::whole_line(), c, 0);
    EXPECT_TRUE(same_bits(kept.sine, interval::whole_line()));
}

// The series takes shortcuts for angles of one sign; every angle gives the bits of the stepwise
// form: both signs, zero inside, subnormal and tiny angles whose terms underflow, up to beyond 1.
TEST(QuarterPhaseEdges, SeriesMatchesTheStepwiseFormBitForBit) {
    std::mt19937_64 random(122);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int mismatches = 0;
    // Half the draws scale by 2^0 to 2^-59, the other half down to 2^-1079, where results become
    // subnormal or zero.
    const auto exponent = [&random] { return -static_cast<int>(random() % 2 == 0 ? random() % 60 : random() % 1080); };
    for (int i = 0; i < 100000; ++i) {
        const double centre = (random() % 2 == 0 ? 1.0 : -1.0) * std::ldexp(unit(random), exponent());
        const double width = random() % 3 == 0 ? 0.0 : std::ldexp(unit(random), exponent());
        // centre is the lower bound here, and width is not negative, so the enclosure stays
        // ordered.
        Enclosure theta{centre, centre + width};
        if (random() % 8 == 0) {
            // Two steps wide, the narrowest interval with centre strictly inside.
            theta = {step_down(centre), step_up(centre)};
        }
        if (random() % 16 == 0) {
            // Usually straddles zero, so the shortcuts for one sign do not apply.
            theta = {-unit(random), unit(random)};
        }
        const SineCosine fast = periodic::sin_cos_series(theta);
        const SineCosine stepwise = periodic::detail::sin_cos_series_stepwise(theta);
        // The count rises for each difference, but only the first five are printed.
        if ((!same_bits(fast.sine, stepwise.sine) || !same_bits(fast.cosine, stepwise.cosine)) && ++mismatches <= 5) {
            ADD_FAILURE() << describe(theta) << ": " << describe(fast.sine) << " " << describe(fast.cosine) << " vs "
                          << describe(stepwise.sine) << " " << describe(stepwise.cosine);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(QuarterPhaseEdgesDeathTest, BrokenInvariantsStop) {
    // Two turns negate the sine, here unbounded; three turns on the next line negate the cosine,
    // here inverted. Both therefore reach the check on negated enclosures.
    EXPECT_DEATH(periodic::rotate_quarter({0, inf}, {0, 1}, 2), "not finite and ordered");
    EXPECT_DEATH(periodic::rotate_quarter({0, 1}, {1, 0}, 3), "not finite and ordered");
    // Quarter counts run from 0 to 3, so 4 is refused rather than wrapped to 0.
    EXPECT_DEATH(periodic::rotate_quarter({0, 1}, {0, 1}, 4), "quarter rotation");
    EXPECT_DEATH(periodic::sin_cos_series(interval::whole_line()), "series term");
}

}  // namespace
}  // namespace velmora::dsp
