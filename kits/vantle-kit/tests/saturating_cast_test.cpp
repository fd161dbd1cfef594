/*
 * Checks how a floating-point value becomes an integer: the fraction is cut toward zero, a value
 * beyond the target's range stops at its nearest limit, and NaN gives zero. Two tests compare
 * written-out inputs and results for signed and unsigned targets. A template then derives the edge
 * values of a type from numeric_limits and checks the same rules there. The tests share no
 * changing state, so their order does not matter.
 */
#include "velmora/kit/saturating_cast.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using velmora::kit::saturating_cast;
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(SaturatingCast, SignedTargets) {
    struct Case {
        double in;
        std::int64_t out;
    };
    // 9.3e18 lies just past 2^63 (about 9.22e18), so it must stop at the limit, while -2^63 is the
    // minimum itself and converts exactly. 2.9 and -2.9 tell truncation from rounding down, which
    // would give -3.
    const Case cases[] = {
        {nan, 0},
        {-nan, 0},
        {inf, std::numeric_limits<std::int64_t>::max()},
        {-inf, std::numeric_limits<std::int64_t>::min()},
        {9.3e18, std::numeric_limits<std::int64_t>::max()},
        {-9.3e18, std::numeric_limits<std::int64_t>::min()},
        {-9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
        {2.9, 2},
        {-2.9, -2},
        {-0.0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(saturating_cast<std::int64_t>(c.in), c.out) << c.in;
    }
    EXPECT_EQ(saturating_cast<std::int32_t>(3.0e9), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(saturating_cast<std::int32_t>(2147483647.0), 2147483647);
    EXPECT_EQ(saturating_cast<std::int32_t>(-2147483649.0), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(saturating_cast<std::int8_t>(-200.0f), -128);
}

TEST(SaturatingCast, UnsignedTargets) {
    EXPECT_EQ(saturating_cast<std::uint8_t>(300.0), 255);
    // 255.9 is above the maximum of 255, yet its integer part still fits.
    EXPECT_EQ(saturating_cast<std::uint8_t>(255.9), 255);
    EXPECT_EQ(saturating_cast<std::uint8_t>(-0.5), 0);
    EXPECT_EQ(saturating_cast<std::uint8_t>(-7.0), 0);
    EXPECT_EQ(saturating_cast<std::uint8_t>(nan), 0);
    EXPECT_EQ(saturating_cast<std::uint64_t>(inf), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(saturating_cast<std::uint64_t>(1.8446744073709552e19), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(saturating_cast<std::uint64_t>(-inf), 0u);
}

// NaN, both infinities, -0.5, 2^64 and the largest double below each bound, for every
// width the shell converts to.
template <class I>
void expect_bounds_table() {
    using L = std::numeric_limits<I>;
    const double two64 = 18446744073709551616.0;
    // digits leaves out the sign bit: 8 for uint8_t gives 256, 63 for int64_t gives 2^63.
    const double upper = std::ldexp(1.0, L::digits);  // one past max, exact
    const double below_upper = std::nextafter(upper, 0.0);
    EXPECT_EQ(saturating_cast<I>(nan), I{0});
    EXPECT_EQ(saturating_cast<I>(inf), L::max());
    EXPECT_EQ(saturating_cast<I>(-inf), L::min());
    EXPECT_EQ(saturating_cast<I>(-0.5), I{0});
    EXPECT_EQ(saturating_cast<I>(two64), L::max());
    EXPECT_EQ(saturating_cast<I>(upper), L::max());
    // Below 2^53 every integer is a double: the value below the bound is exact.
    const auto expected_below = static_cast<I>(below_upper);
    // The plain cast is a valid yardstick only because the truncated value fits the type; at
    // `upper` itself it would be undefined behaviour.
    EXPECT_EQ(saturating_cast<I>(below_upper), expected_below);
    EXPECT_LE(expected_below, L::max());
    if constexpr (L::is_signed) {
        const double lower = -upper;  // min itself, exact
        EXPECT_EQ(saturating_cast<I>(lower), L::min());
        // For int64_t the next double below -2^63 is 2048 lower, so it is out of range and must
        // stop at the minimum.
        EXPECT_EQ(saturating_cast<I>(std::nextafter(lower, -inf)), L::min());
        EXPECT_EQ(saturating_cast<I>(std::nextafter(lower, 0.0)), static_cast<I>(std::nextafter(lower, 0.0)));
    } else {
        EXPECT_EQ(saturating_cast<I>(std::nextafter(0.0, -inf)), I{0});
    }
}

TEST(SaturatingCast, BoundsTable) {
    expect_bounds_table<std::uint8_t>();
    expect_bounds_table<std::uint32_t>();
    expect_bounds_table<std::uint64_t>();
    // The one signed type here, so the only call that reaches the signed branch.
    expect_bounds_table<std::int64_t>();
    // The largest doubles below the 64-bit bounds land on exact integers.
    EXPECT_EQ(saturating_cast<std::uint64_t>(18446744073709549568.0), 18446744073709549568u);
    EXPECT_EQ(saturating_cast<std::int64_t>(9223372036854774784.0), 9223372036854774784);
    EXPECT_EQ(saturating_cast<std::uint8_t>(255.99999999999997), 255);
    EXPECT_EQ(saturating_cast<std::uint32_t>(4294967295.9999995), 4294967295u);
}

}  // namespace
