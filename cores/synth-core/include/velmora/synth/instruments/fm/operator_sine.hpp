#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace velmora::synth {

// static_cast<float>(std::sin(x)), mostly without the library call. A polynomial sine (Cody-Waite
// reduction by π/2, the classic minimax kernels) lies within about 3 units in the last place of
// the double result, and the library's sine within 1; when every double within 16 units of the
// polynomial's value rounds to one float, the library's value rounds to that float too, since
// rounding is monotonic. Otherwise (about one argument in 10^7), for tiny results and for
// |x| above 1024 or not a number, the library decides.
namespace operator_sine {

inline constexpr double inverse_half_pi = 6.36619772367581382433e-01;
// π/2 as 33 + 33 + 53 bits: k times each of the first two parts is exact for |k| < 2^20.
inline constexpr double half_pi_1 = 1.57079632673412561417e+00;
inline constexpr double half_pi_2 = 6.07710050630396597660e-11;
inline constexpr double half_pi_3 = 2.02226624879595063154e-21;
inline constexpr double round_shift = 0x1.8p52;
inline constexpr double reach = 1024.0;
inline constexpr double smallest = 0x1p-30;
inline constexpr double margin = 0x1p-48;

inline constexpr double s1 = -1.66666666666666324348e-01;
inline constexpr double s2 = 8.33333333332248946124e-03;
inline constexpr double s3 = -1.98412698298579493134e-04;
inline constexpr double s4 = 2.75573137070700676789e-06;
inline constexpr double s5 = -2.50507602534068634195e-08;
inline constexpr double s6 = 1.58969099521155010221e-10;

inline constexpr double c1 = 4.16666666666666019037e-02;
inline constexpr double c2 = -1.38888888888741095749e-03;
inline constexpr double c3 = 2.48015872894767294178e-05;
inline constexpr double c4 = -2.75573143513906633035e-07;
inline constexpr double c5 = 2.08757232129817482790e-09;
inline constexpr double c6 = -1.13596475577881948265e-11;

// sin and cos of r, |r| ≤ π/4.
[[gnu::always_inline]] inline double kernel_sin(double r) noexcept {
    const double z = r * r;
    const double v = z * r;
    const double p = s2 + z * (s3 + z * (s4 + z * (s5 + z * s6)));
    return r + v * (s1 + z * p);
}

[[gnu::always_inline]] inline double kernel_cos(double r) noexcept {
    const double z = r * r;
    const double w = z * z;
    const double p = z * (c1 + z * (c2 + z * c3)) + w * w * (c4 + z * (c5 + z * c6));
    const double hz = 0.5 * z;
    const double one_less = 1.0 - hz;
    return one_less + (((1.0 - one_less) - hz) + z * p);
}

// The polynomial sine of x, |x| ≤ reach.
[[gnu::always_inline]] inline double polynomial(double x) noexcept {
    const double k = (x * inverse_half_pi + round_shift) - round_shift;
    const double r = ((x - k * half_pi_1) - k * half_pi_2) - k * half_pi_3;
    const auto quadrant = static_cast<std::int32_t>(k) & 3;
    const double value = (quadrant & 1) != 0 ? kernel_cos(r) : kernel_sin(r);
    return (quadrant & 2) != 0 ? -value : value;
}

// The float when the polynomial's value decides it, else false.
[[gnu::always_inline]] inline bool decided(double s, float& out) noexcept {
    const double a = std::abs(s);
    if (!(a >= smallest)) return false;
    const double d = a * margin;
    const auto low = static_cast<float>(s - d);
    const auto high = static_cast<float>(s + d);
    out = low;
    return low == high;
}

}  // namespace operator_sine

[[gnu::always_inline]] inline float sine_as_float(double x) noexcept {
    if (std::abs(x) <= operator_sine::reach) {
        float out;
        if (operator_sine::decided(operator_sine::polynomial(x), out)) return out;
    }
    return static_cast<float>(std::sin(x));
}

// out[i] = sine_as_float(x[i]) for n values, four at a time on the vector tiers.
void sines_as_float(const double* x, float* out, std::size_t n) noexcept;

}  // namespace velmora::synth
