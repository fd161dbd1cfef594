#pragma once

#include <cmath>

namespace velmora::synth::modular {

// A phase in cycles brought back into [0, 1): one step either way for the usual small
// advances, fmod for anything further.
inline double wrap_unit(double p) noexcept {
    if (p >= 0.0 && p < 1.0) return p;
    if (p >= 1.0 && p < 2.0) return p - 1.0;
    if (p > -1.0 && p < 0.0) return p + 1.0;
    const double f = std::fmod(p, 1.0);
    return f < 0.0 ? f + 1.0 : f;
}

// fmod(p, 1), plus 1 when negative; 0 when not finite.
inline double start_unit(double p) noexcept {
    if (!std::isfinite(p)) return 0.0;
    const double f = std::fmod(p, 1.0);
    return f < 0.0 ? f + 1.0 : f;
}

}  // namespace velmora::synth::modular
