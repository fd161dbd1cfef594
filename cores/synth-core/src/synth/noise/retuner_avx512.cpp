// GCC 12 warns about the undefined pass-through operand inside its own AVX-512 intrinsics.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <immintrin.h>

#include "synth/noise/retune_constants.hpp"
#include "velmora/synth/noise/noise_spectrum.hpp"
#include "velmora/synth/support/fatal.hpp"

// Eight sections per step. Every lane evaluates the scalar kernel's expressions in its order
// (no fused multiply-add), so the coefficients match it bit for bit.

namespace velmora::synth::noise {

namespace {

struct Factor8 {
    __m512d t, h, q, l, u;
};

#define VELMORA_AVX512 __attribute__((target("avx512f"), always_inline)) inline

VELMORA_AVX512 __m512d splat(double v) { return _mm512_set1_pd(v); }

// Kept as a separate step so that factor() and the cache reload get u from l by the same
// arithmetic, and so the same bits.
VELMORA_AVX512 __m512d u_of(__m512d l) { return _mm512_sub_pd(splat(detail::k3), _mm512_mul_pd(splat(detail::k4), l)); }

VELMORA_AVX512 Factor8 factor(__m512d sample_rate, __m512d f) {
    const __m512d x = _mm512_div_pd(sample_rate, _mm512_mul_pd(splat(detail::pi), f));
    const __m512d l = _mm512_mul_pd(x, x);
    const __m512d m = _mm512_sqrt_pd(_mm512_add_pd(_mm512_mul_pd(splat(detail::k1), l), splat(detail::k2)));
    const __m512d t = _mm512_mul_pd(_mm512_add_pd(splat(1.0), m), splat(0.5));
    const __m512d u = u_of(l);
    // The radicand stays positive for finite l >= 0: u is at most k3, about 0.26, so u/4 is below
    // 0.07, while t is at least about 0.638 and its square about 0.41.
    const __m512d root = _mm512_sqrt_pd(_mm512_sub_pd(_mm512_mul_pd(t, t), _mm512_mul_pd(u, splat(0.25))));
    const __m512d big_t = _mm512_mul_pd(_mm512_add_pd(t, root), splat(0.5));
    // Dividing by big_t gets the smaller root without subtracting two nearly equal numbers, which
    // would lose digits when u is close to zero.
    const __m512d q = _mm512_div_pd(_mm512_mul_pd(u, splat(0.25)), _mm512_mul_pd(splat(4.0), big_t));
    const __m512d h = _mm512_mul_pd(_mm512_sub_pd(splat(1.0), m), splat(0.5));
    return {big_t, h, q, l, u};
}

// The grouping of these products and sums matters: regrouping them could change the last bit and
// break the match with the scalar kernel.
VELMORA_AVX512 __m512d power(__m512d l, __m512d u, __m512d c) {
    const __m512d lead = _mm512_mul_pd(u, _mm512_mul_pd(c, c));
    const __m512d mid = _mm512_mul_pd(_mm512_sub_pd(l, splat(detail::k5)), c);
    return _mm512_add_pd(_mm512_add_pd(lead, mid), splat(1.0));
}

#undef VELMORA_AVX512

}  // namespace

// Needs a CPU with AVX-512F. choose() picks this kernel for eight or more sections on that tier;
// with fewer, the loop body would not run and the scalar tail would do all the work.
__attribute__((target("avx512f"))) void NoiseRetuner::retune_avx512(const NoiseRetuneJob& job, NoisePoleCacheTable& cache,
                                                             PhysicalNoiseSections& sections) {
    // Checked before any table access, since the loop indexes poles, cache and sections up to this
    // count.
    if (job.section_count > max_noise_sections) {
        fatal(detail::capacity_text);
    }
    const std::size_t count = static_cast<std::size_t>(job.section_count);
    const __m512d sample_rate = _mm512_set1_pd(job.sample_rate);
    const __m512d g = _mm512_set1_pd(job.zero_ratio);
    const __m512d c = _mm512_set1_pd(job.unity_term);
    const __m512d one = _mm512_set1_pd(1.0);
    std::size_t k = 0;
    // For 21 sections the steps start at 0 and 8, and the loop leaves k = 16, so sections 16 to 20
    // are computed one by one.
    for (; k + 8 <= count; k += 8) {
        const __m512d p = _mm512_loadu_pd(job.poles->data() + k);
        Factor8 fp;
        // Without a rebuild the cache must already hold entries for these same poles and this
        // sample rate, because t, h, q and l depend on both.
        if (job.poles_rebuilt) {
            fp = factor(sample_rate, p);
            // The aligned 512-bit stores require 64-byte alignment of these buffers.
            alignas(64) double t[8], h[8], q[8], l[8];
            _mm512_store_pd(t, fp.t);
            _mm512_store_pd(h, fp.h);
            _mm512_store_pd(q, fp.q);
            _mm512_store_pd(l, fp.l);
            for (std::size_t i = 0; i < 8; ++i) {
                cache[k + i] = {t[i], h[i], q[i], l[i]};
            }
        } else {
            // Eight entries of {t, h, q, l} are four loads of two entries each, transposed in
            // two rounds of permutes: first {t, h} and {q, l} of four entries, then of eight.
            const double* base = &cache[k].t;
            // Each load spans two cache entries, so e01 is t0, h0, q0, l0, t1, h1, q1, l1. This
            // relies on entries of exactly four packed doubles.
            const __m512d e01 = _mm512_loadu_pd(base);
            const __m512d e23 = _mm512_loadu_pd(base + 8);
            const __m512d e45 = _mm512_loadu_pd(base + 16);
            const __m512d e67 = _mm512_loadu_pd(base + 24);
            // Indices 0 to 7 pick from the first operand and 8 to 15 from the second. Thus 0, 4,
            // 8, 12 select t0 to t3, and 1, 5, 9, 13 select h0 to h3.
            const __m512i low_fields = _mm512_setr_epi64(0, 4, 8, 12, 1, 5, 9, 13);
            const __m512i high_fields = _mm512_setr_epi64(2, 6, 10, 14, 3, 7, 11, 15);
            const __m512d th03 = _mm512_permutex2var_pd(e01, low_fields, e23);
            const __m512d ql03 = _mm512_permutex2var_pd(e01, high_fields, e23);
            const __m512d th47 = _mm512_permutex2var_pd(e45, low_fields, e67);
            const __m512d ql47 = _mm512_permutex2var_pd(e45, high_fields, e67);
            // The second round joins matching halves: the low half of th03 (t0 to t3) with the low
            // half of th47 (t4 to t7) gives all eight t values.
            const __m512i low_halves = _mm512_setr_epi64(0, 1, 2, 3, 8, 9, 10, 11);
            const __m512i high_halves = _mm512_setr_epi64(4, 5, 6, 7, 12, 13, 14, 15);
            fp.t = _mm512_permutex2var_pd(th03, low_halves, th47);
            fp.h = _mm512_permutex2var_pd(th03, high_halves, th47);
            fp.q = _mm512_permutex2var_pd(ql03, low_halves, ql47);
            fp.l = _mm512_permutex2var_pd(ql03, high_halves, ql47);
            fp.u = u_of(fp.l);
        }
        // The zero corner depends on zero_ratio, which can change while the poles stay put, so it
        // is computed on every run and not cached.
        const Factor8 fz = factor(sample_rate, _mm512_mul_pd(g, p));
        const __m512d e = _mm512_sqrt_pd(_mm512_div_pd(power(fp.l, fp.u, c), power(fz.l, fz.u, c)));
        // Multiplying by 1/t scales the denominator's leading coefficient to 1, which is why no a0
        // is stored. The scalar kernel also multiplies by the reciprocal, and dividing directly
        // could round differently.
        const __m512d r = _mm512_div_pd(one, fp.t);
        const __m512d a1 = _mm512_mul_pd(fp.h, r);
        const __m512d a2 = _mm512_mul_pd(fp.q, r);
        // A set bit marks a lane whose zero and pole corners coincide. The mask blends take their
        // last operand there, giving b0 = 1, b1 = a1, b2 = a2, an exact pass-through.
        const __mmask8 same = _mm512_cmp_pd_mask(fz.l, fp.l, _CMP_EQ_OQ);
        const __m512d b0 = _mm512_mask_blend_pd(same, _mm512_mul_pd(_mm512_mul_pd(fz.t, e), r), one);
        const __m512d b1 = _mm512_mask_blend_pd(same, _mm512_mul_pd(_mm512_mul_pd(fz.h, e), r), a1);
        const __m512d b2 = _mm512_mask_blend_pd(same, _mm512_mul_pd(_mm512_mul_pd(fz.q, e), r), a2);
        // Results are held by coefficient, one row of eight lanes each, and the loop below
        // scatters them into one struct per section.
        alignas(64) double o[5][8];
        _mm512_store_pd(o[0], a1);
        _mm512_store_pd(o[1], a2);
        _mm512_store_pd(o[2], b0);
        _mm512_store_pd(o[3], b1);
        _mm512_store_pd(o[4], b2);
        for (std::size_t i = 0; i < 8; ++i) {
            PhysicalNoiseSection& s = sections[k + i];
            s.a1 = o[0][i];
            s.a2 = o[1][i];
            s.b0 = o[2][i];
            s.b1 = o[3][i];
            s.b2 = o[4][i];
        }
    }
    // Up to seven remaining sections are finished here, reading or filling the cache under the
    // same poles_rebuilt flag.
    retune(job, cache, sections, k);
}

}  // namespace velmora::synth::noise
