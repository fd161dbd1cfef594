/*
 * Computes the coefficients of a state variable filter from cutoff, Q and, in one variant, a gain
 * in decibels. Each setter replaces non-finite input by a default, clamps it and hands cutoff and
 * damping to retune(), which derives g, a1, a2 and a3.
 */
#include "velmora/fx/filter/tpt_svf.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora::fx {

TptSvf64 TptSvf64::create(float sample_rate) {
    TptSvf64 f;
    // The 8000 floor keeps 0.45 * sample_rate at 3600 or more, so the clamps in the setters have
    // valid bounds.
    f.sample_rate = std::isfinite(sample_rate) ? std::max(static_cast<double>(sample_rate), 8000.0) : 48000.0;
    f.cutoff = std::min(1000.0, 0.45 * f.sample_rate);
    f.k = 1.0;
    f.g = std::tan(std::numbers::pi * f.cutoff / f.sample_rate);
    f.a1 = 1.0 / (1.0 + f.g * (f.g + f.k));
    f.a2 = f.g * f.a1;
    f.a3 = f.g * f.a2;
    return f;
}

void TptSvf64::retune(double clamped_cutoff, double new_k) {
    // Unchanged settings cost nothing, and the tangent is recomputed only when the cutoff itself
    // moves.
    if (clamped_cutoff == cutoff && new_k == k) return;
    if (clamped_cutoff != cutoff) {
        cutoff = clamped_cutoff;
        g = std::tan(std::numbers::pi * cutoff / sample_rate);
    }
    k = new_k;
    a1 = 1.0 / (1.0 + g * (g + k));
    a2 = g * a1;
    a3 = g * a2;
}

void TptSvf64::set_cutoff_q(double cutoff_hz, double q) {
    const double fc = std::clamp(std::isfinite(cutoff_hz) ? cutoff_hz : 1000.0, 20.0, 0.45 * sample_rate);
    const double qq = std::isfinite(q) ? q : 1.0;
    retune(fc, qq > 32.0 ? 0.03125 : 1.0 / std::max(qq, 0.25));
}

void TptSvf64::set_cutoff_q_f32(float cutoff_hz, float q) {
    const double fc = std::clamp(std::isfinite(cutoff_hz) ? static_cast<double>(cutoff_hz) : 1000.0, 20.0,
                                 0.45 * sample_rate);
    const float qq = std::clamp(std::isfinite(q) ? q : 1.0f, 0.25f, 32.0f);
    retune(fc, 1.0 / static_cast<double>(qq));
}

double TptSvf64::set_cutoff_gain(double cutoff_hz, double q, double gain_db) {
    const double fc = std::clamp(std::isfinite(cutoff_hz) ? cutoff_hz : 1000.0, 20.0, 0.45 * sample_rate);
    const double qq = std::clamp(std::isfinite(q) ? q : 1.0, 0.25, 32.0);
    const double gain = std::isfinite(gain_db) ? gain_db : 0.0;
    // a is the square root of the linear gain: 20 dB gives a = 3.162, and a * a - 1 returns 9.
    const double a = gain > 48.0 ? 15.848931924611142 : std::pow(10.0, std::max(gain, -48.0) * 0.025);
    retune(fc, 1.0 / (qq * a));
    return a * a - 1.0;
}

}  // namespace velmora::fx
