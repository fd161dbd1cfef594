// The AVX-512 intrinsics of GCC 12 start from an undefined register, which its flow analysis
// reports as uninitialised.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <limits>

#include "synth/modular/nodes/modulation/dense_target_rules.hpp"
#include "velmora/synth/modular/modulation/effective_overlay.hpp"

namespace velmora::synth::modular {

namespace {

// Four targets of the scalar rule: widen, add the expressions (element loads: they measure
// faster than the gather instruction on the processors we run), clamp with ordered
// comparisons, replace a NaN sum by the default quiet NaN, narrow, keep the base where the
// expression is ±0.
__attribute__((target("avx2"), always_inline)) inline void four_targets(float* values, const std::uint64_t* expressions,
                                                  const TargetDomain* domains, const double* scratch) {
    const __m128 base = _mm_loadu_ps(values);
    // These loads have no bounds check, so the expression indices must already lie within the
    // scratch table; EffectiveOverlay::build checks them against the plan.
    const __m256d e = _mm256_setr_pd(scratch[expressions[0]], scratch[expressions[1]], scratch[expressions[2]], scratch[expressions[3]]);
    // Domains lie in memory as minimum, maximum, minimum, maximum. The permutation gathers the
    // four minima in the lower half and the four maxima in the upper half, which relies on
    // TargetDomain being exactly two floats with the minimum first.
    const __m256 bounds = _mm256_permutevar8x32_ps(_mm256_loadu_ps(reinterpret_cast<const float*>(domains)),
                                                   _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
    const __m256d lower = _mm256_cvtps_pd(_mm256_castps256_ps128(bounds));
    const __m256d upper = _mm256_cvtps_pd(_mm256_extractf128_ps(bounds, 1));
    __m256d sum = _mm256_add_pd(_mm256_cvtps_pd(base), e);
    // Lower bound first, then upper, in the order of apply_one. Ordered comparisons are false for
    // NaN, so a NaN sum passes both blends unchanged.
    sum = _mm256_blendv_pd(sum, lower, _mm256_cmp_pd(sum, lower, _CMP_LT_OQ));
    sum = _mm256_blendv_pd(sum, upper, _mm256_cmp_pd(sum, upper, _CMP_GT_OQ));
    sum = _mm256_blendv_pd(sum, _mm256_set1_pd(std::numeric_limits<double>::quiet_NaN()), _mm256_cmp_pd(sum, sum, _CMP_UNORD_Q));
    const __m256d zero = _mm256_cmp_pd(e, _mm256_setzero_pd(), _CMP_EQ_OQ);
    // The comparison mask has 64-bit lanes but the base has 32-bit lanes. Taking the even halves
    // shrinks it to four 32-bit masks, one for each float.
    const __m128 keep = _mm256_castps256_ps128(
        _mm256_permutevar8x32_ps(_mm256_castpd_ps(zero), _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
    // Lanes with a zero expression store their original bits, so a value outside its domain stays
    // unclamped there, as in apply_one.
    _mm_storeu_ps(values, _mm_blendv_ps(_mm256_cvtpd_ps(sum), base, keep));
}

// The rule of four_targets on eight lanes, with mask registers in place of vector masks. All eight
// expression indices must be within the scratch table.
__attribute__((target("avx512f"), always_inline)) inline void eight_targets(float* values, const std::uint64_t* expressions,
                                                      const TargetDomain* domains, const double* scratch) {
    const __m256 base = _mm256_loadu_ps(values);
    const __m512d e = _mm512_setr_pd(scratch[expressions[0]], scratch[expressions[1]], scratch[expressions[2]], scratch[expressions[3]],
                                     scratch[expressions[4]], scratch[expressions[5]], scratch[expressions[6]], scratch[expressions[7]]);
    const __m512 bounds = _mm512_permutexvar_ps(_mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15),
                                                _mm512_loadu_ps(reinterpret_cast<const float*>(domains)));
    const __m512d lower = _mm512_cvtps_pd(_mm512_castps512_ps256(bounds));
    // The upper half is taken as four doubles because the direct extract of eight floats needs
    // AVX512DQ, while this function enables only AVX512F. The casts reinterpret bits and convert
    // nothing.
    const __m512d upper = _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(bounds), 1)));
    __m512d sum = _mm512_add_pd(_mm512_cvtps_pd(base), e);
    sum = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(sum, lower, _CMP_LT_OQ), sum, lower);
    sum = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(sum, upper, _CMP_GT_OQ), sum, upper);
    sum = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(sum, sum, _CMP_UNORD_Q), sum,
                               _mm512_set1_pd(std::numeric_limits<double>::quiet_NaN()));
    // The mask marks lanes to write, the reverse of the keep mask in four_targets. The unordered
    // comparison is also true for a NaN expression, so such a lane is written as NaN rather than
    // left at its base.
    const __mmask8 change = _mm512_cmp_pd_mask(e, _mm512_setzero_pd(), _CMP_NEQ_UQ);
    _mm256_storeu_ps(values, _mm512_mask_cvtpd_ps(base, change, sum));
}

