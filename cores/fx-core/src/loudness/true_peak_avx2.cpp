/*
 * Computes the peak bound and three block flags of one true-peak window, one channel after the
 * other. The paired taps are multiplied with two sample lanes and summed into accumulators A, B
 * and C, chosen by where a tap pair lies relative to the split. Each accumulator spans two
 * registers, since eight phases with an even and an odd tap need sixteen floats. No state is kept
 * between calls, and the CPU must support AVX2.
 */
#include <immintrin.h>

#include <cstring>

#include "loudness/true_peak_kernels.hpp"

namespace velmora::fx::detail {

namespace {

// Taps 2q and 2q + 1 of a lane in every 64-bit half: lanes 2p and 2p + 1 then meet their taps.
__attribute__((target("avx2"), always_inline)) inline __m256 pair_at(const float* lane) {
    double bits;
    // The double only carries two floats as 64 raw bits for the broadcast; no arithmetic is done
    // on it.
    std::memcpy(&bits, lane, sizeof bits);
    return _mm256_castpd_ps(_mm256_set1_pd(bits));
}

__attribute__((target("avx2"), always_inline)) inline __m256 pair_of(float even, float odd) {
    return _mm256_setr_ps(even, odd, even, odd, even, odd, even, odd);
}

// Product and sum round separately; a fused multiply-add would change the low bits and break
// agreement with the other kernels.
__attribute__((target("avx2"), always_inline)) inline __m256 mac(__m256 acc, __m256 h, __m256 x) {
    return _mm256_add_ps(acc, _mm256_mul_ps(h, x));
}

// Swaps neighbouring lanes, so both lanes of a phase end with the same sum; the duplicate changes
// neither the maximum nor the flags.
__attribute__((target("avx2"), always_inline)) inline __m256 part(__m256 acc) {
    return _mm256_add_ps(acc, _mm256_permute_ps(acc, 0b10110001));
}

__attribute__((target("avx2"), always_inline)) inline __m256 magnitude(__m256 x) {
    return _mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
}

// The unordered compare counts a NaN as non-zero, while -0 counts as zero.
__attribute__((target("avx2"), always_inline)) inline bool any_nonzero(__m256 lo, __m256 hi) {
    const __m256 zero = _mm256_setzero_ps();
    return _mm256_movemask_ps(_mm256_cmp_ps(lo, zero, _CMP_NEQ_UQ)) != 0 ||
           _mm256_movemask_ps(_mm256_cmp_ps(hi, zero, _CMP_NEQ_UQ)) != 0;
}

struct Channel {
    float peak;
    bool a, b, c;
};

// One channel: phases 0..3 in the low accumulators, 4..7 in the high ones.
__attribute__((target("avx2"))) Channel channel(const float* paired, const float* own, const float* next,
                                                std::uint32_t split) {
    __m256 a_lo = _mm256_setzero_ps(), a_hi = a_lo, b_lo = a_lo, b_hi = a_lo, c_lo = a_lo, c_hi = a_lo;
    std::uint32_t q = 0;
    for (; q < split / 2; ++q) {
        const __m256 h_lo = _mm256_load_ps(paired + 16 * q), h_hi = _mm256_load_ps(paired + 16 * q + 8);
        const __m256 x = pair_at(own + 2 * q), xw = pair_at(next + 2 * q);
        a_lo = mac(a_lo, h_lo, x);
        a_hi = mac(a_hi, h_hi, x);
        b_lo = mac(b_lo, h_lo, xw);
        b_hi = mac(b_hi, h_hi, xw);
    }
    // With split 5, q is 2 and j is 4: own[4] goes to A, next[4] and own[5] to B, and next[5] to
    // C.
    if (split % 2 != 0) {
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
    for (; q < TruePeakTable::pairs; ++q) {
        const __m256 h_lo = _mm256_load_ps(paired + 16 * q), h_hi = _mm256_load_ps(paired + 16 * q + 8);
        const __m256 x = pair_at(own + 2 * q), xw = pair_at(next + 2 * q);
        b_lo = mac(b_lo, h_lo, x);
        b_hi = mac(b_hi, h_hi, x);
        c_lo = mac(c_lo, h_lo, xw);
        c_hi = mac(c_hi, h_hi, xw);
    }
    a_lo = part(a_lo);
    a_hi = part(a_hi);
    b_lo = part(b_lo);
    b_hi = part(b_hi);
    c_lo = part(c_lo);
    c_hi = part(c_hi);
    const __m256 bound_lo = _mm256_add_ps(_mm256_add_ps(magnitude(a_lo), magnitude(b_lo)), magnitude(c_lo));
    const __m256 bound_hi = _mm256_add_ps(_mm256_add_ps(magnitude(a_hi), magnitude(b_hi)), magnitude(c_hi));
    // The max instruction returns its second operand when a lane is NaN, so with zero there no NaN
    // reaches the peak.
    __m256 m = _mm256_max_ps(_mm256_max_ps(bound_lo, bound_hi), _mm256_setzero_ps());
    __m128 h = _mm_max_ps(_mm256_castps256_ps128(m), _mm256_extractf128_ps(m, 1));
    h = _mm_max_ps(h, _mm_movehl_ps(h, h));
    h = _mm_max_ss(h, _mm_shuffle_ps(h, h, 1));
    return {_mm_cvtss_f32(h), any_nonzero(a_lo, a_hi), any_nonzero(b_lo, b_hi), any_nonzero(c_lo, c_hi)};
}

}  // namespace

__attribute__((target("avx2"))) TruePeakResult true_peak_avx2(const float* paired, const float* const* lanes,
                                                              std::uint32_t split) {
    const Channel l = channel(paired, lanes[0], lanes[2], split);
    const Channel r = channel(paired, lanes[1], lanes[3], split);
    return {l.peak, r.peak, l.a || r.a, l.b || r.b, l.c || r.c};
}

}  // namespace velmora::fx::detail
