#pragma once

#include <cmath>

namespace velmora::fx::curves {

// v / √(v² + 1): smooth, towards ±1.
inline float algebraic(float v) { return v / std::sqrt(v * v + 1.0f); }

// (1 − k²/3)·k with k = v clamped to [−1, 1]: a soft clipper reaching ±2/3.
inline float cubic(float v) {
    const float k = v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
    return (1.0f - k * k / 3.0f) * k;
}

// The algebraic curve moved along by 0.42 and back down to 0 at v = 0 with slope 1
// (1.2759466 = (1 + 0.42²)^1.5): uneven, towards about +0.782 and −1.770.
inline float biased(float v) {
    const float u = v + 0.42f;
    return (u / std::sqrt(u * u + 1.0f) - 0.38723248f) * 1.2759466f;
}

}  // namespace velmora::fx::curves
