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

// The stored rate of a reconstructed plant: non-finite gives 48000, else [8000, 1536000].
inline float plant_rate(float rate) noexcept {
    if (!std::isfinite(rate)) return 48000.0f;
    return rate < 8000.0f ? 8000.0f : (rate > 1536000.0f ? 1536000.0f : rate);
}

}  // namespace velmora::synth::modular
