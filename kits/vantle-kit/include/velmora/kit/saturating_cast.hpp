#pragma once

#include <cmath>
#include <concepts>
#include <limits>

namespace velmora::kit {

// Float to integer that never overflows: NaN gives 0, values beyond the target's range give
// its extreme, everything else truncates toward zero like a plain cast.
template <std::integral I, std::floating_point F>
constexpr I saturating_cast(F value) noexcept {
    const auto v = static_cast<long double>(value);
    if (v != v) {
        return 0;
    }
    // 2^digits is exact in a long double and is one past the largest value of I.
    constexpr long double above = [] {
        long double p = 1.0L;
        for (int i = 0; i < std::numeric_limits<I>::digits; ++i) {
            p *= 2.0L;
        }
        return p;
    }();
    if (v >= above) {
        return std::numeric_limits<I>::max();
    }
    if constexpr (std::numeric_limits<I>::is_signed) {
        if (v <= -above) {
            return std::numeric_limits<I>::min();
        }
    } else {
        if (v <= -1.0L) {
            return 0;
        }
    }
    return static_cast<I>(v);
}

}  // namespace velmora::kit
