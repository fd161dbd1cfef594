#pragma once

#include <cmath>

namespace velmora::tempo::detail {

// Clamps to 0..1; a value that is not a number becomes 0.
inline float clamp_unit(float x) {
    if (!(x > 0.0f)) return 0.0f;
    return x < 1.0f ? x : 1.0f;
}

// The larger of two values; a value that is not a number never wins.
inline float max_number(float a, float b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return a < b ? b : a;
}

// Strict order by value with values that are not numbers last.
inline bool earlier(float a, float b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}

}  // namespace velmora::tempo::detail
