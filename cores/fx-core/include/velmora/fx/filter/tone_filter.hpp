#pragma once

#include <array>
#include <cmath>

#include "velmora/fx/filter/smoothing.hpp"

namespace velmora::fx {

// One switchable one-pole section of a tone filter (trapezoidal integrator, gain G = w/(1+w)).
struct ToneSection {
    double state_left = 0.0;
    double state_right = 0.0;
    double coefficient = 0.0;         // G in use
    double coefficient_target = 0.0;
    double coefficient_smoothing = 1.0;
    double mix = 0.0;                 // 0 = section off, 1 = fully in
    double mix_target = 0.0;
    double mix_smoothing = 1.0;
    // Set once a smoothing step leaves its value unchanged: with the same target and factor
    // every later step would too, so the steps are skipped until set_cutoffs moves a target.
    bool mix_settled = false;
    bool coefficient_settled = false;
};

// A stereo low cut and high cut whose cutoffs and on/off switches glide over 12 ms.
// Designs happen in set_cutoffs (control side); process_section runs per frame on the audio
// thread and never allocates.
struct ToneFilter {
    ToneSection low_cut;
    ToneSection high_cut;
    double sample_rate = 48000.0;

    // Both sections off, states and coefficients zero.
    static ToneFilter create(double sample_rate);

    // Tunes both sections; 0, negative or non-finite frequencies switch a section off.
    // `running`: the owner has processed audio since it was built or reset; otherwise the new
    // settings apply at once with cleared states.
    void set_cutoffs(double low_hz, double high_hz, bool running);

    // Runs one section on a stereo frame in place and returns it: the low cut with
    // high_pass = true, then the high cut with high_pass = false.
    static std::array<double, 2>& process_section(ToneSection& section, std::array<double, 2>& frame, bool high_pass);
};

inline std::array<double, 2>& ToneFilter::process_section(ToneSection& s, std::array<double, 2>& frame,
                                                           bool high_pass) {
    if (!s.mix_settled) {
        const double mix = smooth_toward(s.mix, s.mix_target, s.mix_smoothing);
        s.mix_settled = mix == s.mix;
        s.mix = mix;
    }
    if (s.mix_target == 0.0 && s.mix <= 1e-10) {
        s.state_left = 0.0;
        s.state_right = 0.0;
        s.mix = 0.0;
        s.mix_target = 0.0;
        return frame;
    }
    if (!s.coefficient_settled) {
        const double g = smooth_toward(s.coefficient, s.coefficient_target, s.coefficient_smoothing);
        s.coefficient_settled = g == s.coefficient;
        s.coefficient = g;
    }
    const double g = s.coefficient;
    const double mix = s.mix;
    // Locals first: the frame and the section may not alias, and the states stay in registers.
    const double xl = frame[0], xr = frame[1];
    double sl = s.state_left, sr = s.state_right;
    auto channel = [g, mix, high_pass](double x, double& state) {
        const double v = (x - state) * g;
        const double low = state + v;
        const double next = low + v;
        // Decaying states stop at exact zero instead of running on subnormals.
        state = std::fabs(next) < 1e-24 ? 0.0 : next;
        const double y = high_pass ? x - low : low;
        if (mix == 1.0) return y;
        return high_pass ? x + mix * ((x - low) - x) : x + mix * (y - x);
    };
    const double yl = channel(xl, sl);
    const double yr = channel(xr, sr);
    s.state_left = sl;
    s.state_right = sr;
    frame[0] = yl;
    frame[1] = yr;
    return frame;
}

}  // namespace velmora::fx
