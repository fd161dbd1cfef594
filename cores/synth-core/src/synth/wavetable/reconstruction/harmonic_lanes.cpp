/*
 * Adds one panel's share to the eight moments in two passes of four lanes, each pass loading,
 * updating and storing both bounds of its lanes.
 */
#include "harmonic_lanes.hpp"

#include <cstdint>

#include "../../phase_reconstruction/lane_steps.hpp"

namespace velmora::synth::phase_reconstruction::harmonic_lanes {

using lane_steps::V;

__attribute__((target("avx2"))) bool add_panel_avx2(dsp::Enclosure p_re, dsp::Enclosure p_im, const SeriesLanes& s,
                                                    Lanes8& m) noexcept {
    // A part that is exactly zero takes zero lanes in place of its product, so an infinite series
    // bound cannot turn it into a NaN.
    const bool re_zero = dsp::interval::is_exact_zero(p_re), im_zero = dsp::interval::is_exact_zero(p_im);
    const V zero = lane_steps::zero_lanes();
    __m256d ok = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    for (std::size_t g = 0; g < 8; g += 4) {
        const V sre{_mm256_load_pd(&s.re.lo[g]), _mm256_load_pd(&s.re.hi[g])};
        const V sim{_mm256_load_pd(&s.im.lo[g]), _mm256_load_pd(&s.im.hi[g])};
        const V a = re_zero ? zero : lane_steps::mul(p_re, sre);
        const V b = im_zero ? zero : lane_steps::mul(p_im, sim);
        const V acc{_mm256_load_pd(&m.lo[g]), _mm256_load_pd(&m.hi[g])};
        const V out = lane_steps::add_unless_zero(acc, lane_steps::twice(lane_steps::difference(a, b)));
        _mm256_store_pd(&m.lo[g], out.lo);
        _mm256_store_pd(&m.hi[g], out.hi);
        ok = _mm256_and_pd(ok, _mm256_and_pd(lane_steps::finite(out.lo), lane_steps::finite(out.hi)));
    }
    // The mask holds one sign bit per lane, so 0xf needs both bounds finite in both passes. The
    // moments are already overwritten when the answer is false.
    return _mm256_movemask_pd(ok) == 0xf;
}

}  // namespace velmora::synth::phase_reconstruction::harmonic_lanes
