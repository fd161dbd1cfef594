#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "velmora/synth/support/library_floats.hpp"

namespace velmora::synth {

// The set-up of a single-precision state-variable filter in trapezoidal (topology-preserving)
// form; its users run the per-sample recursion on these coefficients and states. Every value
// is a 32-bit float computed in 32-bit arithmetic. Retuning to unchanged values costs two
// comparisons: the tangent is computed only when the cutoff changes. Never allocates.
struct TptSvf32 {
    float rate = 48000.0f;   // Hz, at least 8000
    float g = 0.0f;          // tan(π · cutoff / rate)
    float cutoff = 1000.0f;  // Hz, 20 .. 0.45 · rate
    float k = 2.0f;          // damping, 1 / Q
    float a1 = 0.0f;         // 1 / (1 + g · (g + k))
    float a2 = 0.0f;         // g · a1
    float a3 = 0.0f;         // g · a2
    float state1 = 0.0f;
    float state2 = 0.0f;
    std::uint8_t flag = 0;

    // Cutoff min(0.45 · rate, 1000) Hz and k = 2; a non-finite rate is 48000, a lower one 8000.
    static TptSvf32 create(float sample_rate);

    // Resonance 0..1 (non-finite: 0) gives k = 2 − 1.9 · resonance; a non-finite cutoff is 1000.
    void set_cutoff_resonance(float cutoff_hz, float resonance) { retune(cutoff_hz, resonance_damping(resonance)); }
    // Q 0.25..32 (non-finite: 1) gives k = 1 / Q.
    void set_cutoff_q(float cutoff_hz, float q);

    // The cutoff a retune to `cutoff_hz` takes: 1000 when not finite, then 20 .. 0.45 · rate.
    float limited_cutoff(float cutoff_hz) const noexcept {
        return std::min(0.45f * rate, std::max(20.0f, std::isfinite(cutoff_hz) ? cutoff_hz : 1000.0f));
    }
    // The damping `set_cutoff_resonance` takes.
    static float resonance_damping(float resonance) noexcept {
        return 2.0f - 1.9f * (std::isfinite(resonance) ? std::clamp(resonance, 0.0f, 1.0f) : 0.0f);
    }

    // What a filter at `rate` holds once tuned to a limited cutoff with damping k.
    struct Tuning {
        float g = 0.0f;
        float a1 = 0.0f;
        float a2 = 0.0f;
        float a3 = 0.0f;
    };
    static float tangent_argument(float cutoff, float rate) noexcept { return 3.1415927f * cutoff / rate; }
    static float tangent(float cutoff, float rate) noexcept { return tan_as_library(tangent_argument(cutoff, rate)); }
    static Tuning tuning(float g, float k) noexcept {
        Tuning t;
        t.g = g;
        t.a1 = 1.0f / (1.0f + g * (g + k));
        t.a2 = g * t.a1;
        t.a3 = g * t.a2;
        return t;
    }
    // The state a retune leaves, from a tuning computed ahead.
    void take(float limited, float damping, const Tuning& t) noexcept {
        cutoff = limited;
        k = damping;
        g = t.g;
        a1 = t.a1;
        a2 = t.a2;
        a3 = t.a3;
    }

    friend bool operator==(const TptSvf32&, const TptSvf32&) = default;

private:
    void retune(float cutoff_hz, float damping) {
        const float wanted = limited_cutoff(cutoff_hz);
        if (wanted == cutoff && damping == k) return;
        retune_to(wanted, damping);
    }
    void retune_to(float wanted, float damping);
    void set_coefficients();
};

}  // namespace velmora::synth
