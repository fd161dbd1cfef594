#pragma once

#include <cmath>

namespace velmora::fx {

// The whole number nearest to x (ties to even), exact for |x| < 2^51: adding and removing
// 1.5 · 2^52 rounds to an integer.
inline double nearest_whole(double x) {
    constexpr double shift = 6755399441055744.0;
    return (x + shift) - shift;
}

// sin(2π · x) for x in cycles, within 1e-9 of the library sine for |x| < 2^40: the LFOs call it
// several times a frame, where the library's full-precision argument reduction costs more than
// the modulation needs. Inline and branch-free: the LFOs of one frame sit at unrelated phases, so
// a branching quadrant fold would be mispredicted half the time.
inline double cycle_sine(double x) {
    const double r = x - nearest_whole(x);  // [-0.5, 0.5]
    // sin(2πr) = sin(2πm) with m = ±(0.25 − |0.25 − |r||) in [−0.25, 0.25], the sign of r.
    const double m = std::copysign(0.25 - std::fabs(0.25 - std::fabs(r)), r);
    const double a = 6.283185307179586 * m;  // |a| <= π/2
    const double a2 = a * a;
    // Taylor to a^15: the first term left out is below 1e-11 at π/2.
    double p = -7.647163731819816e-13;
    p = p * a2 + 1.6059043836821613e-10;
    p = p * a2 - 2.505210838544172e-08;
    p = p * a2 + 2.7557319223985893e-06;
    p = p * a2 - 1.984126984126984e-04;
    p = p * a2 + 8.333333333333333e-03;
    p = p * a2 - 1.6666666666666666e-01;
    return a + a * a2 * p;
}

}  // namespace velmora::fx
