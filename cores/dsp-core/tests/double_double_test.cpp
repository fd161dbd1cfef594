/*
 * Checks the double-double arithmetic: the error-free sum and product, renormalisation, and the
 * adding and multiplying of pairs. Random operands go through the MPFR oracle, which decides
 * whether hi and lo together equal the exact result. The other tests use small hand-picked values
 * whose exact answers can be worked out on paper.
 */
#include <bit>
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "support/mpfr_oracle.hpp"
#include "velmora/dsp/double_double.hpp"

namespace velmora::dsp {
namespace {

// Finite doubles of moderate exponent with random signs and mantissas, so no product underflows.
double moderate(std::uint64_t& seed, int exponent_span) {
    // The seed is both the generator's state and its output, so a run from the same start repeats
    // the same operands.
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const std::uint64_t bits = seed;
    // A span of 300 gives biased exponents 723 to 1323, that is 2^-300 to 2^300. The smallest
    // product is then near 2^-600, and its low part still lies far above the underflow limit.
    const std::uint64_t exponent = 1023 - exponent_span + (bits >> 40) % (2 * exponent_span + 1);
    return std::bit_cast<double>((bits & 0x8000000000000000ull) | (exponent << 52) | (bits & 0x000fffffffffffffull));
}

TEST(DoubleDouble, TwoSumAndTwoProdAreExact) {
    std::uint64_t seed = 3;
    for (int i = 0; i < 20000; ++i) {
        const double a = moderate(seed, 300);
        // Odd rounds hold b between about 2^-5 and 2^5 while a keeps its wide range.
        const double b = moderate(seed, i % 2 == 0 ? 300 : 5);
        const DoubleDouble s = dd::two_sum(a, b);
        ASSERT_TRUE(oracle::is_exact_sum(a, b, s.hi, s.lo)) << std::hexfloat << a << " + " << b;
        EXPECT_EQ(s.hi, a + b);
        const DoubleDouble p = dd::two_prod(a, b);
        ASSERT_TRUE(oracle::is_exact_product(a, b, p.hi, p.lo)) << std::hexfloat << a << " * " << b;
        EXPECT_EQ(p.hi, a * b);
        // The fast form is exact only when the operand of larger magnitude comes first, so the
        // operands are ordered here before it is compared with two_sum.
        const DoubleDouble big_first = std::fabs(a) >= std::fabs(b) ? dd::fast_two_sum(a, b) : dd::fast_two_sum(b, a);
        EXPECT_EQ(big_first, s);
    }
}

TEST(DoubleDouble, RenormaliseKeepsTheValueAndMakesTheLowPartSmall) {
    const DoubleDouble r = dd::renormalise(1.0, 0x1.8p-40);
    EXPECT_EQ(r.hi, 1.0 + 0x1.8p-40);
    EXPECT_EQ(r.lo, 0.0);
    // The sum rounds up to 1 + 2^-52, so the low part must come out negative, just under 2^-53 in
    // size.
    const DoubleDouble t = dd::renormalise(1.0, 0x1.0000001p-53);  // just over half an ulp of 1
    EXPECT_EQ(t.hi, std::nextafter(1.0, 2.0));
    EXPECT_TRUE(oracle::is_exact_sum(1.0, 0x1.0000001p-53, t.hi, t.lo));
    EXPECT_LE(std::fabs(t.lo), 0x1.0p-53);
}

TEST(DoubleDouble, AccumulationKeepsWhatAPlainSumDrops) {
    DoubleDouble acc{1.0, 0.0};
    double plain = 1.0;
    // 2^20 additions of 2^-70 make 2^-50. Each addend is far below half an ulp of 1, so the plain
    // sum never moves, while the pair gathers them in lo until they reach hi.
    for (int i = 0; i < (1 << 20); ++i) {
        acc = dd::add(acc, 0x1.0p-70);
        plain += 0x1.0p-70;
    }
    EXPECT_EQ(plain, 1.0);
    EXPECT_EQ(acc.hi, 1.0 + 0x1.0p-50);
    EXPECT_EQ(acc.lo, 0.0);

    // Doubles near 1e16 are 2 apart, so the 0.5 can live only in the low part. Once the high parts
    // cancel, 0.5 + 0.25 must remain.
    DoubleDouble cancel = dd::add(DoubleDouble{1e16, 0.5}, DoubleDouble{-1e16, 0.25});
    EXPECT_EQ(cancel.hi, 0.75);
    const DoubleDouble tenth = dd::mul(DoubleDouble{0.1, 0.0}, 3.0);
    EXPECT_TRUE(oracle::is_exact_product(0.1, 3.0, tenth.hi, tenth.lo));
}

TEST(DoubleDouble, AccumulatePairs) {
    // Both zero: the sign of hi + hi survives, where a two-sum would give +0.
    EXPECT_TRUE(std::signbit(dd::accumulate({-0.0, 0.0}, {-0.0, 0.0}).hi));
    EXPECT_FALSE(std::signbit(dd::accumulate({-0.0, 0.0}, {0.0, 0.0}).hi));
    // Cancelling high parts keep the low parts.
    EXPECT_EQ(dd::accumulate({1.0, 0x1p-60}, {-1.0, 0.0}), (DoubleDouble{0x1p-60, 0.0}));
    // An unnormalised input pair is folded first.
    const DoubleDouble sum = dd::accumulate({0.0, 0.0}, {0x1p-60, 1.0});
    EXPECT_EQ(sum, (DoubleDouble{1.0, 0x1p-60}));
}

}  // namespace
}  // namespace velmora::dsp
