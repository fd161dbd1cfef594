#pragma once

#include <bit>
#include <cstdint>

namespace velmora::piano_roll::detail {

// Prints the text and aborts: a broken internal invariant.
[[noreturn]] void stop_fixed(const char* text) noexcept;

// Clamp whose comparisons fail on NaN, so a NaN value passes through.
template <class T>
constexpr T clamp_fail(T v, T lo, T hi) noexcept {
    return v < lo ? lo : (v > hi ? hi : v);
}

// Clamp that asserts its bounds.
double clamp_checked(double v, double lo, double hi) noexcept;

// IEEE total order of doubles (NaNs sort past the infinities by sign).
inline std::int64_t total_key(double v) noexcept {
    auto bits = std::bit_cast<std::int64_t>(v);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}
inline std::int32_t total_key(float v) noexcept {
    auto bits = std::bit_cast<std::int32_t>(v);
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

}  // namespace velmora::piano_roll::detail
