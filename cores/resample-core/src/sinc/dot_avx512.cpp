// GCC 12 warns about the deliberately undefined pass-through operands inside its own AVX-512
// intrinsic headers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <immintrin.h>

#include "sinc/dot_kernels.hpp"

namespace velmora::resample::detail {

// Four 16-lane accumulators hold the 64 partial sums (register j holds sums 16j .. 16j + 15).
__attribute__((target("avx512f"))) void dot_batch_avx512(const float* const* coefs, const float* const* x,
                                                         std::size_t count, float* out) {
    for (std::size_t i = 0; i < count; ++i) {
        const float* c = coefs[i];
        const float* s = x[i];
        // The first 64 products start the sums directly rather than being added to zero. The loads
        // are unaligned, so each pointer only has to lead to 256 readable floats.
        __m512 a0 = _mm512_mul_ps(_mm512_loadu_ps(c), _mm512_loadu_ps(s));
        __m512 a1 = _mm512_mul_ps(_mm512_loadu_ps(c + 16), _mm512_loadu_ps(s + 16));
        __m512 a2 = _mm512_mul_ps(_mm512_loadu_ps(c + 32), _mm512_loadu_ps(s + 32));
        __m512 a3 = _mm512_mul_ps(_mm512_loadu_ps(c + 48), _mm512_loadu_ps(s + 48));
        // The blocks at taps 64, 128 and 192 go onto the same sums: lane 0 of a1 collects taps 16,
        // 80, 144 and 208.
        for (int b = 64; b < 256; b += 64) {
            a0 = _mm512_add_ps(a0, _mm512_mul_ps(_mm512_loadu_ps(c + b), _mm512_loadu_ps(s + b)));
            a1 = _mm512_add_ps(a1, _mm512_mul_ps(_mm512_loadu_ps(c + b + 16), _mm512_loadu_ps(s + b + 16)));
            a2 = _mm512_add_ps(a2, _mm512_mul_ps(_mm512_loadu_ps(c + b + 32), _mm512_loadu_ps(s + b + 32)));
            a3 = _mm512_add_ps(a3, _mm512_mul_ps(_mm512_loadu_ps(c + b + 48), _mm512_loadu_ps(s + b + 48)));
        }
        // a2 holds sums 32 .. 47 and a3 holds 48 .. 63, so these two additions work at distance
        // 32, and adding a1 afterwards works at distance 16. Folding a1 in first would change the
        // rounding.
        a0 = _mm512_add_ps(a0, a2);
        a1 = _mm512_add_ps(a1, a3);
        a0 = _mm512_add_ps(a0, a1);
        // Lanes 8 .. 15 onto 0 .. 7.
        a0 = _mm512_add_ps(a0, _mm512_shuffle_f32x4(a0, a0, _MM_SHUFFLE(3, 2, 3, 2)));
        // From here only the low eight lanes count; the cast drops what the shuffle left in the
        // upper ones.
        const __m256 h = _mm512_castps512_ps256(a0);
        // Distances 4, 2 and 1 finish the sum in lane 0.
        __m128 q = _mm_add_ps(_mm256_castps256_ps128(h), _mm256_extractf128_ps(h, 1));
        q = _mm_add_ps(q, _mm_movehl_ps(q, q));
        q = _mm_add_ss(q, _mm_shuffle_ps(q, q, 1));
        out[i] = _mm_cvtss_f32(q);
    }
}

// The coefficient set stays in sixteen registers across the outputs.
__attribute__((target("avx512f"))) void dot_shared_avx512(const float* coefs, const float* const* x,
                                                          std::size_t count, float* const* out) {
    // 256 coefficients fill sixteen registers of 16 lanes, half of the 32 that AVX-512 has in
    // 64-bit mode, which leaves room for the four sums and the samples.
    __m512 c[16];
    for (int t = 0; t < 16; ++t) {
        c[t] = _mm512_loadu_ps(coefs + 16 * t);
    }
    // Each result is stored through its own pointer out[i], so the outputs need not be adjacent in
    // memory.
    for (std::size_t i = 0; i < count; ++i) {
        const float* s = x[i];
        // The summation mirrors dot_batch_avx512 step by step; a change to the order in one has to
        // be made in the other, or the two would round differently.
        __m512 a0 = _mm512_mul_ps(c[0], _mm512_loadu_ps(s));
        __m512 a1 = _mm512_mul_ps(c[1], _mm512_loadu_ps(s + 16));
        __m512 a2 = _mm512_mul_ps(c[2], _mm512_loadu_ps(s + 32));
        __m512 a3 = _mm512_mul_ps(c[3], _mm512_loadu_ps(s + 48));
        // Here b counts blocks of 64 taps, not taps. For b = 2, c[4 * b + 1] is register 9 with
        // taps 144 .. 159, matching s + 128 + 16.
        for (int b = 1; b < 4; ++b) {
            a0 = _mm512_add_ps(a0, _mm512_mul_ps(c[4 * b], _mm512_loadu_ps(s + 64 * b)));
            a1 = _mm512_add_ps(a1, _mm512_mul_ps(c[4 * b + 1], _mm512_loadu_ps(s + 64 * b + 16)));
            a2 = _mm512_add_ps(a2, _mm512_mul_ps(c[4 * b + 2], _mm512_loadu_ps(s + 64 * b + 32)));
            a3 = _mm512_add_ps(a3, _mm512_mul_ps(c[4 * b + 3], _mm512_loadu_ps(s + 64 * b + 48)));
        }
        // Distance 32 for both pairs, then 16.
        a0 = _mm512_add_ps(a0, a2);
        a1 = _mm512_add_ps(a1, a3);
        a0 = _mm512_add_ps(a0, a1);
        // Distance 8: the selector brings the two upper 128-bit quarters, lanes 8 .. 15, down to
        // lanes 0 .. 7.
        a0 = _mm512_add_ps(a0, _mm512_shuffle_f32x4(a0, a0, _MM_SHUFFLE(3, 2, 3, 2)));
        const __m256 h = _mm512_castps512_ps256(a0);
        // Distance 4, followed by 2 and 1 below.
        __m128 q = _mm_add_ps(_mm256_castps256_ps128(h), _mm256_extractf128_ps(h, 1));
        q = _mm_add_ps(q, _mm_movehl_ps(q, q));
        q = _mm_add_ss(q, _mm_shuffle_ps(q, q, 1));
        *out[i] = _mm_cvtss_f32(q);
    }
}

}  // namespace velmora::resample::detail