// One whole run in a tier, so that its group steps inline under the tier's target.
using RunKernel = void (*)(float* values, const std::uint64_t* expressions, const TargetDomain* domains,
                           const double* scratch, std::size_t length);

// Checks nothing itself: the pointers must cover the whole length, which save_run establishes
// before the call.
__attribute__((target("avx2"))) void run_avx2(float* v, const std::uint64_t* e, const TargetDomain* d, const double* scratch,
                                              std::size_t length) {
    std::size_t j = 0;
    // Whole groups first, then single targets by the scalar rule: a length of 11 takes two groups
    // of four and three singles. No group step may read or write past the run.
    for (; j + 4 <= length; j += 4) four_targets(v + j, e + j, d + j, scratch);
    for (; j < length; ++j) v[j] = DenseTargets::apply_one(v[j], scratch[e[j]], d[j]);
}

__attribute__((target("avx512f"))) void run_avx512(float* v, const std::uint64_t* e, const TargetDomain* d,
                                                   const double* scratch, std::size_t length) {
    std::size_t j = 0;
    // Steps down through the group sizes, so a length of 15 is handled as 8, then 4, then three
    // singles. The AVX-512F target includes AVX2, which lets four_targets be inlined here too.
    for (; j + 8 <= length; j += 8) eight_targets(v + j, e + j, d + j, scratch);
    for (; j + 4 <= length; j += 4) four_targets(v + j, e + j, d + j, scratch);
    for (; j < length; ++j) v[j] = DenseTargets::apply_one(v[j], scratch[e[j]], d[j]);
}

// Shared driver for both tiers. The kernel is called once per run rather than once per group, so
// the indirect call stays out of the inner loop.
void apply_runs(EffectiveOverlay& overlay, std::span<float> values, const ModulationPlan& plan, RunKernel kernel) {
    if (plan.runs.empty()) fatal("cold-selected dense targets");
    detail::require_scratch(overlay);
    std::size_t target = 0;
    for (const TargetRun& run : plan.runs) {
        // Checks the run against the values, bases, domains and expressions, and saves its bases.
        // It has to precede the kernel, which gets raw pointers and overwrites the values.
        detail::save_run(overlay, values, run, target);
        kernel(values.data() + run.first_slot, run.expressions.data(), overlay.domains.data() + target,
               overlay.scratch->data(), run.length);
        target += run.length;
    }
}

}  // namespace

// Must run only on a processor with AVX2; apply32 comes here for kernel tier 1.
void DenseTargets::apply_runs_avx2(EffectiveOverlay& overlay, std::span<float> values, const ModulationPlan& plan) {
    apply_runs(overlay, values, plan, &run_avx2);
}

// Must run only on a processor with AVX-512F; apply32 comes here for kernel tier 2.
void DenseTargets::apply_runs_avx512(EffectiveOverlay& overlay, std::span<float> values, const ModulationPlan& plan) {
    apply_runs(overlay, values, plan, &run_avx512);
}

}  // namespace velmora::synth::modular
