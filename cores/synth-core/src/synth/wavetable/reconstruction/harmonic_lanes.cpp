#include "harmonic_lanes.hpp"

#include <immintrin.h>

#include <cstdint>
#include <limits>

namespace velmora::synth::phase_reconstruction::harmonic_lanes {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

struct V {
    __m256d lo;
    __m256d hi;
};

#define VELMORA_AVX2 __attribute__((target("avx2"), always_inline)) inline

VELMORA_AVX2 __m256d as_double(__m256i x) { return _mm256_castsi256_pd(x); }
VELMORA_AVX2 __m256i as_bits(__m256d x) { return _mm256_castpd_si256(x); }

// interval::step_up lane by lane (NaN never reaches it here).
VELMORA_AVX2 __m256d step_up(__m256d x) {
    const __m256d zero = _mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_EQ_OQ);
    const __m256i bits = as_bits(_mm256_andnot_pd(zero, x));
    const __m256d negative = _mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_LT_OQ);
    const __m256i unit = _mm256_or_si256(as_bits(negative), _mm256_set1_epi64x(1));  // −1 or +1
    const __m256d stepped = as_double(_mm256_add_epi64(bits, unit));
    return _mm256_blendv_pd(stepped, x, _mm256_cmp_pd(x, _mm256_set1_pd(inf), _CMP_EQ_OQ));
}

// interval::step_down lane by lane: both zeros step from −0.
VELMORA_AVX2 __m256d step_down(__m256d x) {
    const __m256d zero = _mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_EQ_OQ);
    const __m256i bits = as_bits(_mm256_blendv_pd(x, _mm256_set1_pd(-0.0), zero));
    const __m256d negative = _mm256_or_pd(_mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_LT_OQ), zero);
    const __m256i unit = as_bits(_mm256_blendv_pd(as_double(_mm256_set1_epi64x(-1)), as_double(_mm256_set1_epi64x(1)), negative));
    const __m256d stepped = as_double(_mm256_add_epi64(bits, unit));
    return _mm256_blendv_pd(stepped, x, _mm256_cmp_pd(x, _mm256_set1_pd(-inf), _CMP_EQ_OQ));
}

VELMORA_AVX2 __m256d exact_zero(V a) {
    const __m256d z = _mm256_setzero_pd();
    return _mm256_and_pd(_mm256_cmp_pd(a.lo, z, _CMP_EQ_OQ), _mm256_cmp_pd(a.hi, z, _CMP_EQ_OQ));
}

VELMORA_AVX2 V select(__m256d mask, V yes, V no) {
    return {_mm256_blendv_pd(no.lo, yes.lo, mask), _mm256_blendv_pd(no.hi, yes.hi, mask)};
}

// [step_down(lo), step_up(hi)], or the whole line where `unknown` is set.
VELMORA_AVX2 V widen(__m256d lo, __m256d hi, __m256d unknown) {
    return {_mm256_blendv_pd(step_down(lo), _mm256_set1_pd(-inf), unknown),
            _mm256_blendv_pd(step_up(hi), _mm256_set1_pd(inf), unknown)};
}

// interval::widen_sum: a raw upper below the raw lower (NaN included) is the whole line.
VELMORA_AVX2 V widen_sum(__m256d lo, __m256d hi) { return widen(lo, hi, _mm256_cmp_pd(hi, lo, _CMP_NGE_UQ)); }

