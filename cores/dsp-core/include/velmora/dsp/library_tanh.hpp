#pragma once

#include <cstdint>

// std::tanh(float) and std::expm1(float) with the library's bits, as lanes of a vector. The C
// library computes both in single precision with one fixed sequence of float operations (tanh
// from expm1 of ±2|x|; expm1 by a reduction to |r| ≤ ln 2 / 2, a rational form in r and a scaling
// by 2^k, with its own form for k = 0, −1 and the sign of k); the lanes below run every branch of
// that sequence for their argument and keep the one the library takes, so they give its bits.
// The library runs the same operations on every processor (no fused multiply-add), so any tier
// matches. Lanes outside the reach (|x| ≥ 7.5, not a number) are the caller's to hand to the
// library.
namespace velmora::dsp::library_tanh {

inline constexpr float inverse_ln2 = 0x1.715476p+0f;
inline constexpr float ln2_high = 0x1.62e300p-1f;
inline constexpr float ln2_low = 0x1.2fefa2p-17f;
// The rational form's coefficients, highest first, with the signs the library applies them by.
inline constexpr float q5 = -0x1.afdb76p-23f;
inline constexpr float q4 = 0x1.0cfca8p-18f;
inline constexpr float q3 = 0x1.4ce19ap-14f;  // subtracted
inline constexpr float q2 = 0x1.a01a02p-10f;
inline constexpr float q1 = 0x1.111112p-5f;  // subtracted
// |x| bit patterns: expm1 returns x below 2^-25, takes k = 0 up to ln 2 / 2 and k = ±1 up to
// 1.5 ln 2; tanh returns x up to 2^-55 and takes expm1(−2|x|) below 1, expm1(2|x|) from there.
inline constexpr std::uint32_t expm1_tiny_bits = 0x32ffffff;
inline constexpr std::uint32_t half_ln2_bits = 0x3eb17218;
inline constexpr std::uint32_t one_and_half_ln2_bits = 0x3f851591;
inline constexpr std::uint32_t tanh_tiny_bits = 0x23ffffff;
inline constexpr std::uint32_t one_bits = 0x3f800000;
inline constexpr std::uint32_t reach_bits = 0x40f00000;  // 7.5: 2|x| keeps k ≤ 22

// expm1 of lanes with x in (−15, 0] or [2, 15) (what tanh and the drive's exponential curve
// ask for), lane by lane as the library computes it: there k is 0, −1 or below for x ≤ 0 and 2
// or above for x ≥ 2. F is a GCC vector of floats, I the vector of 32-bit integers of the same
// lane count.
template <class F, class I>
[[gnu::always_inline]] inline void expm1_lanes(const F& x, F& out) noexcept {
    const I bits = __builtin_bit_cast(I, x);
    const I magnitude = bits & 0x7fffffff;
    const I negative = bits < 0;
    const I minus_one_k = magnitude <= static_cast<int>(one_and_half_ln2_bits);
    const I zero_k = magnitude <= static_cast<int>(half_ln2_bits);
    const F rounding = __builtin_bit_cast(F, (bits & static_cast<int>(0x80000000u)) | 0x3f000000);  // ±0.5
    const I rounded = __builtin_convertvector(x * inverse_ln2 + rounding, I);
    const I k = zero_k ? I{} : (minus_one_k ? I{} - 1 : rounded);
    const F t = __builtin_convertvector(k, F);
    const F hi = x - t * ln2_high;
    const F lo = t * ln2_low;
    const F r = hi - lo;
    const F c = (hi - r) - lo;

    const F hfx = r * 0.5f;
    const F hxs = r * hfx;
    F r1 = q5 * hxs;
    r1 = (r1 + q4) * hxs;
    r1 = (r1 - q3) * hxs;
    r1 = (r1 + q2) * hxs;
    r1 = (r1 - q1) * hxs;
    r1 = r1 + 1.0f;
    const F t2 = 3.0f - hfx * r1;
    const F e = ((r1 - t2) / (6.0f - t2 * r) * hxs);

    const F at_zero = r - (e * r - hxs);
    const F e2 = ((e - c) * r - c) - hxs;
    const F at_minus_one = (r - e2) * 0.5f - 0.5f;
    const F excess = e2 - r;
    const I exponent = k << 23;
    const F below = __builtin_bit_cast(F, __builtin_bit_cast(I, 1.0f - excess) + exponent) - 1.0f;
    const F one_less = __builtin_bit_cast(F, 0x3f800000 - (0x1000000 >> (k & 31)));  // 1 − 2^-k for k in 2..22
    const F above = __builtin_bit_cast(F, __builtin_bit_cast(I, one_less - excess) + exponent);
    F y = negative ? below : above;
    y = minus_one_k ? at_minus_one : y;
    y = zero_k ? at_zero : y;
    out = magnitude <= static_cast<int>(expm1_tiny_bits) ? x : y;
}

// tanh of the lanes; `outside` is non-zero in the lanes the library must decide (|u| ≥ 7.5, not
// a number), whose values here are meaningless.
template <class F, class I>
[[gnu::always_inline]] inline void tanh_lanes(const F& u, F& out, I& outside) noexcept {
    const I bits = __builtin_bit_cast(I, u);
    const I magnitude = bits & 0x7fffffff;
    outside = magnitude >= static_cast<int>(reach_bits);
    const F a = outside ? F{} : __builtin_bit_cast(F, magnitude);
    const I small = magnitude < static_cast<int>(one_bits);
    const F argument = small ? a * -2.0f : a + a;
    F t;
    expm1_lanes<F, I>(argument, t);
    // −t / (t + 2) below 1, 1 − 2 / (t + 2) from there: one division with either numerator.
    const F q = (small ? -t : F{} + 2.0f) / (t + 2.0f);
    const F z = small ? q : 1.0f - q;
    const F signed_z = __builtin_bit_cast(F, __builtin_bit_cast(I, z) ^ (bits & static_cast<int>(0x80000000u)));
    out = magnitude <= static_cast<int>(tanh_tiny_bits) ? u : signed_z;
}

// −expm1(−2u) for u > 0, expm1(2u) otherwise (the drive's exponential curve); `outside` as for
// tanh_lanes.
template <class F, class I>
[[gnu::always_inline]] inline void exp_clip_lanes(const F& u, F& out, I& outside) noexcept {
    outside = (__builtin_bit_cast(I, u) & 0x7fffffff) >= static_cast<int>(reach_bits);
    const F v = outside ? F{} : u;
    const I positive = v > 0.0f;
    const F argument = positive ? -2.0f * v : 2.0f * v;
    F e;
    expm1_lanes<F, I>(argument, e);
    out = positive ? -e : e;
}

}  // namespace velmora::dsp::library_tanh
