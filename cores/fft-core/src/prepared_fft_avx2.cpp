/*
 * Runs a range of butterflies from one FFT stage in place on split real and imaginary arrays,
 * eight floats at a time. stage_chunk_avx2 splits the range by half-span: from h = 8 up, a and b
 * each fill whole vectors; below that, one vector holds both halves and small_stage separates
 * them. Butterflies that fill no vector go to the scalar butterfly, so both forms must round
 * alike. The half-span must be a power of two, because offsets are taken with h - 1 as a mask.
 */
#include <immintrin.h>

#include <algorithm>

#include "prepared_fft_kernels.hpp"

namespace velmora::fft::detail {

namespace {

// Eight butterflies of a group with h >= 8 at positions v..v+7.
__attribute__((target("avx2"))) inline void eight_in_group(float* ar, float* ai, float* br, float* bi,
                                                            const float* sc, const float* ss) {
    const __m256 c = _mm256_loadu_ps(sc);
    const __m256 s = _mm256_loadu_ps(ss);
    const __m256 b_re = _mm256_loadu_ps(br);
    const __m256 b_im = _mm256_loadu_ps(bi);
    const __m256 a_re = _mm256_loadu_ps(ar);
    const __m256 a_im = _mm256_loadu_ps(ai);
    // t = b · (c - i·s). Product and sum stay separate operations: a fused form would round
    // differently from the scalar butterfly that finishes the same group.
    const __m256 t_re = _mm256_add_ps(_mm256_mul_ps(c, b_re), _mm256_mul_ps(s, b_im));
    const __m256 t_im = _mm256_sub_ps(_mm256_mul_ps(c, b_im), _mm256_mul_ps(s, b_re));
    _mm256_storeu_ps(br, _mm256_sub_ps(a_re, t_re));
    _mm256_storeu_ps(bi, _mm256_sub_ps(a_im, t_im));
    _mm256_storeu_ps(ar, _mm256_add_ps(a_re, t_re));
    _mm256_storeu_ps(ai, _mm256_add_ps(a_im, t_im));
}

// Four butterflies inside eight neighbouring elements (h = 1, 2 or 4): the a and b halves are
// spread to all lanes, each lane computes its butterfly, and the b lanes take the difference.
template <int H>
__attribute__((target("avx2"))) void small_stage(float* re, float* im, const float* sc, const float* ss,
                                                 std::uint64_t p_begin, std::uint64_t p_end) {
    // Lane j needs the twiddle of offset j mod H, in the a and b lanes alike, so the H factors
    // repeat across the vector.
    __m256 c, s;
    if constexpr (H == 1) {
        c = _mm256_set1_ps(sc[0]);
        s = _mm256_set1_ps(ss[0]);
    } else if constexpr (H == 2) {
        c = _mm256_setr_ps(sc[0], sc[1], sc[0], sc[1], sc[0], sc[1], sc[0], sc[1]);
        s = _mm256_setr_ps(ss[0], ss[1], ss[0], ss[1], ss[0], ss[1], ss[0], ss[1]);
    } else {
        c = _mm256_setr_ps(sc[0], sc[1], sc[2], sc[3], sc[0], sc[1], sc[2], sc[3]);
        s = _mm256_setr_ps(ss[0], ss[1], ss[2], ss[3], ss[0], ss[1], ss[2], ss[3]);
    }
    // p must start at a multiple of 4: then element 2p starts a group for H = 1, 2 and 4, and the
    // eight elements hold only whole groups.
    for (std::uint64_t p = p_begin; p < p_end; p += 4) {
        float* r = re + 2 * p;
        float* i = im + 2 * p;
        const __m256 x_re = _mm256_loadu_ps(r);
        const __m256 x_im = _mm256_loadu_ps(i);
        __m256 a_re, a_im, b_re, b_im;
        if constexpr (H == 1) {
            a_re = _mm256_moveldup_ps(x_re);
            a_im = _mm256_moveldup_ps(x_im);
            b_re = _mm256_movehdup_ps(x_re);
            b_im = _mm256_movehdup_ps(x_im);
        } else if constexpr (H == 2) {
            a_re = _mm256_permute_ps(x_re, _MM_SHUFFLE(1, 0, 1, 0));
            a_im = _mm256_permute_ps(x_im, _MM_SHUFFLE(1, 0, 1, 0));
            b_re = _mm256_permute_ps(x_re, _MM_SHUFFLE(3, 2, 3, 2));
            b_im = _mm256_permute_ps(x_im, _MM_SHUFFLE(3, 2, 3, 2));
        } else {
            a_re = _mm256_permute2f128_ps(x_re, x_re, 0x00);
            a_im = _mm256_permute2f128_ps(x_im, x_im, 0x00);
            b_re = _mm256_permute2f128_ps(x_re, x_re, 0x11);
            b_im = _mm256_permute2f128_ps(x_im, x_im, 0x11);
        }
        const __m256 t_re = _mm256_add_ps(_mm256_mul_ps(c, b_re), _mm256_mul_ps(s, b_im));
        const __m256 t_im = _mm256_sub_ps(_mm256_mul_ps(c, b_im), _mm256_mul_ps(s, b_re));
        // A set bit takes the difference. The b elements are lanes 1, 3, 5, 7 for H = 1, lanes 2,
        // 3, 6, 7 for H = 2 and lanes 4 to 7 for H = 4.
        constexpr int b_lanes = H == 1 ? 0xAA : (H == 2 ? 0xCC : 0xF0);
        _mm256_storeu_ps(r, _mm256_blend_ps(_mm256_add_ps(a_re, t_re), _mm256_sub_ps(a_re, t_re), b_lanes));
        _mm256_storeu_ps(i, _mm256_blend_ps(_mm256_add_ps(a_im, t_im), _mm256_sub_ps(a_im, t_im), b_lanes));
    }
}

// Butterfly p has offset v in its group, and the groups before it fill 2(p - v) elements, so a =
// 2p - v. With h = 4 and p = 6, v is 2 and the pair is elements 10 and 14.
void one(float* re, float* im, std::uint64_t h, const float* sc, const float* ss, std::uint64_t p) {
    const std::uint64_t v = p & (h - 1);
    butterfly(re, im, 2 * p - v, h, sc[v], ss[v]);
}

}  // namespace

__attribute__((target("avx2"))) void stage_chunk_avx2(float* re, float* im, std::uint64_t h, const float* sc,
                                                      const float* ss, std::uint64_t begin, std::uint64_t end) {
    if (h >= 8) {
        std::uint64_t p = begin;
        while (p < end) {
            const std::uint64_t v0 = p & (h - 1);
            const std::uint64_t base = 2 * (p - v0);
            // Stops at the end of the group or of the range, whichever comes first. With h = 16
            // and the range 13..39, the passes cover offsets 13..15, 0..15 and 0..7.
            const std::uint64_t v1 = std::min(h, v0 + (end - p));
            float* ar = re + base;
            float* ai = im + base;
            std::uint64_t v = v0;
            for (; v + 8 <= v1; v += 8) eight_in_group(ar + v, ai + v, ar + h + v, ai + h + v, sc + v, ss + v);
            for (; v < v1; ++v) butterfly(ar, ai, v, h, sc[v], ss[v]);
            p += v1 - v0;
        }
        return;
    }
    // Whole vectors cover butterflies p..p+3 with p a multiple of 4 (elements 2p..2p+7).
    std::uint64_t p = begin;
    for (; p < end && (p & 3) != 0; ++p) one(re, im, h, sc, ss, p);
    // Rounds the remaining count down to a multiple of 4. For 5..13, the loop above does 5 to 7,
    // vectors do 8 to 11 and the last loop does 12 and 13. If the first loop already reached end,
    // both later parts are empty.
    const std::uint64_t vector_end = p + ((end - p) & ~std::uint64_t{3});
    if (h == 1) {
        small_stage<1>(re, im, sc, ss, p, vector_end);
    } else if (h == 2) {
        small_stage<2>(re, im, sc, ss, p, vector_end);
    } else {
        small_stage<4>(re, im, sc, ss, p, vector_end);
    }
    for (p = vector_end; p < end; ++p) one(re, im, h, sc, ss, p);
}

}  // namespace velmora::fft::detail
