#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace velmora::synth {

// Float to integer with saturation at the integer's range and NaN giving 0; the fraction is
// cut toward zero.
template <std::integral I, std::floating_point F>
constexpr I saturate_cast(F value) noexcept {
    if (value != value) return 0;
    // max() of a wide integer rounds up to the next power of two here, so `>=` is exact.
    constexpr F lowest = static_cast<F>(std::numeric_limits<I>::min());
    constexpr F highest = static_cast<F>(std::numeric_limits<I>::max());
    if (value <= lowest) return std::numeric_limits<I>::min();
    if (value >= highest) return std::numeric_limits<I>::max();
    return static_cast<I>(value);
}

// The nearest integer (halves away from zero), saturated as above.
template <std::integral I, std::floating_point F>
I saturate_round(F value) noexcept {
    return saturate_cast<I>(std::round(value));
}

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

constexpr std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

}  // namespace velmora::synth
