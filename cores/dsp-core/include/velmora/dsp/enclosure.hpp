#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <iosfwd>
#include <limits>
#include <utility>

#include "velmora/dsp/invariant.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora::dsp {

// A closed interval of doubles that holds the exact real value. Valid: no NaN bound and
// lower <= upper; infinite bounds are allowed and [-inf, +inf] says nothing about the value.
struct Enclosure {
    double lower = 0.0;
    double upper = 0.0;
    friend bool operator==(const Enclosure&, const Enclosure&) = default;
};

// Debug form: "Enclosure { lower: 1, upper: 2 }", bounds in shortest round-trip form.
std::ostream& operator<<(std::ostream& out, const Enclosure& e);

// Outward-rounded interval arithmetic. Each arithmetic bound is widened by one double step
// whether or not the operation was exact; the step is integer arithmetic on the bit pattern, so
// the floating-point environment is never read or changed. Nothing here fails, allocates or stops:
// a result that cannot be bounded is the whole line.
namespace interval {

inline constexpr Enclosure whole_line() {
    return {-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
}

// Either sign of zero in either bound counts.
inline constexpr bool is_exact_zero(Enclosure a) { return a.lower == 0.0 && a.upper == 0.0; }

// The point p as [p, p]; a NaN point stands for the whole line.
inline constexpr Enclosure point(double p) { return p == p ? Enclosure{p, p} : whole_line(); }

// Both steps are written as selects, not branches, so that the compiler can keep a loop of
// enclosure operations free of unpredictable jumps.
namespace detail {
inline constexpr std::uint64_t sign_bit = std::uint64_t{1} << 63;
}

// nextDown for every non-NaN x: -inf stays, ±0 becomes -2^-1074, +inf becomes the largest double.
inline double step_down(double x) {
    // Both zeros step from -0 (pattern plus one); a positive pattern steps by minus one, a
    // negative one grows in magnitude by plus one; +inf minus one is the largest double.
    const std::uint64_t bits = x == 0.0 ? detail::sign_bit : std::bit_cast<std::uint64_t>(x);
    const std::uint64_t stepped = (bits & detail::sign_bit) != 0 ? bits + 1 : bits - 1;
    return x == -std::numeric_limits<double>::infinity() ? x : std::bit_cast<double>(stepped);
}

// nextUp for every non-NaN x: +inf stays, ±0 becomes +2^-1074, -inf becomes the most negative double.
inline double step_up(double x) {
    const std::uint64_t bits = x == 0.0 ? 0 : std::bit_cast<std::uint64_t>(x);
    const std::uint64_t stepped = (bits & detail::sign_bit) != 0 ? bits - 1 : bits + 1;
    return x == std::numeric_limits<double>::infinity() ? x : std::bit_cast<double>(stepped);
}

// The same four operations one bound at a time, in the order of the rules: the reference the
// register forms below are checked against bit for bit, and the forms used without SSE2.
namespace portable {

// The test comes before the steps: a raw upper below the raw lower (NaN included) is unknown.
inline Enclosure widen_sum(double lower, double upper) {
    if (!(upper >= lower)) {
        return whole_line();
    }
    return {step_down(lower), step_up(upper)};
}

// Smallest and largest of four candidates folded in the order given, whole line on any NaN.
inline Enclosure widen_hull4(double p0, double p1, double p2, double p3) {
    if (p0 != p0 || p1 != p1 || p2 != p2 || p3 != p3) {
        return whole_line();
    }
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (double p : {p0, p1, p2, p3}) {
        lo = p < lo ? p : lo;
        hi = p > hi ? p : hi;
    }
    return {step_down(lo), step_up(hi)};
}

inline Enclosure add(Enclosure a, Enclosure b) { return widen_sum(a.lower + b.lower, a.upper + b.upper); }

inline Enclosure sub(Enclosure a, Enclosure b) { return widen_sum(a.lower - b.upper, a.upper - b.lower); }

inline Enclosure mul(Enclosure a, Enclosure b) {
    return widen_hull4(a.lower * b.lower, a.lower * b.upper, a.upper * b.lower, a.upper * b.upper);
}

inline Enclosure div(Enclosure a, Enclosure b) {
    if (b.lower <= 0.0 && b.upper >= 0.0) {
        return whole_line();
    }
    return widen_hull4(a.lower / b.lower, a.upper / b.lower, a.lower / b.upper, a.upper / b.upper);
}

}  // namespace portable

namespace detail {

#if defined(__SSE2__)
// The arithmetic operations keep an enclosure in one register {lower, upper}: every x86-64
// processor has these instructions, and they give exactly the bits of the two steps above.

inline __m128d load(Enclosure e) { return _mm_set_pd(e.upper, e.lower); }

inline Enclosure store(__m128d v) {
    Enclosure e;
    _mm_store_sd(&e.lower, v);
    _mm_storeh_pd(&e.upper, v);
    return e;
}

// {step_down(lower), step_up(upper)}, or the whole line where `unknown` is set: nextDown(x) is
// −nextUp(−x), so the lower lane is negated around one nextUp of both lanes. nextUp on the
// pattern: a negative non-zero x loses one unit of magnitude, anything else (both zeros
// included) gains one with the sign cleared. +inf would become NaN, and an unknown lane is made
// NaN on purpose: the final minimum against +inf turns every NaN into +inf.
inline __m128d widen(__m128d v, __m128d unknown) {
    const __m128d flip = _mm_set_pd(0.0, -0.0);
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d u = _mm_xor_pd(v, flip);
    const __m128d negative = _mm_cmplt_pd(u, _mm_setzero_pd());
    const __m128i magnitude = _mm_castpd_si128(_mm_andnot_pd(sign, u));
    const __m128i unit = _mm_or_si128(_mm_castpd_si128(negative), _mm_set1_epi64x(1));  // −1 or +1
    const __m128d stepped = _mm_or_pd(_mm_castsi128_pd(_mm_add_epi64(magnitude, unit)), _mm_and_pd(negative, sign));
    // All exponent bits and the top mantissa bit: NaN whatever the other bits are.
    const __m128d quiet_nan = _mm_castsi128_pd(_mm_set1_epi64x(0x7ff8000000000000));
    const __m128d marked = _mm_or_pd(stepped, _mm_and_pd(unknown, quiet_nan));
    const __m128d up = _mm_min_pd(marked, _mm_set1_pd(std::numeric_limits<double>::infinity()));
    return _mm_xor_pd(up, flip);
}

// The raw bounds widened, or the whole line when upper >= lower fails (NaN included).
inline __m128d widen_sum_register(__m128d raw) {
    const __m128d unordered = _mm_cmpnge_pd(_mm_shuffle_pd(raw, raw, 1), raw);  // lane 0: !(upper >= lower)
    return widen(raw, _mm_unpacklo_pd(unordered, unordered));
}

inline Enclosure widen_sum(__m128d raw) { return store(widen_sum_register(raw)); }

// The four candidates are two pairs. With no NaN among them the order of the fold does not
// matter: only zeros of either sign compare equal, and a zero bound steps the same either way.
inline __m128d widen_hull4_register(__m128d p, __m128d q) {
    const __m128d nan = _mm_or_pd(_mm_cmpunord_pd(p, p), _mm_cmpunord_pd(q, q));
    const __m128d any_nan = _mm_or_pd(nan, _mm_shuffle_pd(nan, nan, 1));
    const __m128d lo = _mm_min_pd(p, q);
    const __m128d hi = _mm_max_pd(p, q);
    const __m128d lo2 = _mm_min_pd(lo, _mm_shuffle_pd(lo, lo, 1));
    const __m128d hi2 = _mm_max_pd(hi, _mm_shuffle_pd(hi, hi, 1));
    return widen(_mm_move_sd(hi2, lo2), any_nan);
}

inline Enclosure widen_hull4(__m128d p, __m128d q) { return store(widen_hull4_register(p, q)); }

// interval::mul and interval::add on register pairs {lower, upper}.
inline __m128d mul_register(__m128d a, __m128d b) {
    return widen_hull4_register(_mm_mul_pd(_mm_unpacklo_pd(a, a), b), _mm_mul_pd(_mm_unpackhi_pd(a, a), b));
}

inline __m128d add_register(__m128d a, __m128d b) { return widen_sum_register(_mm_add_pd(a, b)); }
#endif

}  // namespace detail

#if defined(__SSE2__)
inline Enclosure add(Enclosure a, Enclosure b) { return detail::widen_sum(_mm_add_pd(detail::load(a), detail::load(b))); }

inline Enclosure sub(Enclosure a, Enclosure b) {
    const __m128d bb = detail::load(b);
    return detail::widen_sum(_mm_sub_pd(detail::load(a), _mm_shuffle_pd(bb, bb, 1)));
}

// No zero shortcut: [0, 0] times an infinite bound is NaN and so the whole line.
inline Enclosure mul(Enclosure a, Enclosure b) {
    const __m128d bb = detail::load(b);
    return detail::widen_hull4(_mm_mul_pd(_mm_set1_pd(a.lower), bb), _mm_mul_pd(_mm_set1_pd(a.upper), bb));
}

// A divisor that contains zero (-0.0 included) is the whole line.
inline Enclosure div(Enclosure a, Enclosure b) {
    if (b.lower <= 0.0 && b.upper >= 0.0) {
        return whole_line();
    }
    const __m128d aa = detail::load(a);
    return detail::widen_hull4(_mm_div_pd(aa, _mm_set1_pd(b.lower)), _mm_div_pd(aa, _mm_set1_pd(b.upper)));
}
#else
inline Enclosure add(Enclosure a, Enclosure b) { return portable::add(a, b); }
inline Enclosure sub(Enclosure a, Enclosure b) { return portable::sub(a, b); }
inline Enclosure mul(Enclosure a, Enclosure b) { return portable::mul(a, b); }
inline Enclosure div(Enclosure a, Enclosure b) { return portable::div(a, b); }
#endif

// Each bound clamped into [low, high], not widened. low above high, a NaN limit or a NaN bound
// gives the whole line, which still contains the value.
inline Enclosure clamp(Enclosure a, double low, double high) {
    if (!(high >= low) || a.lower != a.lower || a.upper != a.upper) {
        return whole_line();
    }
    const auto clamp1 = [&](double x) {
        const double raised = x < low ? low : x;
        return raised > high ? high : raised;
    };
    return {clamp1(a.lower), clamp1(a.upper)};
}

// Exactly [0, 0] when a is [0, 0] or s is zero, tested before multiplying.
inline Enclosure scale(Enclosure a, double s) {
    if (is_exact_zero(a) || s == 0.0) {
        return {0.0, 0.0};
    }
    const double p = a.lower * s;
    const double q = a.upper * s;
    if (p != p || q != q) {
        return whole_line();
    }
    return p <= q ? Enclosure{step_down(p), step_up(q)} : Enclosure{step_down(q), step_up(p)};
}

// Structurally zero terms stay exactly [0, 0] instead of growing by repeated widening.
inline Enclosure mul_unless_zero(Enclosure a, Enclosure b) {
    if (is_exact_zero(a) || is_exact_zero(b)) {
        return {0.0, 0.0};
    }
    return mul(a, b);
}

inline Enclosure add_unless_zero(Enclosure a, Enclosure b) {
    if (is_exact_zero(a)) {
        return b;
    }
    if (is_exact_zero(b)) {
        return a;
    }
    return add(a, b);
}

// Exact [-a.hi, -a.lo] for a finite ordered a; a NaN bound gives the whole line; an infinite
// bound or an inverted input is put in order and widened one step outward.
inline Enclosure neg(Enclosure a) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    if (a.lower > -inf && a.upper < inf && a.lower <= a.upper) {
        return {-a.upper, -a.lower};
    }
    if (a.lower != a.lower || a.upper != a.upper) {
        return whole_line();
    }
    const double x = -a.upper;
    const double y = -a.lower;
    return {step_down(x < y ? x : y), step_up(x < y ? y : x)};
}

// Negation where the caller guarantees finite ordered bounds; anything else stops the program.
inline Enclosure neg_finite(Enclosure a) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    if (!(a.lower > -inf && a.upper < inf && a.lower <= a.upper)) {
        ::velmora::dsp::detail::stop_broken("negation of an enclosure that is not finite and ordered");
    }
    return {-a.upper, -a.lower};
}

