/*
 * Computes the 256-tap dot product with AVX2, either with one coefficient set per output or with
 * one set shared by all. group accumulates the 64 partial sums eight at a time, and reduce folds
 * them to one float in the same order as the portable kernel, because a different order would
 * round differently.
 */
#include <immintrin.h>

#include "sinc/dot_kernels.hpp"

namespace velmora::resample::detail {

namespace {

// Eight 8-lane accumulators hold the 64 partial sums (register j holds sums 8j .. 8j + 7).
__attribute__((target("avx2"), always_inline)) inline float reduce(__m256 a[8]) {
    // Sum j takes sum j + 32: four registers of eight lanes apart.
    for (int j = 0; j < 4; ++j) {
        a[j] = _mm256_add_ps(a[j], a[j + 4]);
    }
    // The distance halves to 16 with a[2] and a[3], then to 8 with a[1].
    a[0] = _mm256_add_ps(a[0], a[2]);
    a[1] = _mm256_add_ps(a[1], a[3]);
    a[0] = _mm256_add_ps(a[0], a[1]);
    // The last three halvings happen inside one register: the upper four lanes onto the lower
    // four, lanes 2 and 3 onto 0 and 1, then lane 1 onto lane 0.
    __m128 q = _mm_add_ps(_mm256_castps256_ps128(a[0]), _mm256_extractf128_ps(a[0], 1));
    q = _mm_add_ps(q, _mm_movehl_ps(q, q));
    q = _mm_add_ss(q, _mm_shuffle_ps(q, q, 1));
    return _mm_cvtss_f32(q);
}

// Partial sums 8g .. 8g + 7 take the taps of four coefficient vectors, in tap order.
__attribute__((target("avx2"), always_inline)) inline __m256 group(__m256 c0, __m256 c1, __m256 c2, __m256 c3,
                                                                   const float* s) {
    // s already points at tap 8g, and each further 64 taps belong to the same partial sums. For g
    // = 1, lane 0 takes taps 8, 72, 136 and 200. The loads are unaligned, so a sample window may
    // begin at any float.
    __m256 a = _mm256_mul_ps(c0, _mm256_loadu_ps(s));
    a = _mm256_add_ps(a, _mm256_mul_ps(c1, _mm256_loadu_ps(s + 64)));
    a = _mm256_add_ps(a, _mm256_mul_ps(c2, _mm256_loadu_ps(s + 128)));
    return _mm256_add_ps(a, _mm256_mul_ps(c3, _mm256_loadu_ps(s + 192)));
}

__attribute__((target("avx2"), always_inline)) inline float dot(const float* c, const float* s) {
    __m256 a[8];
    // Eight groups of 4 × 8 taps cover all 256, so c and s must each have 256 readable floats.
    for (int g = 0; g < 8; ++g) {
        a[g] = group(_mm256_loadu_ps(c + 8 * g), _mm256_loadu_ps(c + 64 + 8 * g), _mm256_loadu_ps(c + 128 + 8 * g),
                     _mm256_loadu_ps(c + 192 + 8 * g), s + 8 * g);
    }
    return reduce(a);
}

}  // namespace

__attribute__((target("avx2"))) void dot_batch_avx2(const float* const* coefs, const float* const* x,
                                                    std::size_t count, float* out) {
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = dot(coefs[i], x[i]);
    }
}

// Four outputs at a time share each group's coefficient loads.
__attribute__((target("avx2"))) void dot_shared_avx2(const float* coefs, const float* const* x, std::size_t count,
                                                     float* const* out) {
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        __m256 a[4][8];
        for (int g = 0; g < 8; ++g) {
            const __m256 c0 = _mm256_loadu_ps(coefs + 8 * g);
            const __m256 c1 = _mm256_loadu_ps(coefs + 64 + 8 * g);
            const __m256 c2 = _mm256_loadu_ps(coefs + 128 + 8 * g);
            const __m256 c3 = _mm256_loadu_ps(coefs + 192 + 8 * g);
            for (int o = 0; o < 4; ++o) {
                a[o][g] = group(c0, c1, c2, c3, x[i + o] + 8 * g);
            }
        }
        for (int o = 0; o < 4; ++o) {
            *out[i + o] = reduce(a[o]);
        }
    }
    // The up to three outputs left over go one by one through the same group and reduce steps, so
    // a result does not depend on its place in the list.
    for (; i < count; ++i) {
        *out[i] = dot(coefs, x[i]);
    }
}

}  // namespace velmora::resample::detail
