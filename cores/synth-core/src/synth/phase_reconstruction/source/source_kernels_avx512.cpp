// GCC 12 reads the undefined pass-through operands of these intrinsics as uninitialised.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include "synth/phase_reconstruction/source/cell_transpose.hpp"
#include "synth/phase_reconstruction/source/kernel_checks.hpp"

// 512-bit twins, in the portable kernel's operations and order where the bits must agree; the
// filter sums in one set of eight lanes.

namespace velmora::synth::phase_reconstruction {

namespace {

// Does the lookup, expansion and filter work on eight doubles per register, for callers that have
// already established AVX-512F support. Phases and expanded points come in sets of 32, so four
// passes cover them. The lookup still fetches its cells through the four-lane transpose, twice per
// register, and joins the halves before evaluating. Both block functions run one shared template,
// and nothing is remembered between calls.
#define VELMORA_AVX512 __attribute__((target("avx512f"), always_inline)) inline

VELMORA_AVX512 __m512d lookup8(const double* cells, __m512d x) {
    const __m512d zero = _mm512_setzero_pd();
    // The zeroing mask keeps finite lanes only: an infinity or a NaN fails the x - x == 0 test and
    // continues as phase 0.
    x = _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(_mm512_sub_pd(x, x), zero, _CMP_EQ_OQ), x);
    const __m512d floor = _mm512_roundscale_pd(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    __m512d u = _mm512_mul_pd(_mm512_set1_pd(1024.0), _mm512_sub_pd(x, floor));
    // Rounding can lift the fraction of a tiny negative x to exactly 1, which makes u 1024; such a
    // lane drops to 0, so the indices stay within 0 to 1023.
    const __mmask8 inside = _mm512_cmp_pd_mask(u, zero, _CMP_GE_OQ) &
                            _mm512_cmp_pd_mask(u, _mm512_set1_pd(1024.0), _CMP_LT_OQ);
    u = _mm512_maskz_mov_pd(inside, u);
    const __m256i i = _mm512_cvttpd_epi32(u);
    const __m512d t = _mm512_sub_pd(u, _mm512_cvtepi32_pd(i));
    // The eight indices are split in half because the transpose takes four; lo serves lanes 0 to 3
    // and hi lanes 4 to 7.
    const detail::Cells4 lo = detail::cells4(cells, _mm256_castsi256_si128(i));
    const detail::Cells4 hi = detail::cells4(cells, _mm256_extracti128_si256(i, 1));
    // The cast leaves the upper four lanes undefined, and the insert fills them before they are
    // read.
    const __m512d c0 = _mm512_insertf64x4(_mm512_castpd256_pd512(lo.c0), hi.c0, 1);
    const __m512d c1 = _mm512_insertf64x4(_mm512_castpd256_pd512(lo.c1), hi.c1, 1);
    const __m512d c2 = _mm512_insertf64x4(_mm512_castpd256_pd512(lo.c2), hi.c2, 1);
    const __m512d c3 = _mm512_insertf64x4(_mm512_castpd256_pd512(lo.c3), hi.c3, 1);
    return _mm512_add_pd(c0, _mm512_mul_pd(t, _mm512_add_pd(c1, _mm512_mul_pd(t, _mm512_add_pd(c2, _mm512_mul_pd(t, c3))))));
}

// Each pass yields eight neighbouring outputs, so Width must be a multiple of 8. Adding mirrored
// samples first lets 16 coefficients cover 32 odd samples; at k = 15 output 0 pairs odd[15] with
// odd[16].
template <std::size_t Width>
VELMORA_AVX512 void halfband_lanes(const DecimatorCoefficients& c, const HalfbandWindow& w, double* out) {
    detail::check_block(w, Width);
    for (std::size_t a = 0; a < Width; a += 8) {
        __m512d y = _mm512_mul_pd(_mm512_set1_pd(0.5), _mm512_loadu_pd(w.centres.data() + a));
        for (std::size_t k = 0; k < 16; ++k) {
            const __m512d pair = _mm512_add_pd(_mm512_loadu_pd(w.odd.data() + a + k),
                                               _mm512_loadu_pd(w.odd.data() + a + 31 - k));
            y = _mm512_add_pd(y, _mm512_mul_pd(_mm512_set1_pd(c.halfband[k]), pair));
        }
        _mm512_storeu_pd(out + a, y);
    }
}

#undef VELMORA_AVX512

}  // namespace

__attribute__((target("avx512f"))) void phase_table::lookup_avx512(const SinePhaseTable& table,
                                                                   const Phases32& phases, Phases32& out) noexcept {
    const double* cells = table.cells.front().data();
    // Each group is loaded before the same positions are stored, so out may be the same array as
    // phases.
    for (std::size_t g = 0; g < 32; g += 8) _mm512_storeu_pd(out.data() + g, lookup8(cells, _mm512_loadu_pd(phases.data() + g)));
}

__attribute__((target("avx512f"))) void interpolation_kernel::expand_avx512(const BasisTable& basis,
                                                                            const ControlWindow& window,
                                                                            unsigned channel, Phases32& out) noexcept {
    detail::check_channel(channel);
    for (std::size_t g = 0; g < 32; g += 8) {
        __m512d sum = _mm512_setzero_pd();
        for (std::size_t j = 0; j < 20; ++j) {
            // One control value is spread over all lanes and weights eight neighbouring points of
            // basis row j; the 20 rows accumulate in ascending order.
            sum = _mm512_add_pd(sum, _mm512_mul_pd(_mm512_set1_pd(window[3 * j + channel]), _mm512_loadu_pd(basis[j].data() + g)));
        }
        _mm512_storeu_pd(out.data() + g, sum);
    }
}

__attribute__((target("avx512f"))) double symmetric_fir::apply_avx512(const FinalTaps& g,
                                                                      const FinalWindow& x) noexcept {
    // The arguments run from lane 7 down to lane 0, so lane 0 picks element 7 and the order is
    // reversed.
    const __m512i reverse = _mm512_set_epi64(0, 1, 2, 3, 4, 5, 6, 7);
    __m512d lanes = _mm512_setzero_pd();
    for (std::size_t k = 0; k < 64; k += 8) {
        // The last pass, k = 56, pairs x[56..63] with x[72] down to x[65], leaving only x[64] for
        // the return line.
        const __m512d a = _mm512_add_pd(_mm512_loadu_pd(x.data() + k),
                                        _mm512_permutexvar_pd(reverse, _mm512_loadu_pd(x.data() + 121 - k)));
        lanes = _mm512_add_pd(lanes, _mm512_mul_pd(_mm512_loadu_pd(g.data() + k), a));
    }
    // Folded as the 256-bit twin folds its two sets of four lanes.
    const __m256d four = _mm256_add_pd(_mm512_castpd512_pd256(lanes), _mm512_extractf64x4_pd(lanes, 1));
    const __m128d two = _mm_add_pd(_mm256_castpd256_pd128(four), _mm256_extractf128_pd(four, 1));
    return _mm_cvtsd_f64(_mm_add_sd(two, _mm_unpackhi_pd(two, two))) + g[64] * x[64];
}

__attribute__((target("avx512f"))) void HalfbandKernel::block8_avx512(const DecimatorCoefficients& c,
                                                                      const HalfbandWindow& w,
                                                                      std::span<double, 8> out) noexcept {
    halfband_lanes<8>(c, w, out.data());
}

// Two passes, at a = 0 and a = 8, fill the block and read odd[0] to odd[46].
__attribute__((target("avx512f"))) void HalfbandKernel::block16_avx512(const DecimatorCoefficients& c,
                                                                       const HalfbandWindow& w,
                                                                       std::span<double, 16> out) noexcept {
    halfband_lanes<16>(c, w, out.data());
}

}  // namespace velmora::synth::phase_reconstruction