// x when y is [0, 0], -y when only x is [0, 0], else the outward difference.
inline Enclosure sub_unless_zero(Enclosure x, Enclosure y) {
    if (is_exact_zero(y)) {
        return x;
    }
    if (is_exact_zero(x)) {
        return neg(y);
    }
    return sub(x, y);
}

// The largest absolute value in a, exact.
inline double magnitude(Enclosure a) {
    if (a.lower >= 0.0) {
        return a.upper;
    }
    if (a.upper <= 0.0) {
        return -a.lower;
    }
    return -a.lower > a.upper ? -a.lower : a.upper;
}

template <std::size_t N>
inline std::array<double, N> magnitudes(const std::array<Enclosure, N>& a) {
    std::array<double, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        out[i] = magnitude(a[i]);
    }
    return out;
}

inline std::array<double, 8> magnitudes8(const std::array<Enclosure, 8>& a) { return magnitudes(a); }
inline std::array<double, 20> magnitudes20(const std::array<Enclosure, 20>& a) { return magnitudes(a); }

inline std::array<Enclosure, 8> mul8_unless_zero(const std::array<Enclosure, 8>& x, Enclosure f) {
    std::array<Enclosure, 8> out{};
    if (is_exact_zero(f)) {
        return out;
    }
    for (std::size_t i = 0; i < 8; ++i) {
        out[i] = mul_unless_zero(x[i], f);
    }
    return out;
}

