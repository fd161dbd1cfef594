/*
 * Checks the numeric edges of the saturating casts, rounding, addition and multiplication, and of
 * the mapping from velocities and key numbers to the range 0 to 127. Out-of-range input lands on
 * the nearest limit and NaN becomes 0, but an infinite velocity maps to 0 and not to 127. Results
 * are compared exactly, and the tests share nothing but the constants below.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "velmora/synth/support/saturate.hpp"
#include "velmora/synth/support/velocity.hpp"

namespace velmora::synth {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

TEST(SaturatingCasts, ClampToTheRangeAndNaNGivesZero) {
    EXPECT_EQ(saturate_cast<std::uint8_t>(nan), 0);
    EXPECT_EQ(saturate_cast<std::uint8_t>(-1.5), 0);
    EXPECT_EQ(saturate_cast<std::uint8_t>(255.9), 255);
    EXPECT_EQ(saturate_cast<std::uint8_t>(1e9f), 255);
    EXPECT_EQ(saturate_cast<std::int8_t>(-128.9), -128);
    EXPECT_EQ(saturate_cast<std::int8_t>(-2.7f), -2);
    EXPECT_EQ(saturate_cast<std::int32_t>(inf), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(saturate_cast<std::int32_t>(-inf), std::numeric_limits<std::int32_t>::min());
    // 2147483520 is 2^31 − 128, the largest float below 2^31, so it converts unchanged. The next
    // float is 2^31 itself and clamps.
    EXPECT_EQ(saturate_cast<std::int32_t>(2147483520.0f), 2147483520);
    EXPECT_EQ(saturate_cast<std::int32_t>(2147483648.0f), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(saturate_cast<std::uint64_t>(std::ldexp(1.0, 64)), u64_max);
    // Doubles just below 2^64 are 2048 apart, so this is the largest one that still fits.
    EXPECT_EQ(saturate_cast<std::uint64_t>(std::ldexp(1.0, 64) - 2048.0), u64_max - 2047);
    EXPECT_EQ(saturate_cast<std::int64_t>(-std::ldexp(1.0, 63)), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(saturate_cast<std::uint32_t>(-nan), 0u);
}

TEST(SaturatingCasts, RoundingGoesHalfAwayFromZero) {
    EXPECT_EQ(saturate_round<std::int32_t>(2.5), 3);
    EXPECT_EQ(saturate_round<std::int32_t>(-2.5), -3);
    // This is the largest float below 0.5. Adding 0.5 to it in float arithmetic rounds up to 1, so
    // rounding by add-and-truncate would fail here.
    EXPECT_EQ(saturate_round<std::int32_t>(0.49999997f), 0);
    EXPECT_EQ(saturate_round<std::uint8_t>(255.5), 255);
    EXPECT_EQ(saturate_round<std::uint8_t>(nan), 0);
}

TEST(SaturatingArithmetic, StopsAtTheLargestValue) {
    EXPECT_EQ(saturating_add(u64_max - 1, 1), u64_max);
    EXPECT_EQ(saturating_add(u64_max, 1), u64_max);
    EXPECT_EQ(saturating_mul(std::uint64_t{1} << 32, std::uint64_t{1} << 32), u64_max);
    EXPECT_EQ(saturating_mul(std::uint64_t{1} << 31, std::uint64_t{1} << 32), std::uint64_t{1} << 63);
    EXPECT_EQ(saturating_mul(u64_max, 0), 0u);
}

TEST(VelocityMap, NearestOf127StepsWithZeroForRelease) {
    struct Row {
        float velocity;
        int mapped;
    };
    // Velocity scales by 127 and then rounds: 0.003 gives 0.381 and so 0, while 0.004 gives 0.508
    // and so 1.
    const Row rows[] = {{0.0f, 0},     {-1.0f, 0},   {std::nanf(""), 0},
                        {static_cast<float>(inf), 0}, {0.003f, 0}, {0.004f, 1},
                        {0.5f, 64},  // 63.5: half away from zero
                        {1.0f, 127}, {1.7f, 127}};
    for (const Row& row : rows) EXPECT_EQ(map_velocity(row.velocity), row.mapped) << row.velocity;
    EXPECT_EQ(clamp_key(200), 127);
    EXPECT_EQ(clamp_key(127), 127);
    EXPECT_EQ(clamp_key(0), 0);
}

}  // namespace
}  // namespace velmora::synth
