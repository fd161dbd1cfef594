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

// The smoothing coefficient of a time constant: 1 − exp(−1/(seconds × rate)), exactly 1 (no
// smoothing) when that product is at most 2^-52 or not finite.
inline double time_coefficient(double seconds, double rate) {
    const double samples = seconds * rate;
    if (!(samples > 2.220446049250313e-16) || !std::isfinite(samples)) return 1.0;
    return -std::expm1(-1.0 / samples);
}

}  // namespace velmora::fx
