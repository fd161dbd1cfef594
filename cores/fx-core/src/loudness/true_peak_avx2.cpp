#include <immintrin.h>

#include <cstring>

#include "loudness/true_peak_kernels.hpp"

namespace velmora::fx::detail {

namespace {

// Taps 2q and 2q + 1 of a lane in every 64-bit half: lanes 2p and 2p + 1 then meet their taps.
__attribute__((target("avx2"), always_inline)) inline __m256 pair_at(const float* lane) {
    double bits;
    std::memcpy(&bits, lane, sizeof bits);
    return _mm256_castpd_ps(_mm256_set1_pd(bits));
}

__attribute__((target("avx2"), always_inline)) inline __m256 pair_of(float even, float odd) {
    return _mm256_setr_ps(even, odd, even, odd, even, odd, even, odd);
}

__attribute__((target("avx2"), always_inline)) inline __m256 mac(__m256 acc, __m256 h, __m256 x) {
    return _mm256_add_ps(acc, _mm256_mul_ps(h, x));
}

// One channel: phases 0..3 in the low accumulators, 4..7 in the high ones.
__attribute__((target("avx2"))) void channel(const float* paired, const float* own, const float* next,
                                             std::uint32_t split, float* a_out, float* b_out, float* c_out) {
    __m256 a_lo = _mm256_setzero_ps(), a_hi = a_lo, b_lo = a_lo, b_hi = a_lo, c_lo = a_lo, c_hi = a_lo;
    const std::uint32_t whole_below = split / 2;  // pairs whose taps are both below the split
    std::uint32_t q = 0;
    for (; q < whole_below; ++q) {
        const __m256 h_lo = _mm256_load_ps(paired + 16 * q), h_hi = _mm256_load_ps(paired + 16 * q + 8);
        const __m256 x = pair_at(own + 2 * q), xw = pair_at(next + 2 * q);
        a_lo = mac(a_lo, h_lo, x);
        a_hi = mac(a_hi, h_hi, x);
        b_lo = mac(b_lo, h_lo, xw);
        b_hi = mac(b_hi, h_hi, xw);
    }
    if (split % 2 != 0) {
        // Tap 2q is below the split, tap 2q + 1 at it.
        const __m256 h_lo = _mm256_load_ps(paired + 16 * q), h_hi = _mm256_load_ps(paired + 16 * q + 8);
        const std::uint32_t j = 2 * q;
        const __m256 a = pair_of(own[j], 0.0f), b = pair_of(next[j], own[j + 1]), c = pair_of(0.0f, next[j + 1]);
        a_lo = mac(a_lo, h_lo, a);
        a_hi = mac(a_hi, h_hi, a);
        b_lo = mac(b_lo, h_lo, b);
        b_hi = mac(b_hi, h_hi, b);
        c_lo = mac(c_lo, h_lo, c);
        c_hi = mac(c_hi, h_hi, c);
        ++q;
    }
    for (; q < 65; ++q) {
        const __m256 h_lo = _mm256_load_ps(paired + 16 * q), h_hi = _mm256_load_ps(paired + 16 * q + 8);
        const __m256 x = pair_at(own + 2 * q), xw = pair_at(next + 2 * q);
        b_lo = mac(b_lo, h_lo, x);
        b_hi = mac(b_hi, h_hi, x);
        c_lo = mac(c_lo, h_lo, xw);
        c_hi = mac(c_hi, h_hi, xw);
    }
    _mm256_storeu_ps(a_out, a_lo);
    _mm256_storeu_ps(a_out + 8, a_hi);
    _mm256_storeu_ps(b_out, b_lo);
    _mm256_storeu_ps(b_out + 8, b_hi);
    _mm256_storeu_ps(c_out, c_lo);
    _mm256_storeu_ps(c_out + 8, c_hi);
}

}  // namespace

__attribute__((target("avx2"))) void true_peak_sums_avx2(const float* paired, const float* const* lanes,
                                                         std::uint32_t split, TruePeakSums& out) {
    channel(paired, lanes[0], lanes[2], split, out[0], out[1], out[2]);
    channel(paired, lanes[1], lanes[3], split, out[3], out[4], out[5]);
}

}  // namespace velmora::fx::detail
