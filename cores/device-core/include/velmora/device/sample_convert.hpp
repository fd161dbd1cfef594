#pragma once

#include <cstdint>

namespace velmora::device {

// The float sample for device channel `channel` of `channels` from one stereo frame: mono gets
// the average, channels past the first two get silence; non-finite gives 0; clamped to -1..1.
float output_channel_sample(float left, float right, std::uint64_t channel, std::uint64_t channels) noexcept;

// Conversions of a sample already within -1..1. Products are formed in float; integers are
// truncated toward zero and saturated; unsigned formats are the signed value offset by half.
std::int8_t to_i8(float x) noexcept;
std::int16_t to_i16(float x) noexcept;
std::int32_t to_i32(float x) noexcept;
std::int64_t to_i64(float x) noexcept;
std::uint8_t to_u8(float x) noexcept;
std::uint16_t to_u16(float x) noexcept;
std::uint32_t to_u32(float x) noexcept;
std::uint64_t to_u64(float x) noexcept;

}  // namespace velmora::device
