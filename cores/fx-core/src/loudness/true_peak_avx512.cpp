// GCC 12's AVX-512 headers fill the unused source of masked builtins with _mm512_undefined_ps,
// which its own uninitialised-value check then reports.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <immintrin.h>

#include <cstring>

#include "loudness/true_peak_kernels.hpp"

namespace velmora::fx::detail {

namespace {

// Taps 2q and 2q + 1 of a lane in every 64-bit part: lanes 2p and 2p + 1 then meet their taps.
__attribute__((target("avx512f"), always_inline)) inline __m512 pair_at(const float* lane) {
    double bits;
    std::memcpy(&bits, lane, sizeof bits);
    return _mm512_castpd_ps(_mm512_set1_pd(bits));
}

__attribute__((target("avx512f"), always_inline)) inline __m512 pair_of(float even, float odd) {
    return _mm512_setr_ps(even, odd, even, odd, even, odd, even, odd, even, odd, even, odd, even, odd, even, odd);
}

__attribute__((target("avx512f"), always_inline)) inline __m512 mac(__m512 acc, __m512 h, __m512 x) {
    return _mm512_add_ps(acc, _mm512_mul_ps(h, x));
}

// Each phase's even lane plus its odd lane, in both lanes.
__attribute__((target("avx512f"), always_inline)) inline __m512 part(__m512 acc) {
    return _mm512_add_ps(acc, _mm512_permute_ps(acc, 0b10110001));
}

__attribute__((target("avx512f"), always_inline)) inline __m512 magnitude(__m512 x) {
    return _mm512_castsi512_ps(_mm512_and_si512(_mm512_castps_si512(x), _mm512_set1_epi32(0x7fffffff)));
}

__attribute__((target("avx512f"), always_inline)) inline bool any_nonzero(__m512 x) {
    return _mm512_cmp_ps_mask(x, _mm512_setzero_ps(), _CMP_NEQ_UQ) != 0;
}

// The largest lane (at least 0); max is exact, so the order of the reduction does not matter.
__attribute__((target("avx512f"), always_inline)) inline float largest(__m512 x) {
    const __m256 lo = _mm512_castps512_ps256(x);
    const __m256 hi = _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(x), 1));
    const __m256 m = _mm256_max_ps(_mm256_max_ps(lo, hi), _mm256_setzero_ps());
    __m128 h = _mm_max_ps(_mm256_castps256_ps128(m), _mm256_extractf128_ps(m, 1));
    h = _mm_max_ps(h, _mm_movehl_ps(h, h));
    h = _mm_max_ss(h, _mm_shuffle_ps(h, h, 1));
    return _mm_cvtss_f32(h);
}

}  // namespace

// All eight phases of a channel in one register; both channels at once.
__attribute__((target("avx512f"))) TruePeakResult true_peak_avx512(const float* paired, const float* const* lanes,
                                                                   std::uint32_t split) {
    const float *own_l = lanes[0], *own_r = lanes[1], *next_l = lanes[2], *next_r = lanes[3];
    __m512 al = _mm512_setzero_ps(), bl = al, cl = al, ar = al, br = al, cr = al;
    std::uint32_t q = 0;
    for (; q < split / 2; ++q) {
        const __m512 h = _mm512_load_ps(paired + 16 * q);
        al = mac(al, h, pair_at(own_l + 2 * q));
        bl = mac(bl, h, pair_at(next_l + 2 * q));
        ar = mac(ar, h, pair_at(own_r + 2 * q));
        br = mac(br, h, pair_at(next_r + 2 * q));
    }
    if (split % 2 != 0) {
        const __m512 h = _mm512_load_ps(paired + 16 * q);
        const std::uint32_t j = 2 * q;
        al = mac(al, h, pair_of(own_l[j], 0.0f));
        bl = mac(bl, h, pair_of(next_l[j], own_l[j + 1]));
        cl = mac(cl, h, pair_of(0.0f, next_l[j + 1]));
        ar = mac(ar, h, pair_of(own_r[j], 0.0f));
        br = mac(br, h, pair_of(next_r[j], own_r[j + 1]));
        cr = mac(cr, h, pair_of(0.0f, next_r[j + 1]));
        ++q;
    }
    for (; q < TruePeakTable::pairs; ++q) {
        const __m512 h = _mm512_load_ps(paired + 16 * q);
        bl = mac(bl, h, pair_at(own_l + 2 * q));
        cl = mac(cl, h, pair_at(next_l + 2 * q));
        br = mac(br, h, pair_at(own_r + 2 * q));
        cr = mac(cr, h, pair_at(next_r + 2 * q));
    }
    al = part(al);
    bl = part(bl);
    cl = part(cl);
    ar = part(ar);
    br = part(br);
    cr = part(cr);
    TruePeakResult r;
    r.previous_block = any_nonzero(al) || any_nonzero(ar);
    r.current_block = any_nonzero(bl) || any_nonzero(br);
    r.next_block = any_nonzero(cl) || any_nonzero(cr);
    const __m512 bound_l = _mm512_add_ps(_mm512_add_ps(magnitude(al), magnitude(bl)), magnitude(cl));
    const __m512 bound_r = _mm512_add_ps(_mm512_add_ps(magnitude(ar), magnitude(br)), magnitude(cr));
    r.peak_left = largest(bound_l);
    r.peak_right = largest(bound_r);
    return r;
}

}  // namespace velmora::fx::detail
