#pragma once

#include <immintrin.h>

#include <bit>
#include <cstdint>
#include <limits>

#include "velmora/dsp/enclosure.hpp"

// Four enclosures in two AVX2 registers, lower and upper bounds apart, and the zero-aware
// outward steps of `dsp::interval` on them, for finite inputs: the caller checks that every
// result bound is finite and otherwise discards the results. Without the NaN and infinity tests
// of the scalar steps they give the scalar bits wherever the results are finite. For files that
// build AVX2 kernels behind the run-time tier check only.
namespace velmora::synth::phase_reconstruction::lane_steps {

#define VELMORA_LANE_STEP __attribute__((target("avx2"), always_inline)) inline

struct V {
    __m256d lo;
    __m256d hi;
};

VELMORA_LANE_STEP __m256d as_double(__m256i x) { return _mm256_castsi256_pd(x); }
VELMORA_LANE_STEP __m256i as_bits(__m256d x) { return _mm256_castpd_si256(x); }

VELMORA_LANE_STEP V zero_lanes() { return {_mm256_setzero_pd(), _mm256_setzero_pd()}; }

// Both bounds zero, of either sign.
VELMORA_LANE_STEP __m256d exact_zero(V a) {
    const __m256d z = _mm256_setzero_pd();
    return _mm256_and_pd(_mm256_cmp_pd(a.lo, z, _CMP_EQ_OQ), _mm256_cmp_pd(a.hi, z, _CMP_EQ_OQ));
}

VELMORA_LANE_STEP V select(__m256d mask, V yes, V no) {
    return {_mm256_blendv_pd(no.lo, yes.lo, mask), _mm256_blendv_pd(no.hi, yes.hi, mask)};
}

VELMORA_LANE_STEP __m256d finite(__m256d x) {
    return _mm256_cmp_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), x),
                         _mm256_set1_pd(std::numeric_limits<double>::infinity()), _CMP_LT_OQ);
}

// interval::step_up of a finite x: a negative non-zero x loses one unit of magnitude, anything
// else (both zeros included) gains one with the sign cleared.
VELMORA_LANE_STEP __m256d step_up(__m256d x) {
    const __m256i bits = as_bits(_mm256_andnot_pd(_mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_EQ_OQ), x));
    const __m256i unit = _mm256_or_si256(as_bits(_mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_LT_OQ)), _mm256_set1_epi64x(1));
    return as_double(_mm256_add_epi64(bits, unit));
}

// interval::step_down of a finite x: nextDown(x) = −nextUp(−x).
VELMORA_LANE_STEP __m256d step_down(__m256d x) {
    const __m256d sign = _mm256_set1_pd(-0.0);
    return _mm256_xor_pd(step_up(_mm256_xor_pd(x, sign)), sign);
}

// A bound below the normal range as the signed integer k with b = k·2^-1074, exactly: its
// pattern without the sign is k. Zero for a bound that is zero or normal, and for k of 2^26 or
// more (`tiny_product` splits s against k's 26 bits).
inline double tiny_multiple(double b) {
    const double m = b < 0.0 ? -b : b;
    if (!(m < 0x1p-1048) || m == 0.0) return 0.0;
    const double k = static_cast<double>(std::bit_cast<std::uint64_t>(m));
    return b < 0.0 ? -k : k;
}

