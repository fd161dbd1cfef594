#pragma once

#include <cmath>

namespace velmora::fx {

// One step of a smoothed value toward its target. A coefficient of 1 jumps; an infinite
// distance (target or current infinite) falls back to the weighted sum, which stays defined.
inline double smooth_toward(double current, double target, double coefficient) {
    if (coefficient == 1.0) return target;
    const double d = target - current;
    if (std::isfinite(d)) return current + coefficient * d;
    return target * coefficient + (1.0 - coefficient) * current;
}

}  // namespace velmora::fx
