#pragma once

// Four enclosures at a time in two AVX2 registers, the lower bounds and the upper bounds, with
// the same zero tests, hulls and one-step widening as `interval::`. Included only by the AVX2
// translation units; every function here is AVX2 code.
#include <immintrin.h>

#include <limits>

#include "velmora/dsp/enclosure.hpp"

namespace velmora::dsp::avx2_lanes {

#define VELMORA_AVX2 __attribute__((target("avx2"), always_inline)) inline

// Loaded lanes sit in the order 0, 2, 1, 3 (an unpack of two pairs); `store` undoes it, and
// every other operand is arranged the same way.
struct Lanes {
    __m256d lo;
    __m256d hi;
};

VELMORA_AVX2 Lanes load(const Enclosure* e) {
    const __m256d a = _mm256_loadu_pd(&e[0].lower);
    const __m256d b = _mm256_loadu_pd(&e[2].lower);
    return {_mm256_unpacklo_pd(a, b), _mm256_unpackhi_pd(a, b)};
}

VELMORA_AVX2 void store(Enclosure* e, Lanes v) {
    _mm256_storeu_pd(&e[0].lower, _mm256_unpacklo_pd(v.lo, v.hi));
    _mm256_storeu_pd(&e[2].lower, _mm256_unpackhi_pd(v.lo, v.hi));
}

VELMORA_AVX2 Lanes broadcast(Enclosure e) { return {_mm256_set1_pd(e.lower), _mm256_set1_pd(e.upper)}; }

// The four lanes in reverse order.
VELMORA_AVX2 Lanes reversed(Lanes v) {
    return {_mm256_permute4x64_pd(v.lo, _MM_SHUFFLE(0, 1, 2, 3)), _mm256_permute4x64_pd(v.hi, _MM_SHUFFLE(0, 1, 2, 3))};
}

VELMORA_AVX2 __m256d select(__m256d mask, __m256d yes, __m256d no) { return _mm256_blendv_pd(no, yes, mask); }

VELMORA_AVX2 Lanes select(__m256d mask, Lanes yes, Lanes no) {
    return {select(mask, yes.lo, no.lo), select(mask, yes.hi, no.hi)};
}

// nextUp on the pattern for finite x: both zeros step to +2^-1074, a negative pattern loses one
// unit, a positive one gains one.
VELMORA_AVX2 __m256d up(__m256d x) {
    const __m256d zero = _mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_EQ_OQ);
    const __m256i bits = _mm256_castpd_si256(_mm256_andnot_pd(zero, x));
    const __m256i negative = _mm256_cmpgt_epi64(_mm256_setzero_si256(), bits);
    return _mm256_castsi256_pd(_mm256_add_epi64(bits, _mm256_or_si256(negative, _mm256_set1_epi64x(1))));
}

// nextDown as the negation of nextUp of the negation.
VELMORA_AVX2 __m256d down(__m256d x) {
    const __m256d sign = _mm256_set1_pd(-0.0);
    return _mm256_xor_pd(up(_mm256_xor_pd(x, sign)), sign);
}

VELMORA_AVX2 __m256d finite(__m256d x) {
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
    return _mm256_cmp_pd(magnitude, _mm256_set1_pd(std::numeric_limits<double>::infinity()), _CMP_LT_OQ);
}

VELMORA_AVX2 __m256d finite(Lanes v) { return _mm256_and_pd(finite(v.lo), finite(v.hi)); }

// Finite bounds with lower <= upper.
VELMORA_AVX2 __m256d ordered(Lanes v) { return _mm256_and_pd(finite(v), _mm256_cmp_pd(v.lo, v.hi, _CMP_LE_OQ)); }

// Adds x − x for both bounds: the total stays 0 while every bound seen is finite and turns NaN
// on the first infinite or NaN bound, so a chain of checks ends in one comparison.
VELMORA_AVX2 __m256d add_finite_probe(__m256d probe, Lanes v) {
    return _mm256_add_pd(_mm256_add_pd(probe, _mm256_sub_pd(v.lo, v.lo)), _mm256_sub_pd(v.hi, v.hi));
}

VELMORA_AVX2 __m256d probe_clear(__m256d probe) { return _mm256_cmp_pd(probe, _mm256_setzero_pd(), _CMP_EQ_OQ); }

VELMORA_AVX2 __m256d is_zero(Lanes v) {
    const __m256d z = _mm256_setzero_pd();
    return _mm256_and_pd(_mm256_cmp_pd(v.lo, z, _CMP_EQ_OQ), _mm256_cmp_pd(v.hi, z, _CMP_EQ_OQ));
}

VELMORA_AVX2 bool all(__m256d mask) { return _mm256_movemask_pd(mask) == 0xF; }
VELMORA_AVX2 bool none(__m256d mask) { return _mm256_movemask_pd(mask) == 0; }

// interval::mul for finite operands: the four products hulled and widened.
VELMORA_AVX2 Lanes mul(Lanes a, Lanes b) {
    const __m256d p0 = _mm256_mul_pd(a.lo, b.lo);
    const __m256d p1 = _mm256_mul_pd(a.lo, b.hi);
    const __m256d p2 = _mm256_mul_pd(a.hi, b.lo);
    const __m256d p3 = _mm256_mul_pd(a.hi, b.hi);
    const __m256d lo = _mm256_min_pd(_mm256_min_pd(p0, p1), _mm256_min_pd(p2, p3));
    const __m256d hi = _mm256_max_pd(_mm256_max_pd(p0, p1), _mm256_max_pd(p2, p3));
    return {down(lo), up(hi)};
}

// interval::mul_unless_zero: exactly [+0, +0] where either factor is [0, 0].
VELMORA_AVX2 Lanes mul_unless_zero(Lanes a, Lanes b) {
    const __m256d zero = _mm256_or_pd(is_zero(a), is_zero(b));
    const Lanes p = mul(a, b);
    return {_mm256_andnot_pd(zero, p.lo), _mm256_andnot_pd(zero, p.hi)};
}

// The product with a point s, as interval::mul with [s, s].
VELMORA_AVX2 Lanes scale(Lanes a, __m256d s) {
    const __m256d p = _mm256_mul_pd(a.lo, s);
    const __m256d q = _mm256_mul_pd(a.hi, s);
    return {down(_mm256_min_pd(p, q)), up(_mm256_max_pd(p, q))};
}

// interval::add_unless_zero; a lane whose raw sum came out inverted (the baseline's whole line)
// is marked in `bad`.
VELMORA_AVX2 Lanes add_unless_zero(Lanes a, Lanes b, __m256d& bad) {
    const __m256d za = is_zero(a);
    const __m256d zb = is_zero(b);
    const __m256d lo = _mm256_add_pd(a.lo, b.lo);
    const __m256d hi = _mm256_add_pd(a.hi, b.hi);
    const __m256d inverted = _mm256_cmp_pd(hi, lo, _CMP_NGE_UQ);
    bad = _mm256_or_pd(bad, _mm256_andnot_pd(_mm256_or_pd(za, zb), inverted));
    const Lanes sum{down(lo), up(hi)};
    return select(za, b, select(zb, a, sum));
}

}  // namespace velmora::dsp::avx2_lanes
