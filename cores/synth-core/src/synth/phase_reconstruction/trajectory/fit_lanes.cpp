#include "fit_lanes.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstddef>
#include <limits>

#include "../lane_steps.hpp"

namespace velmora::synth::phase_reconstruction::fit_lanes {
namespace {

using lane_steps::V;

// The basis table with each row's bounds apart, formed once, with what the sign-definite path
// needs: each entry's sign and the smallest |x| whose products with the table stay normal.
struct BasisLanes {
    alignas(32) double lo[20][20];
    alignas(32) double hi[20][20];
    alignas(32) double negative[20][20];  // all bits set where the entry is below zero
    bool nonzero = true;                  // no entry is exactly [0, 0]
    bool definite = true;                 // every entry has two normal bounds of one sign
    double normal_factor = 0.0;           // |x| at least this: every |x·entry| is at least 2^-1021
};

BasisLanes form_basis_lanes() {
    BasisLanes b{};
    const auto& table = midpoint_basis_table();
    double smallest = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < 20; ++i) {
        for (std::size_t n = 0; n < 20; ++n) {
            const Enclosure e = table[i][n];
            b.lo[i][n] = e.lower;
            b.hi[i][n] = e.upper;
            b.nonzero = b.nonzero && !dsp::interval::is_exact_zero(e);
            const bool below = e.upper < 0.0;
            b.definite = b.definite && (below || e.lower > 0.0) && std::isnormal(e.lower) && std::isnormal(e.upper);
            b.negative[i][n] = std::bit_cast<double>(below ? ~std::uint64_t{0} : std::uint64_t{0});
            smallest = std::fmin(smallest, std::fmin(std::fabs(e.lower), std::fabs(e.upper)));
        }
    }
    // smallest >= 2^e, so |x| >= 2^(-1021 - e) keeps |x·entry| >= 2^-1021.
    b.normal_factor = b.definite ? std::ldexp(1.0, -1021 - std::ilogb(smallest)) : std::numeric_limits<double>::infinity();
    return b;
}

const BasisLanes& basis_lanes() {
    static const BasisLanes lanes = form_basis_lanes();
    return lanes;
}

bool finite_point(double v) { return std::isfinite(v); }

// lane_steps::product of x with the entries m, where kl and kh are x's bounds as multiples of
// 2^-1074 when they lie below the normal range (`tiny_multiple`, zero otherwise).
__attribute__((target("avx2"), always_inline)) inline V tiny_aware_product(Enclosure x, double kl, double kh, V m) {
    const __m256d pl = _mm256_set1_pd(x.lower), ph = _mm256_set1_pd(x.upper);
    const __m256d kpl = _mm256_set1_pd(kl), kph = _mm256_set1_pd(kh);
    const auto times = [&](__m256d bound, __m256d k, bool tiny, __m256d entries) __attribute__((target("avx2"))) {
        return tiny ? lane_steps::tiny_product(entries, k, bound) : _mm256_mul_pd(bound, entries);
    };
    const __m256d a = times(pl, kpl, kl != 0.0, m.lo), b = times(pl, kpl, kl != 0.0, m.hi);
    const __m256d c = times(ph, kph, kh != 0.0, m.lo), d = times(ph, kph, kh != 0.0, m.hi);
    return lane_steps::widen(_mm256_min_pd(_mm256_min_pd(a, b), _mm256_min_pd(c, d)),
                             _mm256_max_pd(_mm256_max_pd(a, b), _mm256_max_pd(c, d)));
}

// lane_steps::product of a sign-definite x with four sign-definite entries whose products are
// normal: the hull's ends are known products (rounding keeps the order of the exact ones), and
// each end moves one step outward by one unit on its pattern, the sign being known.
__attribute__((target("avx2"), always_inline)) inline V definite_product(const BasisLanes& b, std::size_t i, std::size_t n,
                                                                        Enclosure x, bool x_negative) {
    const __m256d xl = _mm256_set1_pd(x.lower), xh = _mm256_set1_pd(x.upper);
    const __m256d negative = _mm256_load_pd(&b.negative[i][n]);
    const __m256d lo_factor = _mm256_blendv_pd(xl, xh, negative), hi_factor = _mm256_blendv_pd(xh, xl, negative);
    const __m256d entry_lo = _mm256_load_pd(&b.lo[i][n]), entry_hi = _mm256_load_pd(&b.hi[i][n]);
    const __m256d lo = _mm256_mul_pd(lo_factor, x_negative ? entry_hi : entry_lo);
    const __m256d hi = _mm256_mul_pd(hi_factor, x_negative ? entry_lo : entry_hi);
    // Products below zero step down by +1 and up by -1 on the pattern; the others the other way.
    const __m256d product_negative = x_negative ? _mm256_xor_pd(negative, _mm256_castsi256_pd(_mm256_set1_epi64x(-1))) : negative;
    const __m256i up = _mm256_or_si256(lane_steps::as_bits(product_negative), _mm256_set1_epi64x(1));
    const __m256i down = _mm256_sub_epi64(_mm256_setzero_si256(), up);
    return {lane_steps::as_double(_mm256_add_epi64(lane_steps::as_bits(lo), down)),
            lane_steps::as_double(_mm256_add_epi64(lane_steps::as_bits(hi), up))};
}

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
        const double kl = lane_steps::tiny_multiple(x[i].lower), kh = lane_steps::tiny_multiple(x[i].upper);
        const bool above = x[i].lower > 0.0, below = x[i].upper < 0.0;
        if ((above || below) && std::fabs(x[i].lower) >= b.normal_factor && std::fabs(x[i].upper) >= b.normal_factor) {
            for (std::size_t g = 0; g < 5; ++g) {
                const V p = definite_product(b, i, 4 * g, x[i], below);
                acc[g] = started ? lane_steps::sum(acc[g], p) : p;
            }
        } else if (kl == 0.0 && kh == 0.0) {
            for (std::size_t g = 0; g < 5; ++g) {
                const V p = lane_steps::product(x[i], {_mm256_load_pd(&b.lo[i][4 * g]), _mm256_load_pd(&b.hi[i][4 * g])});
                acc[g] = started ? lane_steps::sum(acc[g], p) : p;
            }
        } else {
            // A difference of equal samples is [-2^-1074, 2^-1074]: its products go by the grid.
            for (std::size_t g = 0; g < 5; ++g) {
                const V p = tiny_aware_product(x[i], kl, kh, {_mm256_load_pd(&b.lo[i][4 * g]), _mm256_load_pd(&b.hi[i][4 * g])});
                acc[g] = started ? lane_steps::sum(acc[g], p) : p;
            }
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

// up(a ∘ b) of the scalar recurrence. Every operand there is +0 or above, so is every result,
// and nextUp of such an x is its pattern plus one; +inf would become NaN, which the caller's
// finiteness test sends to the scalar form.
__attribute__((target("avx2"), always_inline)) inline __m256d up_from_zero(__m256d x) {
    return lane_steps::as_double(_mm256_add_epi64(lane_steps::as_bits(x), _mm256_set1_epi64x(1)));
}
__attribute__((target("avx2"), always_inline)) inline __m256d add_up(__m256d a, __m256d b) {
    return up_from_zero(_mm256_add_pd(a, b));
}
__attribute__((target("avx2"), always_inline)) inline __m256d mul_up(__m256d a, __m256d b) {
    return up_from_zero(_mm256_mul_pd(a, b));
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
    // Every cardinal product has one bound a few steps from zero, below the normal range.
    for (std::size_t j = 0; j < 20; ++j) {
        const auto& row = w.rows[j];
        const double kl = lane_steps::tiny_multiple(p[j].lower), kh = lane_steps::tiny_multiple(p[j].upper);
        const __m256d pl = _mm256_set1_pd(p[j].lower), ph = _mm256_set1_pd(p[j].upper);
        const __m256d kpl = _mm256_set1_pd(kl), kph = _mm256_set1_pd(kh);
        const __m256d ej = _mm256_set1_pd(e[j]);
        for (std::size_t g = 0; g < groups; ++g) {
            const std::size_t* c = &channels[4 * g];
            const __m256d s = _mm256_setr_pd(row[c[0]], row[c[1]], row[c[2]], row[c[3]]);
            // s ⊗ [p_lo, p_hi], exactly zero where s is.
            const __m256d lo = kl != 0.0 ? lane_steps::tiny_product(s, kpl, pl) : _mm256_mul_pd(s, pl);
            const __m256d hi = kh != 0.0 ? lane_steps::tiny_product(s, kph, ph) : _mm256_mul_pd(s, ph);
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

// A channel above its degree has exactly zero cells, which leave a zero accumulator as it is, so
// every lane can start at n = 19: its first non-zero cell starts it as the scalar form's top cell
// does. With finite cells and accumulators nothing is NaN, so the lane steps give the scalar bits.
__attribute__((target("avx2"))) bool slopes_avx2(std::array<ChannelView, 4>& views, std::array<Enclosure, 4>& slope) noexcept {
    const dsp::Enclosure x{-0.5, 0.5};
    V acc = lane_steps::zero_lanes();
    __m256d ok = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    alignas(32) double lo[4], hi[4];
    for (std::size_t n = 19; n >= 1; --n) {
        const V c{_mm256_setr_pd(views[0].coefficients[n].lower, views[1].coefficients[n].lower, views[2].coefficients[n].lower,
                                 views[3].coefficients[n].lower),
                  _mm256_setr_pd(views[0].coefficients[n].upper, views[1].coefficients[n].upper, views[2].coefficients[n].upper,
                                 views[3].coefficients[n].upper)};
        const double weight = static_cast<double>(n);
        const V cell = lane_steps::mul({weight, weight}, c);
        ok = _mm256_and_pd(ok, _mm256_and_pd(lane_steps::finite(cell.lo), lane_steps::finite(cell.hi)));
        _mm256_store_pd(lo, cell.lo);
        _mm256_store_pd(hi, cell.hi);
        for (std::size_t k = 0; k < 4; ++k) views[k].derivative[n - 1] = {lo[k], hi[k]};
        const V product = lane_steps::select(lane_steps::exact_zero(acc), acc, lane_steps::product(x, acc));
        acc = lane_steps::add_unless_zero(product, cell);
        ok = _mm256_and_pd(ok, _mm256_and_pd(lane_steps::finite(acc.lo), lane_steps::finite(acc.hi)));
    }
    _mm256_store_pd(lo, acc.lo);
    _mm256_store_pd(hi, acc.hi);
    for (std::size_t k = 0; k < 4; ++k) slope[k] = {lo[k], hi[k]};
    return _mm256_movemask_pd(ok) == 0xf;
}

}  // namespace velmora::synth::phase_reconstruction::fit_lanes
