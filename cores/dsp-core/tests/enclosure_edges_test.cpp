/*
 * Pins the enclosure operations at their awkward inputs: signed zeros, infinities, NaN, clamped
 * ranges and exact zeros. Most expectations are compared bit for bit, because a bound that is off
 * by one step or has the wrong zero sign would otherwise slip through. The table of listed cases
 * is shared with the rounding-mode tests, which replay it under directed modes.
 */
#include <array>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "support/enclosure_checks.hpp"
#include "velmora/dsp/enclosure.hpp"

namespace velmora::dsp {
namespace {

using checks::describe;
using checks::same_bits;

constexpr double inf = std::numeric_limits<double>::infinity();

TEST(EnclosureEdges, EveryListedCaseGivesExactlyTheseBits) {
    for (const checks::EdgeCase& c : checks::exact_bit_cases()) {
        const Enclosure got = checks::apply(c.op, c.a, c.b);
        EXPECT_TRUE(same_bits(got, c.expected))
            << c.what << ": " << checks::op_name(c.op) << " " << describe(c.a) << " " << describe(c.b) << " gave "
            << describe(got) << ", want " << describe(c.expected);
    }
}

TEST(EnclosureEdges, Magnitudes) {
    // The magnitude is the larger absolute endpoint: {-3, 2} gives 3, {-4, -1} gives 4, and an
    // infinite endpoint gives infinity.
    const std::array<Enclosure, 8> x = {{{-3, 2}, {1, 4}, {-4, -1}, {0, 0}, {-inf, 1}, {-0.0, 0.5}, {-2, -0.0}, {5, 5}}};
    const std::array<double, 8> want = {3, 4, 4, 0, inf, 0.5, 2, 5};
    EXPECT_EQ(interval::magnitudes8(x), want);
    std::array<Enclosure, 20> twenty{};
    // Only the last slot is filled, so a loop that stopped short of twenty would leave m[19]
    // wrong.
    twenty[19] = {-7, 6};
    const std::array<double, 20> m = interval::magnitudes20(twenty);
    EXPECT_EQ(m[0], 0.0);
    EXPECT_EQ(m[19], 7.0);
}

TEST(EnclosureEdges, EightProductsKeepStructuralZeros) {
    std::array<Enclosure, 8> x{};
    x[1] = {1, 2};
    x[2] = {-inf, inf};
    // A zero factor wins even over the whole line, and the result is exactly {0, 0}, with no
    // widening and no NaN from infinity times zero.
    const auto by_zero = interval::mul8_unless_zero(x, {-0.0, 0.0});
    for (const Enclosure& e : by_zero) {
        EXPECT_TRUE(same_bits(e, {0, 0})) << describe(e);
    }
    const auto by_three = interval::scale8(x, {3, 3});
    EXPECT_TRUE(same_bits(by_three[0], {0, 0}));
    // [1, 2] times 3 is [3, 6], and each bound still moves one step outward although these
    // products are exact.
    EXPECT_TRUE(same_bits(by_three[1], {interval::step_down(3.0), interval::step_up(6.0)}));
    EXPECT_TRUE(same_bits(by_three[2], interval::whole_line()));
}

TEST(EnclosureEdges, OffsetPairIsClampedToTheUnitRange) {
    // The offsets 0 to 0.5 take 0.25 to [0.25, 0.75], widened by one step each way. They take 0.9
    // to [0.9, 1.4], whose upper bound is cut to exactly 1.
    const auto [left, right] = interval::offset_pair_clamped(0.25, 0.9, {0.0, 0.5});
    EXPECT_TRUE(same_bits(left, {interval::step_down(0.25), interval::step_up(0.75)})) << describe(left);
    EXPECT_TRUE(same_bits(right, {interval::step_down(0.9), 1.0})) << describe(right);
    // A NaN base says nothing about the position, so the full range [-1, 1] comes back. A base of
    // -3 lies wholly below the range and collapses onto -1.
    const auto [unknown, also] = interval::offset_pair_clamped(std::numeric_limits<double>::quiet_NaN(), -3.0, {0, 0});
    EXPECT_TRUE(same_bits(unknown, {-1, 1})) << describe(unknown);
    EXPECT_TRUE(same_bits(also, {-1, -1})) << describe(also);
}

TEST(EnclosureEdges, PiIsTheTightestPairAroundPi) {
    const Enclosure p = interval::pi();
    EXPECT_EQ(p.lower, 3.141592653589793);
    EXPECT_EQ(p.upper, 3.1415926535897936);
    // The bounds are neighbouring doubles and π is irrational, so no narrower pair can hold it.
    EXPECT_EQ(interval::step_up(p.lower), p.upper);
    // π − lower is about 1.2e-16 and upper − π about 3.2e-16: the double below is the nearer one.
    EXPECT_EQ(p.lower, 3.14159265358979323846);
}

TEST(EnclosureEdges, DebugFormNamesTheFields) {
    std::ostringstream out;
    // 2.9999999999999996 is the double just below 3. The stream's default six digits would print
    // it as 3 and hide the difference.
    out << Enclosure{-0.5, 2.9999999999999996};
    EXPECT_EQ(out.str(), "Enclosure { lower: -0.5, upper: 2.9999999999999996 }");
}

}  // namespace
}  // namespace velmora::dsp
