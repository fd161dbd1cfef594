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
    s.mix = smooth_toward(s.mix, s.mix_target, s.mix_smoothing);
    if (s.mix_target == 0.0 && s.mix <= 1e-10) {
        s.state_left = 0.0;
        s.state_right = 0.0;
        s.mix = 0.0;
        s.mix_target = 0.0;
        return frame;
    }
    s.coefficient = smooth_toward(s.coefficient, s.coefficient_target, s.coefficient_smoothing);
    const double g = s.coefficient;
    const double mix = s.mix;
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
    frame[0] = channel(frame[0], s.state_left);
    frame[1] = channel(frame[1], s.state_right);
    return frame;
}

}  // namespace velmora::fx
