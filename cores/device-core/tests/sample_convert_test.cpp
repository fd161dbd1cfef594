/*
 * Checks how float samples become signed and unsigned integers of 8 to 64 bits, and how a
 * left/right pair is spread over output channels. Exact expectations cover full scale, zero and
 * one half, and double arithmetic supplies those for fractional inputs. The tests share no state,
 * so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "velmora/device/sample_convert.hpp"

namespace velmora::device {
namespace {

// Each unsigned value is the signed one plus half the range: 0.5f gives 64 as i8 and 64 + 128 =
// 192 as u8.
struct ConvertCase {
    float x;
    std::int8_t i8;
    std::int16_t i16;
    std::int32_t i32;
    std::int64_t i64;
    std::uint8_t u8;
    std::uint16_t u16;
    std::uint32_t u32;
    std::uint64_t u64;
};

TEST(SampleConvert, TenFormatsClipRoundAndOffset) {
    // Only positive full scale clips: 1.0f · 128 = 128 does not fit int8_t, so 127 is expected,
    // while -1.0f reaches -128 exactly.
    const ConvertCase cases[] = {
        {1.0f, 127, 32767, INT32_MAX, INT64_MAX, 255, 0xFFFF, 0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFull},
        {-1.0f, -128, -32768, INT32_MIN, INT64_MIN, 0, 0x0000, 0u, 0ull},
        {0.0f, 0, 0, 0, 0, 0x80, 0x8000, 0x80000000u, 0x8000000000000000ull},
        {0.5f, 64, 16384, 1073741824, 4611686018427387904ll, 192, 0xC000, 0xC0000000u, 0xC000000000000000ull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(to_i8(c.x), c.i8);
        EXPECT_EQ(to_i16(c.x), c.i16);
        EXPECT_EQ(to_i32(c.x), c.i32);
        EXPECT_EQ(to_i64(c.x), c.i64);
        EXPECT_EQ(to_u8(c.x), c.u8);
        EXPECT_EQ(to_u16(c.x), c.u16);
        EXPECT_EQ(to_u32(c.x), c.u32);
        EXPECT_EQ(to_u64(c.x), c.u64);
    }
}

TEST(SampleConvert, TruncatesTowardZero) {
    // Scaling by a power of two is exact in float, so double arithmetic gives the expected values.
    for (float x : {0.999f, -0.999f, -0.001f, 1e-9f, -1e-9f, 0.3333f}) {
        SCOPED_TRACE(x);
        // Inputs stay inside (-1, 1), so the products fit their types and the casts below need no
        // clipping.
        const double d = static_cast<double>(x);
        EXPECT_EQ(to_i8(x), static_cast<std::int8_t>(std::trunc(d * 128.0)));
        EXPECT_EQ(to_i16(x), static_cast<std::int16_t>(std::trunc(d * 32768.0)));
        EXPECT_EQ(to_i32(x), static_cast<std::int32_t>(std::trunc(d * 2147483648.0)));
        EXPECT_EQ(to_i64(x), static_cast<std::int64_t>(std::trunc(d * 9223372036854775808.0)));
        EXPECT_EQ(to_u8(x), static_cast<std::uint8_t>(to_i8(x) + 128));
        EXPECT_EQ(to_u16(x), static_cast<std::uint16_t>(to_i16(x) + 32768));
        // The sum needs 64 bits, since a positive int32_t plus 2^31 exceeds INT32_MAX.
        EXPECT_EQ(to_u32(x), static_cast<std::uint32_t>(static_cast<std::int64_t>(to_i32(x)) + 2147483648ll));
    }
    EXPECT_EQ(to_i8(0.999f), 127);
    EXPECT_EQ(to_i8(-0.999f), -127);
    // -0.001 · 32768 = -32.768, which flooring or rounding to nearest would turn into -33.
    EXPECT_EQ(to_i16(-0.001f), -32);
}

TEST(SampleConvert, ChannelMapping) {
    // A single output channel takes the mean of both sides: (0.2 + 0.6) / 2 = 0.4.
    EXPECT_FLOAT_EQ(output_channel_sample(0.2f, 0.6f, 0, 1), 0.4f);
    EXPECT_FLOAT_EQ(output_channel_sample(1.0f, 1.0f, 0, 1), 1.0f);
    EXPECT_FLOAT_EQ(output_channel_sample(3.0f, 3.0f, 0, 1), 1.0f);
    EXPECT_FLOAT_EQ(output_channel_sample(-3.0f, 0.5f, 0, 6), -1.0f);
    EXPECT_FLOAT_EQ(output_channel_sample(0.1f, 0.3f, 1, 6), 0.3f);
    for (std::uint64_t w = 2; w < 6; ++w) EXPECT_EQ(output_channel_sample(0.1f, 0.3f, w, 6), 0.0f);
    EXPECT_EQ(output_channel_sample(std::nanf(""), 0.0f, 0, 2), 0.0f);
    // A non-finite value becomes silence instead of being clipped to 1.
    EXPECT_EQ(output_channel_sample(std::numeric_limits<float>::infinity(), 0.0f, 0, 1), 0.0f);
}

}  // namespace
}  // namespace velmora::device
