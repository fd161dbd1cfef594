/*
 * Turns float samples into the integer formats a device may want, with full scale at 1.0 either
 * side of zero; output_channel_sample picks and limits the sample for one output channel.
 */
#include "velmora/device/sample_convert.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::device {

float output_channel_sample(float left, float right, std::uint64_t channel, std::uint64_t channels) noexcept {
    float s = 0.0f;
    // A single output channel gets the average of both sides; channels from the third on stay
    // silent.
    if (channels < 2) s = (left + right) * 0.5f;
    else if (channel == 0) s = left;
    else if (channel == 1) s = right;
    if (!std::isfinite(s)) return 0.0f;
    return std::clamp(s, -1.0f, 1.0f);
}

std::int8_t to_i8(float x) noexcept {
    // 1.0 scales to 128, which is clamped to 127, while -1.0 reaches -128 exactly.
    return static_cast<std::int8_t>(std::clamp(x * 128.0f, -128.0f, 127.0f));
}

std::int16_t to_i16(float x) noexcept {
    return static_cast<std::int16_t>(std::clamp(x * 32768.0f, -32768.0f, 32767.0f));
}

std::int32_t to_i32(float x) noexcept {
    const float p = x * 2147483648.0f;
    if (!(p == p)) return 0;
    // Checked before the cast, because 2^31 does not fit and converting it would be undefined.
    if (p >= 2147483648.0f) return INT32_MAX;
    if (p <= -2147483648.0f) return INT32_MIN;
    return static_cast<std::int32_t>(p);
}

std::int64_t to_i64(float x) noexcept {
    const float p = x * 9223372036854775808.0f;
    if (!(p == p)) return 0;
    if (p >= 9223372036854775808.0f) return INT64_MAX;
    if (p <= -9223372036854775808.0f) return INT64_MIN;
    return static_cast<std::int64_t>(p);
}

// The unsigned forms move the midpoint: here 0.0 becomes 0x80 and -1.0 becomes 0.
std::uint8_t to_u8(float x) noexcept { return static_cast<std::uint8_t>(static_cast<std::uint8_t>(to_i8(x)) + 0x80u); }
std::uint16_t to_u16(float x) noexcept { return static_cast<std::uint16_t>(static_cast<std::uint16_t>(to_i16(x)) ^ 0x8000u); }
std::uint32_t to_u32(float x) noexcept { return static_cast<std::uint32_t>(to_i32(x)) + 0x80000000u; }
std::uint64_t to_u64(float x) noexcept { return static_cast<std::uint64_t>(to_i64(x)) ^ 0x8000000000000000ull; }

}  // namespace velmora::device
