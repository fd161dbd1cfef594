#pragma once

#include <cstdint>

namespace velmora::fx {

// sin(2π · x) for x in cycles, within 1e-9 of the library sine for |x| < 2^40: the LFOs call it
// several times a frame, where the library's full-precision argument reduction costs more than
// the modulation needs. Inline, no branches on the hot path beyond the quadrant fold.
inline double cycle_sine(double x) {
    // Nearest whole cycle by a truncating conversion of a shifted value (exact for |x| < 2^40).
    constexpr double shift = 1099511627776.5;  // 2^40 + 0.5
    const double k = static_cast<double>(static_cast<std::int64_t>(x + shift)) - 1099511627776.0;
    double r = x - k;  // [-0.5, 0.5)
    if (r > 0.25) r = 0.5 - r;
    if (r < -0.25) r = -0.5 - r;
    const double a = 6.283185307179586 * r;  // |a| <= π/2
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
