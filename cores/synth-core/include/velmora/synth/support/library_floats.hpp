#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

// The single-precision library functions the voices call per sample, with the library's bits
// and mostly without the call. Each fast path is either the library's own sequence of float
// operations or a value close enough to decide the library's rounding; everything else goes to
// the library.
namespace velmora::synth {

// std::exp2(float). The library rounds a double within 1.7 × 2^-34 (relative) of 2^x to float;
// a table of 2^(j/32) and a degree-4 series give 2^x within 2^-39. When every double within
// 2^-32 of ours rounds to one float, the library's double rounds to that float too, since
// rounding is monotonic. Otherwise (about one argument in 200), beyond ±100 and for values that
// are not numbers, the library decides.
namespace library_exp2 {

inline constexpr double powers[32] = {
    0x1.0000000000000p+0, 0x1.059b0d3158574p+0, 0x1.0b5586cf9890fp+0, 0x1.11301d0125b51p+0,
    0x1.172b83c7d517bp+0, 0x1.1d4873168b9aap+0, 0x1.2387a6e756238p+0, 0x1.29e9df51fdee1p+0,
    0x1.306fe0a31b715p+0, 0x1.371a7373aa9cbp+0, 0x1.3dea64c123422p+0, 0x1.44e086061892dp+0,
    0x1.4bfdad5362a27p+0, 0x1.5342b569d4f82p+0, 0x1.5ab07dd485429p+0, 0x1.6247eb03a5585p+0,
    0x1.6a09e667f3bcdp+0, 0x1.71f75e8ec5f74p+0, 0x1.7a11473eb0187p+0, 0x1.82589994cce13p+0,
    0x1.8ace5422aa0dbp+0, 0x1.93737b0cdc5e5p+0, 0x1.9c49182a3f090p+0, 0x1.a5503b23e255dp+0,
    0x1.ae89f995ad3adp+0, 0x1.b7f76f2fb5e47p+0, 0x1.c199bdd85529cp+0, 0x1.cb720dcef9069p+0,
    0x1.d5818dcfba487p+0, 0x1.dfc97337b9b5fp+0, 0x1.ea4afa2a490dap+0, 0x1.f50765b6e4540p+0,
};
inline constexpr double ln2 = 0x1.62e42fefa39efp-1;
inline constexpr double round_shift = 0x1.8p52;
inline constexpr double reach = 100.0;
inline constexpr double margin = 0x1p-32;

// 2^x for |x| ≤ reach: x = k/32 + r exactly with |r| ≤ 1/64, then 2^(k/32) · e^(r·ln 2), the
// series summed in two halves to shorten the chain of dependent steps.
[[gnu::always_inline]] inline double power(double x) noexcept {
    const double scaled = x * 32.0;
    const double k = (scaled + round_shift) - round_shift;
    const double u = ((scaled - k) * 0x1p-5) * ln2;
    const double u2 = u * u;
    const double series = (1.0 + u) + u2 * ((0.5 + u * (1.0 / 6.0)) + u2 * (1.0 / 24.0));
    const auto n = static_cast<std::int64_t>(k);
    const auto scale = std::bit_cast<std::uint64_t>(powers[n & 31]) + (static_cast<std::uint64_t>(n >> 5) << 52);
    return std::bit_cast<double>(scale) * series;
}

}  // namespace library_exp2

[[gnu::always_inline]] inline float exp2_as_library(float x) noexcept {
    const double v = x;
    if (std::abs(v) <= library_exp2::reach) {
        const double y = library_exp2::power(v);
        const double d = y * library_exp2::margin;
        const auto low = static_cast<float>(y - d);
        if (low == static_cast<float>(y + d)) return low;
    }
    return std::exp2(x);
}

// out[i] = exp2_as_library(x[i]) for n values, four at a time on the vector tiers; out may be x.
void exp2s_as_library(const float* x, float* out, std::size_t n) noexcept;

// std::tan(float) for 2^-13 ≤ x ≤ π/4, where the library runs its single-precision tangent
// kernel without argument reduction: the same float operations in the same order, so the same
// bits. Other arguments go to the library.
namespace library_tan {

inline constexpr float terms[13] = {
    0x1.555556p-2f, 0x1.111112p-3f, 0x1.ba1ba2p-5f, 0x1.664f48p-6f, 0x1.226e3ep-7f, 0x1.d6d22cp-9f, 0x1.7dbc90p-10f,
    0x1.344d90p-11f, 0x1.026f72p-12f, 0x1.47e88ap-14f, 0x1.2b80f4p-14f, -0x1.375cbep-16f, 0x1.b2a708p-16f,
};
inline constexpr std::uint32_t smallest_bits = 0x39000000;  // 2^-13
inline constexpr std::uint32_t largest_bits = 0x3f490fda;   // π/4 rounded down
inline constexpr std::uint32_t folded_bits = 0x3f2ca140;    // about 0.6744: tan(π/4 − x) from here
inline constexpr float quarter_pi = 0x1.921fb4p-1f;
inline constexpr float quarter_pi_tail = 0x1.4442d0p-25f;

[[gnu::always_inline]] inline bool in_kernel(float x) noexcept {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
    return bits >= smallest_bits && bits <= largest_bits;
}

// The kernel for an argument in_kernel accepts.
[[gnu::always_inline]] inline float kernel(float x) noexcept {
    const float* t = terms;
    const bool folded = std::bit_cast<std::uint32_t>(x) >= folded_bits;
    if (folded) x = (quarter_pi - x) + quarter_pi_tail;
    const float z = x * x;
    const float w = z * z;
    const float odd = t[1] + w * (t[3] + w * (t[5] + w * (t[7] + w * (t[9] + w * t[11]))));
    const float even = z * (t[2] + w * (t[4] + w * (t[6] + w * (t[8] + w * (t[10] + w * t[12])))));
    const float s = z * x;
    float r = 0.0f + z * (s * (odd + even) + 0.0f);
    r += t[0] * s;
    const float sum = x + r;
    if (!folded) return sum;
    return 1.0f - 2.0f * (x - (sum * sum / (sum + 1.0f) - r));
}

}  // namespace library_tan

[[gnu::always_inline]] inline float tan_as_library(float x) noexcept {
    return library_tan::in_kernel(x) ? library_tan::kernel(x) : std::tan(x);
}

// out[i] = tan_as_library(x[i]) for n values, eight at a time on the vector tiers; out may be x.
void tans_as_library(const float* x, float* out, std::size_t n) noexcept;

}  // namespace velmora::synth