// The eight-moment scaling of the phase-reconstruction callers: the same operation.
inline std::array<Enclosure, 8> scale8(const std::array<Enclosure, 8>& x, Enclosure f) {
    return mul8_unless_zero(x, f);
}

// [p0, p0] + c and c + [p1, p1], each clamped to [-1, 1].
inline std::pair<Enclosure, Enclosure> offset_pair_clamped(double p0, double p1, Enclosure c) {
    return {clamp(add(point(p0), c), -1.0, 1.0), clamp(add(c, point(p1)), -1.0, 1.0)};
}

// π between the two adjacent doubles around it. It is built from constants, so it is always
// present; the one-time guard of a function-local static makes it safe from any thread.
inline Enclosure pi() {
    static const Enclosure value{0x1.921fb54442d18p+1, 0x1.921fb54442d19p+1};
    return value;
}

// One slew move from b toward the target c with the rise or fall step of a slew law. Mode 0:
// `step` is an increment per frame, applied with a running compensation of its rounding;
// otherwise `step` is a one-pole coefficient. The result never leaves [min(b, c), max(b, c)]; a
// NaN b lands on c. b and c are finite in every caller.
double split_at_fraction(double step, std::uint8_t mode, double b, double c, double& compensation);

}  // namespace interval

}  // namespace velmora::dsp
