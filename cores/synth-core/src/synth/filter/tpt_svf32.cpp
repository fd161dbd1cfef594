/*
 * Tunes a state-variable filter: cutoff and damping go into g and k, from which set_coefficients
 * derives a1 to a3, so it must run after either changes.
 */
#include "velmora/synth/filter/tpt_svf32.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::synth {

TptSvf32 TptSvf32::create(float sample_rate) {
    TptSvf32 f;
    f.rate = std::isfinite(sample_rate) ? std::max(sample_rate, 8000.0f) : 48000.0f;
    f.cutoff = std::min(0.45f * f.rate, 1000.0f);
    f.g = tangent(f.cutoff, f.rate);
    f.k = 2.0f;
    f.set_coefficients();
    return f;
}

void TptSvf32::set_cutoff_q(float cutoff_hz, float q) {
    const float clamped = std::isfinite(q) ? std::clamp(q, 0.25f, 32.0f) : 1.0f;
    // Damping is the reciprocal of Q, so the clamp keeps it between 1/32 and 4.
    retune(cutoff_hz, 1.0f / clamped);
}

void TptSvf32::retune_to(float wanted, float damping) {
    // The tangent is recomputed only for a new cutoff; written this way, the test also lets a NaN
    // through to the recomputation.
    if (!(wanted == cutoff)) {
        cutoff = wanted;
        g = tangent(cutoff, rate);
    }
    k = damping;
    set_coefficients();
}

void TptSvf32::set_coefficients() {
    const Tuning t = tuning(g, k);
    a1 = t.a1;
    a2 = t.a2;
    a3 = t.a3;
}

}  // namespace velmora::synth
