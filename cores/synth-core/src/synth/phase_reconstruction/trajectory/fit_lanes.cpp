#include "fit_lanes.hpp"

#include <cmath>
#include <cstddef>
#include <limits>

#include "../lane_steps.hpp"

namespace velmora::synth::phase_reconstruction::fit_lanes {
namespace {

using lane_steps::V;

// The basis table with each row's bounds apart, formed once.
struct BasisLanes {
    alignas(32) double lo[20][20];
    alignas(32) double hi[20][20];
    bool nonzero = true;  // no entry is exactly [0, 0]
};

BasisLanes form_basis_lanes() {
    BasisLanes b{};
    const auto& table = midpoint_basis_table();
    for (std::size_t i = 0; i < 20; ++i) {
        for (std::size_t n = 0; n < 20; ++n) {
            b.lo[i][n] = table[i][n].lower;
            b.hi[i][n] = table[i][n].upper;
            b.nonzero = b.nonzero && !dsp::interval::is_exact_zero(table[i][n]);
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

// With no zero entry the zero tests fall away: a product of a non-zero x and an entry is widened
// and so never [0, 0], nor is a widened sum; the sums are exactly zero until the first product.
__attribute__((target("avx2"))) bool accumulate_rows_avx2(const std::array<Enclosure, 20>& x,
                                                          std::array<Enclosure, 20>& k) noexcept {
    const BasisLanes& b = basis_lanes();
    if (!b.nonzero) return false;
    std::array<V, 5> acc;
    bool started = false;
    for (std::size_t i = 0; i < 20; ++i) {
        if (dsp::interval::is_exact_zero(x[i])) continue;
        if (!finite_point(x[i].lower) || !finite_point(x[i].upper)) return false;
        for (std::size_t g = 0; g < 5; ++g) {
            const V p = lane_steps::product(x[i], {_mm256_load_pd(&b.lo[i][4 * g]), _mm256_load_pd(&b.hi[i][4 * g])});
            acc[g] = started ? lane_steps::sum(acc[g], p) : p;
        }
        started = true;
    }
    k = {};
    if (!started) return true;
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

namespace {

// up(a ∘ b) of the scalar recurrence for finite values.
__attribute__((target("avx2"), always_inline)) inline __m256d add_up(__m256d a, __m256d b) {
    return lane_steps::step_up(_mm256_add_pd(a, b));
}
__attribute__((target("avx2"), always_inline)) inline __m256d mul_up(__m256d a, __m256d b) {
    return lane_steps::step_up(_mm256_mul_pd(a, b));
}
__attribute__((target("avx2"), always_inline)) inline __m256d magnitude(__m256d x) {
    return _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
}
__attribute__((target("avx2"), always_inline)) inline __m256d magnitude(V a) {
    return _mm256_max_pd(magnitude(a.lo), magnitude(a.hi));
}

}  // namespace

// The groups' rounding chains run side by side in one loop, so that they overlap.
__attribute__((target("avx2"))) bool row_ranges_avx2(const PhaseWindow& w, const std::array<std::size_t, 8>& channels,
                                                     std::size_t groups, const std::array<Enclosure, 20>& p,
                                                     const std::array<double, 20>& e, RangeLanes& out) noexcept {
    const __m256d eps = _mm256_set1_pd(0x1p-53);
    const __m256d eta = _mm256_set1_pd(std::numeric_limits<double>::denorm_min());
    std::array<V, 2> range{lane_steps::zero_lanes(), lane_steps::zero_lanes()};
    __m256d radius[2] = {_mm256_setzero_pd(), _mm256_setzero_pd()};
    for (std::size_t j = 0; j < 20; ++j) {
        const auto& row = w.rows[j];
        const __m256d pl = _mm256_set1_pd(p[j].lower), ph = _mm256_set1_pd(p[j].upper), ej = _mm256_set1_pd(e[j]);
        for (std::size_t g = 0; g < groups; ++g) {
            const std::size_t* c = &channels[4 * g];
            const __m256d s = _mm256_setr_pd(row[c[0]], row[c[1]], row[c[2]], row[c[3]]);
            // s ⊗ [p_lo, p_hi], exactly zero where s is.
            const __m256d lo = _mm256_mul_pd(s, pl);
            const __m256d hi = _mm256_mul_pd(s, ph);
            const V product = lane_steps::widen(_mm256_min_pd(lo, hi), _mm256_max_pd(lo, hi));
            const __m256d zero_s = _mm256_cmp_pd(s, _mm256_setzero_pd(), _CMP_EQ_OQ);
            const V b = lane_steps::select(zero_s, lane_steps::zero_lanes(), product);
            const __m256d a = mul_up(magnitude(s), ej);
            const __m256d h = add_up(add_up(a, mul_up(eps, add_up(magnitude(b), a))), eta);
            range[g] = lane_steps::add_unless_zero(range[g], b);
            radius[g] = add_up(radius[g], h);
            radius[g] = add_up(add_up(radius[g], mul_up(eps, add_up(magnitude(range[g]), radius[g]))), eta);
        }
    }
    __m256d ok = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    for (std::size_t g = 0; g < groups; ++g) {
        ok = _mm256_and_pd(ok, _mm256_and_pd(_mm256_and_pd(lane_steps::finite(range[g].lo), lane_steps::finite(range[g].hi)),
                                             lane_steps::finite(radius[g])));
        alignas(32) double l[4], u[4], r[4];
        _mm256_store_pd(l, range[g].lo);
        _mm256_store_pd(u, range[g].hi);
        _mm256_store_pd(r, radius[g]);
        for (std::size_t i = 0; i < 4; ++i) {
            out.range[4 * g + i] = {l[i], u[i]};
            out.radius[4 * g + i] = r[i];
        }
    }
    return _mm256_movemask_pd(ok) == 0xf;
}

}  // namespace velmora::synth::phase_reconstruction::fit_lanes
