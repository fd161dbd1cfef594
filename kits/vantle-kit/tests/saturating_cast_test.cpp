#include "velmora/kit/saturating_cast.hpp"

#include <gtest/gtest.h>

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
    EXPECT_EQ(saturating_cast<std::uint8_t>(255.9), 255);
    EXPECT_EQ(saturating_cast<std::uint8_t>(-0.5), 0);
    EXPECT_EQ(saturating_cast<std::uint8_t>(-7.0), 0);
    EXPECT_EQ(saturating_cast<std::uint8_t>(nan), 0);
    EXPECT_EQ(saturating_cast<std::uint64_t>(inf), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(saturating_cast<std::uint64_t>(1.8446744073709552e19), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(saturating_cast<std::uint64_t>(-inf), 0u);
}

}  // namespace
