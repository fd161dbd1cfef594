/*
 * Tests the 16-point Gauss-Legendre rule and the degree 7 Bernstein basis in interval arithmetic.
 * The stored tables must equal MPFR's tightest bounds, and rule maps them onto a subinterval of
 * [0, 1] or refuses it. The last test puts these together: it integrates random polynomials with
 * the mapped nodes and weights and requires the interval result to hold the exact integral.
 */
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "support/enclosure_checks.hpp"
#include "support/mpfr_oracle.hpp"
#include "velmora/dsp/gauss16.hpp"

namespace velmora::dsp {
namespace {

using checks::describe;

// Bounds are inclusive, and a NaN on either side makes the answer false.
bool contains(Enclosure e, double x) { return e.lower <= x && x <= e.upper; }
bool contains(Enclosure outer, Enclosure inner) { return outer.lower <= inner.lower && inner.upper <= outer.upper; }

TEST(Gauss16, TablesAreTheTightestMpfrEnclosures) {
    const std::vector<oracle::RuleEntry> exact = oracle::gauss_legendre(16);
    ASSERT_EQ(exact.size(), 16u);
    for (std::size_t i = 0; i < 16; ++i) {
        const Enclosure node = gauss16::nodes()[i];
        const Enclosure weight = gauss16::weights()[i];
        EXPECT_TRUE(checks::same_bits(node, {exact[i].node.down, exact[i].node.up})) << i << " " << describe(node);
        EXPECT_TRUE(checks::same_bits(weight, {exact[i].weight.down, exact[i].weight.up})) << i << " " << describe(weight);
        // Irrational values: the two bounds are one step apart.
        EXPECT_EQ(std::nextafter(node.lower, 2.0), node.upper) << i;
        EXPECT_EQ(std::nextafter(weight.lower, 2.0), weight.upper) << i;
        // The weights are symmetric about the middle of the rule, so entries i and 15 - i must be
        // the same enclosure.
        EXPECT_TRUE(checks::same_bits(weight, gauss16::weights()[15 - i])) << i;
    }
    // The nodes are those for [0, 1], not [-1, 1], so node 7 lies just below one half.
    EXPECT_EQ(gauss16::nodes()[7].lower, 0.45249374508118123);
    EXPECT_EQ(gauss16::weights()[0].upper, 0.013576229705877048);
}

TEST(Gauss16, RuleRefusesAndStaysInside) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Refused {
        unsigned index;
        double a, b;
    };
    // In order: an index past the last node, an empty interval, a reversed one, a start below 0,
    // an end one step above 1, an infinite end and a NaN start.
    for (const Refused& r : std::vector<Refused>{{16, 0.0, 1.0}, {3, 0.5, 0.5}, {3, 0.6, 0.5}, {3, -1e-300, 0.5},
                                                 {3, 0.5, std::nextafter(1.0, 2.0)}, {0, 0.0, inf},
                                                 {0, std::nan(""), 1.0}}) {
        EXPECT_FALSE(gauss16::rule(r.index, r.a, r.b)) << r.index << " " << r.a << " " << r.b;
    }
    // The sixteen weights add up to the interval's length, so their enclosure over [0, 1] has to
    // hold 1.
    Enclosure weights{0.0, 0.0};
    for (unsigned i = 0; i < 16; ++i) {
        const auto p = gauss16::rule(i, 0.0, 1.0);
        ASSERT_TRUE(p);
        // Mapping onto [0, 1] may widen the bounds, so the table entry has to lie inside the
        // result but need not equal it.
        EXPECT_TRUE(contains(p->node, gauss16::nodes()[i])) << describe(p->node);
        EXPECT_TRUE(contains(p->weight, gauss16::weights()[i])) << describe(p->weight);
        weights = interval::add(weights, p->weight);
    }
    EXPECT_TRUE(contains(weights, 1.0)) << describe(weights);
    // A two-double interval: the widening would step below a, the clamp holds the node at a.
    const double a = 0.25;
    // a and b are 2^-54 apart with no double between them, so bounds kept inside [a, b] can only
    // be a or b.
    const double b = std::nextafter(a, 1.0);
    for (unsigned i = 0; i < 16; ++i) {
        const auto p = gauss16::rule(i, a, b);
        ASSERT_TRUE(p);
        EXPECT_GE(p->node.lower, a);
        EXPECT_LE(p->node.upper, b);
        EXPECT_GE(p->weight.lower, 0.0);
    }
    EXPECT_EQ(gauss16::rule(0, a, b)->node.lower, a);
}

TEST(Gauss16, BernsteinBasisAtThePointZeroAndOverTheUnitInterval) {
    const auto zero = gauss16::bernstein_basis(0.0, 0.0);
    ASSERT_TRUE(zero);
    // At x = 0 the first basis function is 1 and the others are 0. Its upper bound stops at
    // exactly 1, while the lower one may fall short by the widening of the steps, at most 2^-47
    // here.
    EXPECT_EQ((*zero)[0].upper, 1.0);
    EXPECT_LT((*zero)[0].lower, 1.0);
    EXPECT_GT((*zero)[0].lower, 1.0 - 64 * 0x1p-53) << describe((*zero)[0]);
    for (std::size_t k = 1; k < 8; ++k) {
        // The factor x is exactly zero, and that zero must survive the multiplications without
        // being widened.
        EXPECT_TRUE(checks::same_bits((*zero)[k], {0.0, 0.0})) << k << " " << describe((*zero)[k]);
    }
    const auto unit = gauss16::bernstein_basis(0.0, 1.0);
    ASSERT_TRUE(unit);
    static constexpr double binomial[8] = {1, 7, 21, 35, 35, 21, 7, 1};
    for (std::size_t k = 0; k < 8; ++k) {
        const Enclosure e = (*unit)[k];
        EXPECT_GE(e.lower, 0.0);
        EXPECT_LE(e.upper, 1.0);
        // The range on [0, 1] runs from 0 to the value at k/7.
        const double x = static_cast<double>(k) / 7.0;
        // The function C(7,k)·x^k·(1-x)^(7-k) is largest at x = k/7. For k = 1 that is (6/7)^6,
        // about 0.397. For k = 0 and k = 7 pow(0, 0) is 1, so the peak is 1.
        const double peak = binomial[k] * std::pow(x, static_cast<double>(k)) * std::pow(1.0 - x, 7.0 - static_cast<double>(k));
        EXPECT_TRUE(contains(e, 0.0) && contains(e, peak)) << k << " " << describe(e);
    }
    // Arguments that reach outside [0, 1] or are NaN get no result.
    EXPECT_FALSE(gauss16::bernstein_basis(-0.1, 0.5));
    EXPECT_FALSE(gauss16::bernstein_basis(0.5, 1.5));
    EXPECT_FALSE(gauss16::bernstein_basis(std::nan(""), 0.5));
}

// The rule is exact for degree 31, so the interval sum of weight times polynomial value holds
// the exact integral.
TEST(Gauss16, RandomDegree31PolynomialsHoldTheExactIntegral) {
    std::mt19937_64 rng(1603);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int n = 0; n < 300; ++n) {
        std::vector<double> c(32);
        for (double& cj : c) {
            cj = 2.0 * unit(rng) - 1.0;
        }
        double a = unit(rng);
        double b = unit(rng);
        // Every third round takes an interval narrower than 2^-20, where the widening is large
        // compared with the interval itself.
        if (n % 3 == 0) {
            b = a + std::ldexp(unit(rng), -20);
        }
        if (a > b) {
            std::swap(a, b);
        }
        // Equal ends, or a narrow interval pushed past 1, would be refused by rule, so the round
        // is dropped.
        if (!(a < b) || b > 1.0) {
            continue;
        }
        Enclosure sum{0.0, 0.0};
        for (unsigned i = 0; i < 16; ++i) {
            const auto p = gauss16::rule(i, a, b);
            ASSERT_TRUE(p);
            // Horner's scheme runs on intervals from c[31] down to c[0], so the value covers the
            // polynomial at every point of the node's enclosure.
            Enclosure value = interval::point(c[31]);
            for (int j = 30; j >= 0; --j) {
                value = interval::add(interval::mul(value, p->node), interval::point(c[static_cast<std::size_t>(j)]));
            }
            sum = interval::add(sum, interval::mul(p->weight, value));
        }
        // The oracle rounds the exact integral down and up. A sum that holds both bounds must hold
        // the integral between them.
        const oracle::Rounded exact = oracle::polynomial_integral(c, a, b);
        EXPECT_TRUE(sum.lower <= exact.down && exact.up <= sum.upper) << n << " " << describe(sum);
    }
}

}  // namespace
}  // namespace velmora::dsp