// mul_unless_zero of a common factor p with each lane of m.
VELMORA_AVX2 V mul(dsp::Enclosure p, V m) {
    const __m256d pl = _mm256_set1_pd(p.lower), ph = _mm256_set1_pd(p.upper);
    const __m256d a = _mm256_mul_pd(pl, m.lo), b = _mm256_mul_pd(pl, m.hi);
    const __m256d c = _mm256_mul_pd(ph, m.lo), d = _mm256_mul_pd(ph, m.hi);
    const __m256d nan = _mm256_or_pd(_mm256_or_pd(_mm256_cmp_pd(a, a, _CMP_UNORD_Q), _mm256_cmp_pd(b, b, _CMP_UNORD_Q)),
                                     _mm256_or_pd(_mm256_cmp_pd(c, c, _CMP_UNORD_Q), _mm256_cmp_pd(d, d, _CMP_UNORD_Q)));
    const __m256d lo = _mm256_min_pd(_mm256_min_pd(a, b), _mm256_min_pd(c, d));
    const __m256d hi = _mm256_max_pd(_mm256_max_pd(a, b), _mm256_max_pd(c, d));
    const V zero{_mm256_setzero_pd(), _mm256_setzero_pd()};
    return select(exact_zero(m), zero, widen(lo, hi, nan));
}

// b zero: a; a zero: −b; otherwise a ⊖ b.
VELMORA_AVX2 V difference(V a, V b) {
    const __m256d sign = _mm256_set1_pd(-0.0);
    const V negated{_mm256_xor_pd(b.hi, sign), _mm256_xor_pd(b.lo, sign)};
    const V diff = widen_sum(_mm256_sub_pd(a.lo, b.hi), _mm256_sub_pd(a.hi, b.lo));
    return select(exact_zero(b), a, select(exact_zero(a), negated, diff));
}

// interval::scale by 2.
VELMORA_AVX2 V twice(V a) {
    const __m256d two = _mm256_set1_pd(2.0);
    const __m256d p = _mm256_mul_pd(a.lo, two), q = _mm256_mul_pd(a.hi, two);
    const __m256d nan = _mm256_or_pd(_mm256_cmp_pd(p, p, _CMP_UNORD_Q), _mm256_cmp_pd(q, q, _CMP_UNORD_Q));
    const V zero{_mm256_setzero_pd(), _mm256_setzero_pd()};
    return select(exact_zero(a), zero, widen(_mm256_min_pd(p, q), _mm256_max_pd(p, q), nan));
}

VELMORA_AVX2 V add_unless_zero(V a, V b) {
    return select(exact_zero(a), b, select(exact_zero(b), a, widen_sum(_mm256_add_pd(a.lo, b.lo), _mm256_add_pd(a.hi, b.hi))));
}

VELMORA_AVX2 __m256d finite(__m256d x) {
    return _mm256_cmp_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), x), _mm256_set1_pd(inf), _CMP_LT_OQ);
}

}  // namespace

__attribute__((target("avx2"))) bool add_panel_avx2(dsp::Enclosure p_re, dsp::Enclosure p_im, const SeriesLanes& s,
                                                    Lanes8& m) noexcept {
    const bool re_zero = dsp::interval::is_exact_zero(p_re), im_zero = dsp::interval::is_exact_zero(p_im);
    const V zero{_mm256_setzero_pd(), _mm256_setzero_pd()};
    __m256d ok = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    for (std::size_t g = 0; g < 8; g += 4) {
        const V sre{_mm256_load_pd(&s.re.lo[g]), _mm256_load_pd(&s.re.hi[g])};
        const V sim{_mm256_load_pd(&s.im.lo[g]), _mm256_load_pd(&s.im.hi[g])};
        const V a = re_zero ? zero : mul(p_re, sre);
        const V b = im_zero ? zero : mul(p_im, sim);
        const V acc{_mm256_load_pd(&m.lo[g]), _mm256_load_pd(&m.hi[g])};
        const V out = add_unless_zero(acc, twice(difference(a, b)));
        _mm256_store_pd(&m.lo[g], out.lo);
        _mm256_store_pd(&m.hi[g], out.hi);
        ok = _mm256_and_pd(ok, _mm256_and_pd(finite(out.lo), finite(out.hi)));
    }
    return _mm256_movemask_pd(ok) == 0xf;
}

}  // namespace velmora::synth::phase_reconstruction::harmonic_lanes
