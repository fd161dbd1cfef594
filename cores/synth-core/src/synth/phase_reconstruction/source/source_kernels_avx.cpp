// GCC 12 reads the gathers' undefined pass-through operand as uninitialised.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include "synth/phase_reconstruction/source/cell_transpose.hpp"
#include "synth/phase_reconstruction/source/kernel_checks.hpp"

// 256-bit twins. The lookup and the expansion keep the portable kernel's operations and order
// (no fused multiply-add), so they give its bits; the filter sums in two sets of four lanes, as the portable kernel does.

namespace velmora::synth::phase_reconstruction {

namespace {

// Computes table lookups, control expansion, a halfband filter and a 129-sample symmetric filter
// four doubles at a time. Each entry point carries its own target attribute so that the inlined
// helpers can expand inside it, and its caller must already know that the CPU has AVX2. The lookup
// loop feeds groups of phases to one helper; the block functions share the other and differ only
// in width. No state is kept between calls.
#define VELMORA_AVX2 __attribute__((target("avx2"), always_inline)) inline

// Splits each phase's fraction into one of 1024 cells and a remainder t in [0, 1), then evaluates
// that cell's cubic. For x = 2.25, u is 256, so cell 256 is read at t = 0.
VELMORA_AVX2 __m256d lookup4(const double* cells, __m256d x) {
    const __m256d zero = _mm256_setzero_pd();
    // x - x is 0 for a finite x but NaN for an infinity or a NaN, so the mask turns those into +0.
    x = _mm256_and_pd(x, _mm256_cmp_pd(_mm256_sub_pd(x, x), zero, _CMP_EQ_OQ));
    __m256d u = _mm256_mul_pd(_mm256_set1_pd(1024.0), _mm256_sub_pd(x, _mm256_floor_pd(x)));
    // For x = -2^-60 the floor is -1 and x + 1 rounds to 1, so u is 1024, one past the last cell;
    // the mask sends it to cell 0.
    const __m256d inside = _mm256_and_pd(_mm256_cmp_pd(u, zero, _CMP_GE_OQ),
                                         _mm256_cmp_pd(u, _mm256_set1_pd(1024.0), _CMP_LT_OQ));
    u = _mm256_and_pd(u, inside);
    const __m128i i = _mm256_cvttpd_epi32(u);
    const __m256d t = _mm256_sub_pd(u, _mm256_cvtepi32_pd(i));
    const detail::Cells4 c = detail::cells4(cells, i);
    return _mm256_add_pd(c.c0, _mm256_mul_pd(t, _mm256_add_pd(c.c1, _mm256_mul_pd(t, _mm256_add_pd(c.c2, _mm256_mul_pd(t, c.c3))))));
}

// Output n is half of centres[n] plus halfband[k] times odd[n + k] + odd[n + 31 - k], summed over
// k. The loads reach odd[Width + 30], and Width must be a multiple of 4 to keep the stores inside
// out.
template <std::size_t Width>
VELMORA_AVX2 void halfband_lanes(const DecimatorCoefficients& c, const HalfbandWindow& w, double* out) {
    detail::check_block(w, Width);
    for (std::size_t a = 0; a < Width; a += 4) {
        __m256d y = _mm256_mul_pd(_mm256_set1_pd(0.5), _mm256_loadu_pd(w.centres.data() + a));
        for (std::size_t k = 0; k < 16; ++k) {
            const __m256d pair = _mm256_add_pd(_mm256_loadu_pd(w.odd.data() + a + k),
                                               _mm256_loadu_pd(w.odd.data() + a + 31 - k));
            y = _mm256_add_pd(y, _mm256_mul_pd(_mm256_set1_pd(c.halfband[k]), pair));
        }
        _mm256_storeu_pd(out + a, y);
    }
}

#undef VELMORA_AVX2

}  // namespace

__attribute__((target("avx2"))) void phase_table::lookup_avx(const SinePhaseTable& table, const Phases32& phases,
                                                             Phases32& out) noexcept {
    const double* cells = table.cells.front().data();
    for (std::size_t g = 0; g < 32; g += 4) _mm256_storeu_pd(out.data() + g, lookup4(cells, _mm256_loadu_pd(phases.data() + g)));
}

__attribute__((target("avx2"))) void interpolation_kernel::expand_avx(const BasisTable& basis,
                                                                      const ControlWindow& window, unsigned channel,
                                                                      Phases32& out) noexcept {
    detail::check_channel(channel);
    for (std::size_t g = 0; g < 32; g += 4) {
        __m256d sum = _mm256_setzero_pd();
        for (std::size_t j = 0; j < 20; ++j) {
            // Controls lie three to a row: channel 2 of row 19 is window[59].
            sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_set1_pd(window[3 * j + channel]), _mm256_loadu_pd(basis[j].data() + g)));
        }
        _mm256_storeu_pd(out.data() + g, sum);
    }
}

__attribute__((target("avx2"))) double symmetric_fir::apply_avx(const FinalTaps& g, const FinalWindow& x) noexcept {
    __m256d low = _mm256_setzero_pd();
    __m256d high = _mm256_setzero_pd();
    for (std::size_t k = 0; k < 64; k += 8) {
        // 0x1B reverses the loaded four, so at k = 0 x[0..3] meets x[128], x[127], x[126], x[125].
        const __m256d a = _mm256_add_pd(_mm256_loadu_pd(x.data() + k),
                                        _mm256_permute4x64_pd(_mm256_loadu_pd(x.data() + 125 - k), 0x1B));
        const __m256d b = _mm256_add_pd(_mm256_loadu_pd(x.data() + k + 4),
                                        _mm256_permute4x64_pd(_mm256_loadu_pd(x.data() + 121 - k), 0x1B));
        low = _mm256_add_pd(low, _mm256_mul_pd(_mm256_loadu_pd(g.data() + k), a));
        high = _mm256_add_pd(high, _mm256_mul_pd(_mm256_loadu_pd(g.data() + k + 4), b));
    }
    const __m256d lanes = _mm256_add_pd(low, high);
    // Lanes fold as (0 + 2) + (1 + 3); another order could round differently.
    const __m128d half = _mm_add_pd(_mm256_castpd256_pd128(lanes), _mm256_extractf128_pd(lanes, 1));
    const double sum = _mm_cvtsd_f64(_mm_add_sd(half, _mm_unpackhi_pd(half, half)));
    // x[64] is its own mirror, so it is added once, outside the pairs.
    return sum + g[64] * x[64];
}

__attribute__((target("avx2"))) void HalfbandKernel::block4_avx(const DecimatorCoefficients& c,
                                                                const HalfbandWindow& w,
                                                                std::span<double, 4> out) noexcept {
    halfband_lanes<4>(c, w, out.data());
}

__attribute__((target("avx2"))) void HalfbandKernel::block8_avx(const DecimatorCoefficients& c,
                                                                const HalfbandWindow& w,
                                                                std::span<double, 8> out) noexcept {
    halfband_lanes<8>(c, w, out.data());
}

__attribute__((target("avx2"))) void HalfbandKernel::block16_avx(const DecimatorCoefficients& c,
                                                                 const HalfbandWindow& w,
                                                                 std::span<double, 16> out) noexcept {
    halfband_lanes<16>(c, w, out.data());
}

}  // namespace velmora::synth::phase_reconstruction
