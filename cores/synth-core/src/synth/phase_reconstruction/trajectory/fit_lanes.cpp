#include "fit_lanes.hpp"

#include <cmath>
#include <cstddef>

#include "../lane_steps.hpp"

namespace velmora::synth::phase_reconstruction::fit_lanes {
namespace {

using lane_steps::V;

// The basis table with each row's bounds apart, formed once.
struct BasisLanes {
    alignas(32) double lo[20][20];
    alignas(32) double hi[20][20];
};

BasisLanes form_basis_lanes() {
    BasisLanes b{};
    const auto& table = midpoint_basis_table();
    for (std::size_t i = 0; i < 20; ++i) {
        for (std::size_t n = 0; n < 20; ++n) {
            b.lo[i][n] = table[i][n].lower;
            b.hi[i][n] = table[i][n].upper;
        }
    }
    return b;
}

const BasisLanes& basis_lanes() {
    static const BasisLanes lanes = form_basis_lanes();
    return lanes;
}

bool finite_point(double v) { return std::isfinite(v); }

}  // namespace

__attribute__((target("avx2"))) bool accumulate_rows_avx2(const std::array<Enclosure, 20>& x,
                                                          std::array<Enclosure, 20>& k) noexcept {
    const BasisLanes& b = basis_lanes();
    std::array<V, 5> acc;
    for (std::size_t g = 0; g < 5; ++g) {
        const std::size_t n = 4 * g;
        acc[g] = {_mm256_setr_pd(k[n].lower, k[n + 1].lower, k[n + 2].lower, k[n + 3].lower),
                  _mm256_setr_pd(k[n].upper, k[n + 1].upper, k[n + 2].upper, k[n + 3].upper)};
    }
    for (std::size_t i = 0; i < 20; ++i) {
        if (dsp::interval::is_exact_zero(x[i])) continue;
        if (!finite_point(x[i].lower) || !finite_point(x[i].upper)) return false;
        for (std::size_t g = 0; g < 5; ++g) {
            const V row{_mm256_load_pd(&b.lo[i][4 * g]), _mm256_load_pd(&b.hi[i][4 * g])};
            acc[g] = lane_steps::select(lane_steps::exact_zero(row), acc[g], lane_steps::add_unless_zero(acc[g], lane_steps::mul(x[i], row)));
        }
    }
    __m256d ok = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    for (std::size_t g = 0; g < 5; ++g) {
        ok = _mm256_and_pd(ok, _mm256_and_pd(lane_steps::finite(acc[g].lo), lane_steps::finite(acc[g].hi)));
        alignas(32) double lo[4], hi[4];
        _mm256_store_pd(lo, acc[g].lo);
        _mm256_store_pd(hi, acc[g].hi);
        for (std::size_t j = 0; j < 4; ++j) k[4 * g + j] = {lo[j], hi[j]};
    }
    return _mm256_movemask_pd(ok) == 0xf;
}

}  // namespace velmora::synth::phase_reconstruction::fit_lanes
