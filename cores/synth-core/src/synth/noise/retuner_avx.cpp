/*
 * Computes second-order section coefficients four at a time with AVX. Each step takes the pole
 * factors either freshly computed, and then stored in the cache, or reloaded from it. It then
 * derives the zero factors at a scaled corner and normalises both into a1, a2, b0, b1 and b2.
 * Sections left after the last full step go to the scalar retune, which works on the same job,
 * cache and output table.
 */
#include <immintrin.h>

#include "synth/noise/retune_constants.hpp"
#include "velmora/synth/noise/noise_spectrum.hpp"
#include "velmora/synth/support/fatal.hpp"

// Four sections per step. Every lane evaluates the scalar kernel's expressions in its order
// (no fused multiply-add), so the coefficients match it bit for bit.

namespace velmora::synth::noise {

namespace {

struct Factor4 {
    __m256d t, h, q, l, u;
};

#define VELMORA_AVX __attribute__((target("avx"), always_inline)) inline

VELMORA_AVX __m256d splat(double v) { return _mm256_set1_pd(v); }

// Because u follows from l alone, the cache stores four fields per pole and a reload recomputes u
// here.
VELMORA_AVX __m256d u_of(__m256d l) { return _mm256_sub_pd(splat(detail::k3), _mm256_mul_pd(splat(detail::k4), l)); }

VELMORA_AVX Factor4 factor(__m256d sample_rate, __m256d f) {
    const __m256d x = _mm256_div_pd(sample_rate, _mm256_mul_pd(splat(detail::pi), f));
    const __m256d l = _mm256_mul_pd(x, x);
    const __m256d m = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(splat(detail::k1), l), splat(detail::k2)));
    const __m256d t = _mm256_mul_pd(_mm256_add_pd(splat(1.0), m), splat(0.5));
    const __m256d u = u_of(l);
    const __m256d root = _mm256_sqrt_pd(_mm256_sub_pd(_mm256_mul_pd(t, t), _mm256_mul_pd(u, splat(0.25))));
    // big_t is the larger root of T^2 - t*T + u/16 = 0, and q is the other root, taken as
    // (u/16)/big_t. Hence big_t + q = t, and adding h gives 1, the factor's value at zero
    // frequency.
    const __m256d big_t = _mm256_mul_pd(_mm256_add_pd(t, root), splat(0.5));
    const __m256d q = _mm256_div_pd(_mm256_mul_pd(u, splat(0.25)), _mm256_mul_pd(splat(4.0), big_t));
    const __m256d h = _mm256_mul_pd(_mm256_sub_pd(splat(1.0), m), splat(0.5));
    return {big_t, h, q, l, u};
}

VELMORA_AVX __m256d power(__m256d l, __m256d u, __m256d c) {
    const __m256d lead = _mm256_mul_pd(u, _mm256_mul_pd(c, c));
    const __m256d mid = _mm256_mul_pd(_mm256_sub_pd(l, splat(detail::k5)), c);
    return _mm256_add_pd(_mm256_add_pd(lead, mid), splat(1.0));
}

#undef VELMORA_AVX

}  // namespace

