#include <immintrin.h>

#include "sinc/dot_kernels.hpp"

namespace velmora::resample::detail {

namespace {

// Eight 8-lane accumulators hold the 64 partial sums (register j holds sums 8j .. 8j + 7).
__attribute__((target("avx2"), always_inline)) inline float dot(const float* c, const float* s) {
    __m256 a[8];
    for (int j = 0; j < 8; ++j) {
        a[j] = _mm256_mul_ps(_mm256_loadu_ps(c + 8 * j), _mm256_loadu_ps(s + 8 * j));
    }
    for (int b = 64; b < 256; b += 64) {
        for (int j = 0; j < 8; ++j) {
            a[j] = _mm256_add_ps(a[j], _mm256_mul_ps(_mm256_loadu_ps(c + b + 8 * j), _mm256_loadu_ps(s + b + 8 * j)));
        }
    }
    for (int j = 0; j < 4; ++j) {
        a[j] = _mm256_add_ps(a[j], a[j + 4]);
    }
    a[0] = _mm256_add_ps(a[0], a[2]);
    a[1] = _mm256_add_ps(a[1], a[3]);
    a[0] = _mm256_add_ps(a[0], a[1]);
    __m128 q = _mm_add_ps(_mm256_castps256_ps128(a[0]), _mm256_extractf128_ps(a[0], 1));
    q = _mm_add_ps(q, _mm_movehl_ps(q, q));
    q = _mm_add_ss(q, _mm_shuffle_ps(q, q, 1));
    return _mm_cvtss_f32(q);
}

}  // namespace

__attribute__((target("avx2"))) void dot_batch_avx2(const float* const* coefs, const float* const* x,
                                                    std::size_t count, float* out) {
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = dot(coefs[i], x[i]);
    }
}

__attribute__((target("avx2"))) void dot_shared_avx2(const float* coefs, const float* const* x, std::size_t count,
                                                     float* const* out) {
    for (std::size_t i = 0; i < count; ++i) {
        *out[i] = dot(coefs, x[i]);
    }
}

}  // namespace velmora::resample::detail
