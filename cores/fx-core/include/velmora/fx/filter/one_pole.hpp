#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace velmora::fx {

// A single-precision one-pole smoother that jumps a whole block in one step: one power per
// block instead of one multiplication per sample. Never allocates.
struct OnePole {
    float value = 0.0f;        // smoothed output
    float target = 0.0f;
    float coefficient = 0.0f;  // per-sample coefficient in 0..1, set by the owner

    // Advances by n samples and returns the new value; n = 0 returns the value unchanged.
    // Counts above 2^31 - 1 count as 2^31 - 1 (the f32 power is saturated long before).
    float advance(std::uint64_t n) {
        if (n == 0) return value;
        const auto k = static_cast<float>(std::min<std::uint64_t>(n, 2147483647u));
        const float p = std::pow(1.0f - coefficient, k);
        value = (value - target) * p + target;
        return value;
    }
};

}  // namespace velmora::fx