// The target attribute lets the compiler emit AVX here whatever the build flags, so the CPU must
// support AVX before this is called; choose() decides that from the kernel tier.
__attribute__((target("avx"))) void NoiseRetuner::retune_avx(const NoiseRetuneJob& job, NoisePoleCacheTable& cache,
                                                             PhysicalNoiseSections& sections) {
    if (job.section_count > max_noise_sections) {
        fatal(detail::capacity_text);
    }
    const std::size_t count = static_cast<std::size_t>(job.section_count);
    const __m256d sample_rate = _mm256_set1_pd(job.sample_rate);
    const __m256d g = _mm256_set1_pd(job.zero_ratio);
    const __m256d c = _mm256_set1_pd(job.unity_term);
    const __m256d one = _mm256_set1_pd(1.0);
    std::size_t k = 0;
    // With 10 sections the loop runs at k = 0 and k = 4 and stops at k = 8, leaving sections 8 and
    // 9 for the scalar tail.
    for (; k + 4 <= count; k += 4) {
        const __m256d p = _mm256_loadu_pd(job.poles->data() + k);
        Factor4 fp;
        if (job.poles_rebuilt) {
            fp = factor(sample_rate, p);
            // _mm256_store_pd faults on an address that is not 32-byte aligned, hence the alignas.
            alignas(32) double t[4], h[4], q[4], l[4];
            _mm256_store_pd(t, fp.t);
            _mm256_store_pd(h, fp.h);
            _mm256_store_pd(q, fp.q);
            _mm256_store_pd(l, fp.l);
            for (std::size_t i = 0; i < 4; ++i) {
                cache[k + i] = {t[i], h[i], q[i], l[i]};
            }
        } else {
            // A 4x4 transpose of four {t, h, q, l} entries.
            const double* base = &cache[k].t;
            // These loads need each cache entry to be four adjacent doubles in the order t, h, q,
            // l, with no padding. Reordering or adding a field breaks the transpose.
            const __m256d e0 = _mm256_loadu_pd(base);
            const __m256d e1 = _mm256_loadu_pd(base + 4);
            const __m256d e2 = _mm256_loadu_pd(base + 8);
            const __m256d e3 = _mm256_loadu_pd(base + 12);
            // Unpacking works within 128-bit halves, so tq01 holds t0, t1, q0, q1. The permutes
            // below then join low halves (0x20) for t and h, and high halves (0x31) for q and l.
            const __m256d tq01 = _mm256_unpacklo_pd(e0, e1);
            const __m256d hl01 = _mm256_unpackhi_pd(e0, e1);
            const __m256d tq23 = _mm256_unpacklo_pd(e2, e3);
            const __m256d hl23 = _mm256_unpackhi_pd(e2, e3);
            fp.t = _mm256_permute2f128_pd(tq01, tq23, 0x20);
            fp.q = _mm256_permute2f128_pd(tq01, tq23, 0x31);
            fp.h = _mm256_permute2f128_pd(hl01, hl23, 0x20);
            fp.l = _mm256_permute2f128_pd(hl01, hl23, 0x31);
            fp.u = u_of(fp.l);
        }
        const Factor4 fz = factor(sample_rate, _mm256_mul_pd(g, p));
        // e scales the zero factor so that numerator and denominator have equal power at
        // unity_term, which gives the section unit gain there.
        const __m256d e = _mm256_sqrt_pd(_mm256_div_pd(power(fp.l, fp.u, c), power(fz.l, fz.u, c)));
        const __m256d r = _mm256_div_pd(one, fp.t);
        const __m256d a1 = _mm256_mul_pd(fp.h, r);
        const __m256d a2 = _mm256_mul_pd(fp.q, r);
        // With equal corners the section must pass its input unchanged, but t * e * (1/t) may
        // round away from 1. The blends therefore put in exactly 1, a1 and a2. A NaN lane compares
        // false and keeps the computed values.
        const __m256d same = _mm256_cmp_pd(fz.l, fp.l, _CMP_EQ_OQ);
        const __m256d b0 = _mm256_blendv_pd(_mm256_mul_pd(_mm256_mul_pd(fz.t, e), r), one, same);
        const __m256d b1 = _mm256_blendv_pd(_mm256_mul_pd(_mm256_mul_pd(fz.h, e), r), a1, same);
        const __m256d b2 = _mm256_blendv_pd(_mm256_mul_pd(_mm256_mul_pd(fz.q, e), r), a2, same);
        alignas(32) double o[5][4];
        _mm256_store_pd(o[0], a1);
        _mm256_store_pd(o[1], a2);
        _mm256_store_pd(o[2], b0);
        _mm256_store_pd(o[3], b1);
        _mm256_store_pd(o[4], b2);
        for (std::size_t i = 0; i < 4; ++i) {
            PhysicalNoiseSection& s = sections[k + i];
            s.a1 = o[0][i];
            s.a2 = o[1][i];
            s.b0 = o[2][i];
            s.b1 = o[3][i];
            s.b2 = o[4][i];
        }
    }
    // Continues at k, and does no work when the count is a multiple of four.
    retune(job, cache, sections, k);
}

}  // namespace velmora::synth::noise
