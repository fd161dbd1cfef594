#pragma once

#include <immintrin.h>

namespace velmora::synth::phase_reconstruction::detail {

struct Cells4 {
    __m256d c0, c1, c2, c3;
};

// Four sine-table cells' coefficients as columns: four loads and a 4 × 4 transpose, which on
// this path is cheaper than four gathers.
__attribute__((target("avx2"), always_inline)) inline Cells4 cells4(const double* cells, __m128i index) {
    const __m128i at = _mm_slli_epi32(index, 2);
    const __m256d r0 = _mm256_loadu_pd(cells + _mm_cvtsi128_si32(at));
    const __m256d r1 = _mm256_loadu_pd(cells + _mm_extract_epi32(at, 1));
    const __m256d r2 = _mm256_loadu_pd(cells + _mm_extract_epi32(at, 2));
    const __m256d r3 = _mm256_loadu_pd(cells + _mm_extract_epi32(at, 3));
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
    const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
    return {_mm256_permute2f128_pd(t0, t2, 0x20), _mm256_permute2f128_pd(t1, t3, 0x20),
            _mm256_permute2f128_pd(t0, t2, 0x31), _mm256_permute2f128_pd(t1, t3, 0x31)};
}

}  // namespace velmora::synth::phase_reconstruction::detail