// s·b for b = k·2^-1074 (k from `tiny_multiple`), with the bits of the plain product but without
// a multiplication that reads a subnormal, which is slow on some processors: the product lies on
// the subnormal grid, so it is the integer nearest s·k (ties to even) times 2^-1074, and that
// integer's pattern is the result's. s·k is rounded once before the integer rounding; rounding
// is monotone and halves are doubles, so the two agree unless the rounded s·k is a half. There
// the exact error of the rounded product (Dekker's product with s split in halves, k having at
// most 26 bits) tells on which side of the half s·k lies. Products too large for the grid take
// the plain product.
VELMORA_LANE_STEP __m256d tiny_product(__m256d s, __m256d k, __m256d b) {
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d grid = _mm256_set1_pd(0x1p52);
    const __m256d p = _mm256_mul_pd(s, k);
    const __m256d a = _mm256_andnot_pd(sign, p);
    if (_mm256_movemask_pd(_mm256_cmp_pd(a, _mm256_set1_pd(0x1p51), _CMP_LT_OQ)) != 0xf) return _mm256_mul_pd(s, b);
    __m256d m = _mm256_add_pd(a, grid);  // the nearest integer, ties to even, plus 2^52
    const __m256d off = _mm256_sub_pd(a, _mm256_sub_pd(m, grid));
    const __m256d half = _mm256_cmp_pd(_mm256_andnot_pd(sign, off), _mm256_set1_pd(0.5), _CMP_EQ_OQ);
    if (_mm256_movemask_pd(half) != 0) {
        const __m256d c = _mm256_mul_pd(s, _mm256_set1_pd(0x1p27 + 1.0));
        const __m256d s_hi = _mm256_sub_pd(c, _mm256_sub_pd(c, s));
        const __m256d s_lo = _mm256_sub_pd(s, s_hi);
        const __m256d err = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(s_hi, k), p), _mm256_mul_pd(s_lo, k));
        // |s·k| above a: up to the half's upper integer; below: down to its lower; equal: even.
        const __m256d err_mag = _mm256_xor_pd(err, _mm256_and_pd(sign, p));  // err signed against |p|
        const __m256d above = _mm256_cmp_pd(err_mag, _mm256_setzero_pd(), _CMP_GT_OQ);
        const __m256d below = _mm256_cmp_pd(err_mag, _mm256_setzero_pd(), _CMP_LT_OQ);
        const __m256d up_m = _mm256_add_pd(_mm256_add_pd(a, _mm256_set1_pd(0.5)), grid);
        const __m256d down_m = _mm256_add_pd(_mm256_sub_pd(a, _mm256_set1_pd(0.5)), grid);
        m = _mm256_blendv_pd(m, up_m, _mm256_and_pd(half, above));
        m = _mm256_blendv_pd(m, down_m, _mm256_and_pd(half, below));
    }
    const __m256i n = _mm256_sub_epi64(as_bits(m), as_bits(grid));
    return _mm256_or_pd(as_double(n), _mm256_and_pd(sign, p));
}

VELMORA_LANE_STEP V widen(__m256d lo, __m256d hi) { return {step_down(lo), step_up(hi)}; }

// interval::mul of a common factor p with each lane of m.
VELMORA_LANE_STEP V product(dsp::Enclosure p, V m) {
    const __m256d pl = _mm256_set1_pd(p.lower), ph = _mm256_set1_pd(p.upper);
    const __m256d a = _mm256_mul_pd(pl, m.lo), b = _mm256_mul_pd(pl, m.hi);
    const __m256d c = _mm256_mul_pd(ph, m.lo), d = _mm256_mul_pd(ph, m.hi);
    return widen(_mm256_min_pd(_mm256_min_pd(a, b), _mm256_min_pd(c, d)),
                 _mm256_max_pd(_mm256_max_pd(a, b), _mm256_max_pd(c, d)));
}

// mul_unless_zero of a common factor p, not exactly zero, with each lane of m.
VELMORA_LANE_STEP V mul(dsp::Enclosure p, V m) { return select(exact_zero(m), zero_lanes(), product(p, m)); }

// interval::add; with neither operand exactly zero it is add_unless_zero.
VELMORA_LANE_STEP V sum(V a, V b) { return widen(_mm256_add_pd(a.lo, b.lo), _mm256_add_pd(a.hi, b.hi)); }

// b zero: a; a zero: −b; otherwise a ⊖ b.
VELMORA_LANE_STEP V difference(V a, V b) {
    const __m256d sign = _mm256_set1_pd(-0.0);
    const V negated{_mm256_xor_pd(b.hi, sign), _mm256_xor_pd(b.lo, sign)};
    const V diff = widen(_mm256_sub_pd(a.lo, b.hi), _mm256_sub_pd(a.hi, b.lo));
    return select(exact_zero(b), a, select(exact_zero(a), negated, diff));
}

// interval::scale by 2.
VELMORA_LANE_STEP V twice(V a) {
    const __m256d two = _mm256_set1_pd(2.0);
    return select(exact_zero(a), zero_lanes(), widen(_mm256_mul_pd(a.lo, two), _mm256_mul_pd(a.hi, two)));
}

VELMORA_LANE_STEP V add_unless_zero(V a, V b) {
    return select(exact_zero(a), b, select(exact_zero(b), a, sum(a, b)));
}

#undef VELMORA_LANE_STEP

}  // namespace velmora::synth::phase_reconstruction::lane_steps
