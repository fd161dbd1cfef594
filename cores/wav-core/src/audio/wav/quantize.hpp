#pragma once

#include <cstdint>
#include <optional>

namespace velmora::wav::detail {

// Triangular-PDF dither to `bits`-bit integers: round(x × 2^(bits−1) + d), halves away from zero,
// clamped; d is the difference of two SplitMix64 uniforms (the state advances by two steps) or 0
// without a state. NaN gives 0, infinities the extremes.
std::int32_t quantize(float sample, unsigned bits, std::optional<std::uint64_t>& state);

}  // namespace velmora::wav::detail
