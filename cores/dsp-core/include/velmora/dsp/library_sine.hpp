#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

// std::sin(float) with the library's bits, several lanes at a time. On a processor with AVX2 and
// FMA (the only ones the vector tiers run on, and the ones the C library then picks its FMA build
// of sinf for) the library's sine of |x| < 120 is one fixed sequence of double operations: a
// reduction by π/2 with a fused multiply-add, then one of two short polynomials with fused
// multiply-adds, rounded once to float. The lanes below run that sequence, so they give its bits;
// tiny arguments are returned unchanged as the library does, and every other lane (|x| ≥ 120, not
// a number) takes the library's own value.
namespace velmora::dsp {

namespace library_sine {

// 2/π · 2^24 and π/2: n = round(x · 2/π) from the truncated product, then r = x − n · π/2.
inline constexpr double inverse_half_pi = 0x1.45f306dc9c883p+23;
inline constexpr double half_pi = 0x1.921fb54442d18p+0;
// sin r ≈ r + s1 r³ + (s2 + s3 r²) r⁵ for even n; cos r ≈ c0 + c1 r² + c2 r⁴ + (c3 + c4 r²) r⁶ for odd.
inline constexpr double s1 = -0x1.555545995a603p-3;
inline constexpr double s2 = 0x1.1107605230bc4p-7;
inline constexpr double s3 = -0x1.994eb3774cf24p-13;
inline constexpr double c0 = 1.0;
inline constexpr double c1 = -0x1.ffffffd0c621cp-2;
inline constexpr double c2 = 0x1.55553e1068f19p-5;
inline constexpr double c3 = -0x1.6c087e89a359dp-10;
inline constexpr double c4 = 0x1.99343027bf8c3p-16;
// |x| below 2^-12 is returned as it is; from 120 on (and for values that are not numbers) the
// library decides.
inline constexpr std::uint32_t tiny_bits = 0x39800000;
inline constexpr std::uint32_t reach_bits = 0x42f00000;

// Four sines; a lane outside the reach comes back as the argument and sets its bit in `outside`.
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m128 four_in_reach(__m128 x, int& outside) noexcept {
    const __m256d v = _mm256_cvtps_pd(x);
    const __m128i magnitude = _mm_and_si128(_mm_castps_si128(x), _mm_set1_epi32(0x7fffffff));
    const __m128i product = _mm256_cvttpd_epi32(_mm256_mul_pd(v, _mm256_set1_pd(inverse_half_pi)));
    const __m128i n = _mm_srai_epi32(_mm_add_epi32(product, _mm_set1_epi32(0x800000)), 24);
    const __m256d r = _mm256_fnmadd_pd(_mm256_cvtepi32_pd(n), _mm256_set1_pd(half_pi), v);
    const __m256d r2 = _mm256_mul_pd(r, r);
    // The quadrant's two bits as lane masks of doubles.
    const __m256i wide = _mm256_cvtepi32_epi64(n);
    const __m256d odd = _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(wide, _mm256_set1_epi64x(1)),
                                                                _mm256_set1_epi64x(1)));
    const __m256d negate = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_and_si256(wide, _mm256_set1_epi64x(2)), 62));

    // Even quadrants: the sine of the signed remainder.
    const __m256d xs = _mm256_xor_pd(r, negate);
    const __m256d x3 = _mm256_mul_pd(r2, xs);
    const __m256d x5 = _mm256_mul_pd(r2, x3);
    const __m256d high = _mm256_fmadd_pd(r2, _mm256_set1_pd(s3), _mm256_set1_pd(s2));
    const __m256d low = _mm256_fmadd_pd(x3, _mm256_set1_pd(s1), xs);
    const __m256d sine = _mm256_fmadd_pd(high, x5, low);
    // Odd quadrants: the cosine, negated with every coefficient in quadrant 3 (exactly, since
    // rounding is symmetric).
    const __m256d x4 = _mm256_mul_pd(r2, r2);
    const __m256d x6 = _mm256_mul_pd(r2, x4);
    const __m256d first = _mm256_fmadd_pd(r2, _mm256_set1_pd(c1), _mm256_set1_pd(c0));
    const __m256d last = _mm256_fmadd_pd(r2, _mm256_set1_pd(c4), _mm256_set1_pd(c3));
    const __m256d cosine = _mm256_xor_pd(_mm256_fmadd_pd(last, x6, _mm256_fmadd_pd(x4, _mm256_set1_pd(c2), first)), negate);

    const __m128 value = _mm256_cvtpd_ps(_mm256_blendv_pd(sine, cosine, odd));
    const __m128i tiny = _mm_cmplt_epi32(magnitude, _mm_set1_epi32(static_cast<int>(tiny_bits)));
    const __m128i far = _mm_cmpgt_epi32(magnitude, _mm_set1_epi32(static_cast<int>(reach_bits) - 1));
    outside = _mm_movemask_ps(_mm_castsi128_ps(far));
    return _mm_blendv_ps(value, x, _mm_castsi128_ps(_mm_or_si128(tiny, far)));
}

}  // namespace library_sine

// out[i] = std::sin(x[i]) for n values, bit for bit, four at a time on the vector tiers; out may
// be x.
void sines_as_library(const float* x, float* out, std::size_t n) noexcept;

}  // namespace velmora::dsp
