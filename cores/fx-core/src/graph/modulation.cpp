// The stereo motion's per-frame arithmetic: tremolo and constant-power auto-pan.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "velmora/fx/graph/studio_processor.hpp"

namespace velmora::fx {

// Warps the phase so that `symmetry` lands on half a cycle, then takes a cosine: x = 0 gives 1, x
// = `symmetry` gives -1. `shape` blends towards 7c/(6|c|+1), which keeps -1, 0 and 1 fixed but
// squares the wave up: c = 0.5 becomes 3.5/4 = 0.875.
double StereoMotion::shaped(double x, double shape, double symmetry) {
    const double w = x < symmetry ? x * 0.5 / symmetry : (x - symmetry) * 0.5 / (1.0 - symmetry) + 0.5;
    const double c = std::cos(2.0 * std::numbers::pi * w);
    return c + shape * (7.0 * c / (6.0 * std::fabs(c) + 1.0) - c);
}

std::pair<float, float> StereoMotion::process(float left, float right, double tempo) {
    const auto& [rate, depth, shape, symmetry, offset, mix, beats] = values;
    // fmax and fmin also take a NaN tempo to the slowest rate.
    const double f = beats != 0.0 ? std::fmin(std::fmax(tempo / 60.0 / beats, 0.02), 30.0) : rate;
    const double p = phase;
    const double q = p + f / static_cast<double>(sample_rate);
    phase = q < 1.0 ? q : q - 1.0;
    double gain_left = 1.0, gain_right = 1.0;
    if (mode == 1) {
        // The squared gains add up to 2 at any b: centre gives 1 and 1, b = 1 gives 0 and about
        // 1.414. The clamp keeps both roots real.
        const double b = std::clamp(offset + depth * shaped(p, shape, symmetry), -1.0, 1.0);
        gain_left = std::sqrt(1.0 - b);
        gain_right = std::sqrt(1.0 + b);
    } else {
        double whole = 0.0;
        const double r = std::modf(p + offset / 360.0, &whole);
        gain_left = 1.0 + depth / 2.0 * (shaped(p, shape, symmetry) - 1.0);
        gain_right = 1.0 + depth / 2.0 * (shaped(r, shape, symmetry) - 1.0);
    }
    const auto m = static_cast<float>(mix);
    // Tested after the phase has advanced, so the motion keeps running while unmixed.
    if (m == 0.0f) return {left, right};
    const auto out = [m](float x, double g) { return (1.0f - m) * x + m * (x * static_cast<float>(g)); };
    return {out(left, gain_left), out(right, gain_right)};
}

}  // namespace velmora::fx
