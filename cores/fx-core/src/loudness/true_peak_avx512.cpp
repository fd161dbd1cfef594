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

}  // namespace

// All eight phases of a channel in one register; both channels at once.
__attribute__((target("avx512f"))) void true_peak_sums_avx512(const float* paired, const float* const* lanes,
                                                             std::uint32_t split, TruePeakSums& out) {
    const float *own_l = lanes[0], *own_r = lanes[1], *next_l = lanes[2], *next_r = lanes[3];
    __m512 al = _mm512_setzero_ps(), bl = al, cl = al, ar = al, br = al, cr = al;
    const std::uint32_t whole_below = split / 2;
    std::uint32_t q = 0;
    for (; q < whole_below; ++q) {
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
    for (; q < 65; ++q) {
        const __m512 h = _mm512_load_ps(paired + 16 * q);
        bl = mac(bl, h, pair_at(own_l + 2 * q));
        cl = mac(cl, h, pair_at(next_l + 2 * q));
        br = mac(br, h, pair_at(own_r + 2 * q));
        cr = mac(cr, h, pair_at(next_r + 2 * q));
    }
    _mm512_storeu_ps(out[0], al);
    _mm512_storeu_ps(out[1], bl);
    _mm512_storeu_ps(out[2], cl);
    _mm512_storeu_ps(out[3], ar);
    _mm512_storeu_ps(out[4], br);
    _mm512_storeu_ps(out[5], cr);
}

}  // namespace velmora::fx::detail
