#pragma once

#include <cmath>

namespace velmora::synth {

// The floating-point remainder of `v` by `period`, lifted into 0..period.
inline double non_negative_remainder(double v, double period) noexcept {
    double r = std::fmod(v, period);
    if (r < 0.0) r += period;
    return r;
}

}  // namespace velmora::synth
