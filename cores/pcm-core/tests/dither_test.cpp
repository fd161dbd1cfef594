/*
 * Checks Dither's quantization of floats to signed integers, without noise against fixed values
 * and with noise against the SplitMix64 generator behind it. Seeded runs are compared through the
 * generator state and through a second instance with the same seed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "velmora/pcm/dither.hpp"

namespace velmora::pcm {
namespace {

// The amount the generator state advances per draw.
constexpr std::uint64_t gamma = 0x9e3779b97f4a7c15ULL;

TEST(DitherOff, QuantizeTable) {
    struct Case {
        float x;
        unsigned bits;
        std::int32_t expected;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {1.0f, 16, 32767},   {-1.0f, 16, -32768}, {0.5f, 16, 16384},
        {std::nanf(""), 16, 0}, {inf, 16, 32767},  {-inf, 16, -32768},
        // Halves round away from zero: 2.5 / 32768 and -2.5 / 32768.
        {2.5f / 32768.0f, 16, 3}, {-2.5f / 32768.0f, 16, -3},
        {1.0f, 24, 8388607}, {-1.0f, 24, -8388608}, {0.25f, 8, 32},
        {1.0f, 32, 2147483647}, {-1.0f, 32, std::numeric_limits<std::int32_t>::min()},
    };
    for (const Case& c : cases) {
        Dither d = Dither::off();
        EXPECT_EQ(d.quantize(c.x, c.bits), c.expected) << c.x << " at " << c.bits;
        EXPECT_FALSE(d.state().has_value());
    }
}

TEST(DitherOn, SplitMix64Sequence) {
    // The first outputs of SplitMix64 seeded with 0 are published reference values.
    EXPECT_EQ(splitmix64_mix(0 + gamma), 0xe220a8397b1dcdafULL);
    EXPECT_EQ(splitmix64_mix(0 + 2 * gamma), 0x6e789e6aa1b965f4ULL);
    EXPECT_EQ(splitmix64_mix(0 + 3 * gamma), 0x06c45d188009454fULL);

    Dither d = Dither::seeded(0);
    const std::int32_t first = d.quantize(0.0f, 16);
    ASSERT_TRUE(d.state().has_value());
    // Each quantize call draws twice, so the state moves by two steps.
    EXPECT_EQ(*d.state(), 2 * gamma);
    // noise = u(z2) - u(z1) from the two reference outputs above.
    const double u1 = static_cast<double>(0xe220a8397b1dcdafULL >> 11) * 0x1.0p-53;
    const double u2 = static_cast<double>(0x6e789e6aa1b965f4ULL >> 11) * 0x1.0p-53;
    EXPECT_EQ(first, static_cast<std::int32_t>(std::round(u2 - u1)));
    d.quantize(0.0f, 16);
    EXPECT_EQ(*d.state(), 4 * gamma);
}

TEST(DitherOn, TwoWritersSeededAlikeMatchAndStayInRange) {
    Dither a = Dither::seeded(12345);
    Dither b = Dither::seeded(12345);
    std::int64_t sum = 0;
    for (int i = 0; i < 20000; ++i) {
        // The amplitude of 1.2 drives some samples past full scale, so the range checks also cover
        // clipping.
        const float x = static_cast<float>(std::sin(i * 0.01)) * 1.2f;
        const std::int32_t qa = a.quantize(x, 16);
        EXPECT_EQ(qa, b.quantize(x, 16));
        EXPECT_GE(qa, -32768);
        EXPECT_LE(qa, 32767);
    }
    // Triangular noise on silence stays within one step and averages out.
    Dither c = Dither::seeded(7);
    for (int i = 0; i < 20000; ++i) {
        const std::int32_t q = c.quantize(0.0f, 16);
        EXPECT_LE(std::abs(q), 1);
        sum += q;
    }
    // A limit of 400 over 20000 samples allows a mean offset of 0.02 steps.
    EXPECT_LT(std::abs(sum), 400);
}

}  // namespace
}  // namespace velmora::pcm
