#include "periodic/packed/avx2_lanes.hpp"
#include "velmora/dsp/affine_moments.hpp"

namespace velmora::dsp::gauss_rows {

namespace {

using namespace avx2_lanes;

// Moments k0 … k0 + 3 in lanes; false (sums untouched) when any step leaves a lane that is not
// finite and ordered, so the plain group step owns every case that could differ.
__attribute__((target("avx2"))) bool vector_group(Enclosure w, const MomentRow& v_powers, const MomentRow& r_powers,
                                                  const std::array<double, 8>& binom, MomentRow& sums, std::size_t k0) {
    const Lanes v = load(&v_powers[k0]);
    // r^(7−k) for k = k0 … k0 + 3 is r_powers[4 − k0 … 7 − k0] backwards.
    const Lanes r = reversed(load(&r_powers[4 - k0]));
    const Lanes s = load(&sums[k0]);
    const __m256d good_in = _mm256_and_pd(_mm256_and_pd(ordered(v), ordered(r)), ordered(s));
    // Every product hull below is ordered when its bounds are finite, and an inverted raw sum is
    // marked in `bad`, so the steps need only the finiteness probe.
    __m256d probe = _mm256_setzero_pd();
    const Lanes b = mul_unless_zero(v, r);
    probe = add_finite_probe(probe, b);
    const __m256d c = _mm256_set_pd(binom[k0 + 3], binom[k0 + 1], binom[k0 + 2], binom[k0]);
    const __m256d bz = is_zero(b);
    const Lanes scaled_raw = scale(b, c);
    const Lanes scaled{_mm256_andnot_pd(bz, scaled_raw.lo), _mm256_andnot_pd(bz, scaled_raw.hi)};
    probe = add_finite_probe(probe, scaled);
    const Lanes t = mul_unless_zero(scaled, broadcast(w));
    probe = add_finite_probe(probe, t);
    __m256d bad = _mm256_setzero_pd();
    const Lanes out = add_unless_zero(s, t, bad);
    probe = add_finite_probe(probe, out);
    const __m256d good = _mm256_andnot_pd(bad, _mm256_and_pd(good_in, probe_clear(probe)));
    if (!all(good)) {
        return false;
    }
    store(&sums[k0], out);
    return true;
}

}  // namespace

__attribute__((target("avx2"))) void evaluate_x86(Enclosure w, const MomentRow& v_powers, const MomentRow& r_powers,
                                                  const std::array<double, 8>& binom, MomentRow& sums) {
    for (std::size_t k0 : {std::size_t{0}, std::size_t{4}}) {
        if (!vector_group(w, v_powers, r_powers, binom, sums, k0)) {
            accumulate_group(w, v_powers, r_powers, binom, sums, k0);
        }
    }
}

}  // namespace velmora::dsp::gauss_rows
