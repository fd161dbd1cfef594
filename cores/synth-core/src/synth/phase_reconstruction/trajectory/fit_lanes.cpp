#include "fit_lanes.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstddef>
#include <limits>
#include <utility>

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
    // The pattern steps of a product's ends, by the sign of x (0: above zero, 1: below): nextUp
    // adds -1 to a negative product's pattern and +1 to a positive one's, nextDown the opposite.
    alignas(32) std::int64_t up[2][20][20];
    alignas(32) std::int64_t down[2][20][20];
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
            for (std::size_t x_below = 0; x_below < 2; ++x_below) {
                const bool product_below = below != (x_below == 1);
                b.up[x_below][i][n] = product_below ? -1 : 1;
                b.down[x_below][i][n] = product_below ? 1 : -1;
            }
            for (double m : {std::fabs(e.lower), std::fabs(e.upper)}) smallest = m < smallest ? m : smallest;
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

// The rows a fit visits: those whose x is not [0, 0], in order; not finite when one of them has
// a bound that is not.
struct RowPlan {
    std::array<std::size_t, 20> index;
    std::size_t count = 0;
    bool finite = true;
};

RowPlan plan_rows(const std::array<Enclosure, 20>& x) {
    RowPlan plan;
    for (std::size_t i = 0; i < 20; ++i) {
        if (dsp::interval::is_exact_zero(x[i])) continue;
        plan.finite = plan.finite && std::isfinite(x[i].lower) && std::isfinite(x[i].upper);
        plan.index[plan.count++] = i;
    }
    return plan;
}

// lane_steps::product of x with the entries m, where kl and kh are x's bounds as multiples of
// 2^-1074 when they lie below the normal range (`tiny_multiple`, zero otherwise).
__attribute__((target("avx2"), always_inline)) inline V tiny_aware_product(Enclosure x, double kl, double kh, V m) {
    const __m256d pl = _mm256_set1_pd(x.lower), ph = _mm256_set1_pd(x.upper);
    const __m256d kpl = _mm256_set1_pd(kl), kph = _mm256_set1_pd(kh);
    const auto times = [&](__m256d bound, __m256d k, bool tiny, __m256d entries) __attribute__((target("avx2"), always_inline)) {
        return tiny ? lane_steps::tiny_product(entries, k, bound) : _mm256_mul_pd(bound, entries);
    };
    const __m256d a = times(pl, kpl, kl != 0.0, m.lo), b = times(pl, kpl, kl != 0.0, m.hi);
    const __m256d c = times(ph, kph, kh != 0.0, m.lo), d = times(ph, kph, kh != 0.0, m.hi);
    return lane_steps::widen(_mm256_min_pd(_mm256_min_pd(a, b), _mm256_min_pd(c, d)),
                             _mm256_max_pd(_mm256_max_pd(a, b), _mm256_max_pd(c, d)));
}

// lane_steps::product of [-k·2^-1074, k·2^-1074] (k > 0 from `tiny_multiple`) with normal entries
// m: rounding is odd-symmetric and monotone, so the hull is ±n·2^-1074 with n the integer nearest
// k·max(|m.lo|, |m.hi|), rounded once before as in `lane_steps::tiny_product`; widened it is
// ±(n + 1)·2^-1074. Lanes where that rounding meets a half, or n is too large, come out with a
// lower bound that is not negative, for the caller to take the general form.
__attribute__((target("avx2"), always_inline)) inline V symmetric_grid_product(double k, V m) {
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d grid = _mm256_set1_pd(0x1p52);
    const __m256d a = _mm256_mul_pd(_mm256_max_pd(_mm256_andnot_pd(sign, m.lo), _mm256_andnot_pd(sign, m.hi)), _mm256_set1_pd(k));
    const __m256d rounded = _mm256_add_pd(a, grid);
    const __m256d off = _mm256_andnot_pd(sign, _mm256_sub_pd(a, _mm256_sub_pd(rounded, grid)));
    const __m256d good = _mm256_andnot_pd(_mm256_cmp_pd(off, _mm256_set1_pd(0.5), _CMP_EQ_OQ),
                                          _mm256_cmp_pd(a, _mm256_set1_pd(0x1p51), _CMP_LT_OQ));
    const __m256i n1 = _mm256_add_epi64(_mm256_sub_epi64(lane_steps::as_bits(rounded), lane_steps::as_bits(grid)), _mm256_set1_epi64x(1));
    const __m256d hi = lane_steps::as_double(n1);
    return {_mm256_or_pd(hi, _mm256_and_pd(good, sign)), hi};
}

// lane_steps::product of a sign-definite x with four sign-definite entries whose products are
// normal: the hull's ends are known products (rounding keeps the order of the exact ones), and
// each end moves one step outward by one unit on its pattern, the sign being known. The lower
// end comes negated (its factor is negated, which is exact), as the sums keep it.
template <bool XBelow>
__attribute__((target("avx2"), always_inline)) inline V definite_product(const BasisLanes& b, std::size_t i, std::size_t n,
                                                                        __m256d neg_xl, __m256d neg_xh, __m256d xl, __m256d xh) {
    const __m256d negative = _mm256_load_pd(&b.negative[i][n]);
    const __m256d neg_lo_factor = _mm256_blendv_pd(neg_xl, neg_xh, negative), hi_factor = _mm256_blendv_pd(xh, xl, negative);
    const __m256d neg_lo = _mm256_mul_pd(neg_lo_factor, _mm256_load_pd(XBelow ? &b.hi[i][n] : &b.lo[i][n]));
    const __m256d hi = _mm256_mul_pd(hi_factor, _mm256_load_pd(XBelow ? &b.lo[i][n] : &b.hi[i][n]));
    // -nextDown(lo) = nextUp(-lo) moves -lo's pattern as nextDown moves lo's.
    const auto units = [&](const std::int64_t (&t)[2][20][20]) __attribute__((target("avx2"), always_inline)) {
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(&t[XBelow ? 1 : 0][i][n]));
    };
    return {lane_steps::as_double(_mm256_add_epi64(lane_steps::as_bits(neg_lo), units(b.down))),
            lane_steps::as_double(_mm256_add_epi64(lane_steps::as_bits(hi), units(b.up)))};
}

// The running sums of the five groups, the lower bounds negated: -(a + b) = (-a) + (-b) exactly
// under rounding to nearest and nextDown(x) = -nextUp(-x), so both ends of a sum step up.
struct FitSums {
    __m256d neg_lo[5];
    __m256d hi[5];
};

// nextUp of a sum whose one operand is not zero: such a sum is never -0 (rounding to nearest
// gives -0 only for -0 + -0), and a +0 steps to 2^-1074 as the pattern plus one. A NaN moves by
// +1 each step and stays a NaN for the finiteness test.
__attribute__((target("avx2"), always_inline)) inline __m256d step_up_not_negative_zero(__m256d x) {
    const __m256i unit = _mm256_or_si256(lane_steps::as_bits(_mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_LT_OQ)), _mm256_set1_epi64x(1));
    return lane_steps::as_double(_mm256_add_epi64(lane_steps::as_bits(x), unit));
}

// One row's products added by `product(g)`. Definite: the products are those of
// `definite_product`, lower ends negated and no end zero.
template <bool First, bool Definite>
__attribute__((target("avx2"), always_inline)) inline void add_group(__m256d& sum_neg_lo, __m256d& sum_hi, V p) {
    const __m256d neg_lo = Definite ? p.lo : _mm256_xor_pd(p.lo, _mm256_set1_pd(-0.0));
    if constexpr (First) {
        sum_neg_lo = neg_lo;
        sum_hi = p.hi;
    } else if constexpr (Definite) {
        sum_neg_lo = step_up_not_negative_zero(_mm256_add_pd(sum_neg_lo, neg_lo));
        sum_hi = step_up_not_negative_zero(_mm256_add_pd(sum_hi, p.hi));
    } else {
        sum_neg_lo = lane_steps::step_up(_mm256_add_pd(sum_neg_lo, neg_lo));
        sum_hi = lane_steps::step_up(_mm256_add_pd(sum_hi, p.hi));
    }
}

// The groups go by constant indexes (and the sums by reference, not through a closure), so
// that the sums stay in registers across the rows.
template <bool First, bool Definite, class Product, std::size_t... G>
__attribute__((target("avx2"), always_inline)) inline void add_row(FitSums& acc, Product&& product, std::index_sequence<G...>) {
    (add_group<First, Definite>(acc.neg_lo[G], acc.hi[G], product(G)), ...);
}
template <bool First, bool Definite, class Product>
__attribute__((target("avx2"), always_inline)) inline void add_row(FitSums& acc, Product&& product) {
    add_row<First, Definite>(acc, product, std::make_index_sequence<5>{});
}

// How one row's x multiplies the table: sign-definite and large enough that every product is
// normal, or by the general forms (plain products, the symmetric grid, the tiny-aware products).
enum class RowForm { Above, Below, Plain, Symmetric, Tiny };

struct RowShape {
    RowForm form;
    double kl, kh;  // x's bounds as multiples of 2^-1074 where below the normal range
};

inline RowShape row_shape(const BasisLanes& b, Enclosure x) {
    const bool large = std::fabs(x.lower) >= b.normal_factor && std::fabs(x.upper) >= b.normal_factor;
    if (large && x.lower > 0.0) return {RowForm::Above, 0.0, 0.0};
    if (large && x.upper < 0.0) return {RowForm::Below, 0.0, 0.0};
    const double kl = lane_steps::tiny_multiple(x.lower), kh = lane_steps::tiny_multiple(x.upper);
    if (kl == 0.0 && kh == 0.0) return {RowForm::Plain, kl, kh};
    // A difference of equal samples is [-2^-1074, 2^-1074]: its products go by the grid, and
    // for such a symmetric x the hull is ±(the largest product).
    return {kl == -kh ? RowForm::Symmetric : RowForm::Tiny, kl, kh};
}

// x ⊗ m for the general forms.
template <RowForm Form>
__attribute__((target("avx2"), always_inline)) inline V general_product(Enclosure x, const RowShape& r, V m) {
    if constexpr (Form == RowForm::Plain) {
        return lane_steps::product(x, m);
    } else if constexpr (Form == RowForm::Symmetric) {
        const V p = symmetric_grid_product(r.kh, m);
        return _mm256_movemask_pd(p.lo) == 0xf ? p : tiny_aware_product(x, r.kl, r.kh, m);
    } else {
        return tiny_aware_product(x, r.kl, r.kh, m);
    }
}

__attribute__((target("avx2"), always_inline)) inline V basis_entries(const BasisLanes& b, std::size_t i, std::size_t g) {
    return V{_mm256_load_pd(&b.lo[i][4 * g]), _mm256_load_pd(&b.hi[i][4 * g])};
}

// One row's products by the form its x allows.
template <bool First>
__attribute__((target("avx2"), always_inline)) inline void fit_row(FitSums& acc, const BasisLanes& b, std::size_t i, Enclosure x) {
    const __m256d xl = _mm256_set1_pd(x.lower), xh = _mm256_set1_pd(x.upper);
    const __m256d neg_xl = _mm256_set1_pd(-x.lower), neg_xh = _mm256_set1_pd(-x.upper);
    const RowShape r = row_shape(b, x);
    switch (r.form) {
    case RowForm::Above:
        add_row<First, true>(acc, [&](std::size_t g) __attribute__((target("avx2"), always_inline)) {
            return definite_product<false>(b, i, 4 * g, neg_xl, neg_xh, xl, xh);
        });
        return;
    case RowForm::Below:
        add_row<First, true>(acc, [&](std::size_t g) __attribute__((target("avx2"), always_inline)) {
            return definite_product<true>(b, i, 4 * g, neg_xl, neg_xh, xl, xh);
        });
        return;
    case RowForm::Plain:
        add_row<First, false>(acc, [&](std::size_t g) __attribute__((target("avx2"), always_inline)) {
            return general_product<RowForm::Plain>(x, r, basis_entries(b, i, g));
        });
        return;
    case RowForm::Symmetric:
        add_row<First, false>(acc, [&](std::size_t g) __attribute__((target("avx2"), always_inline)) {
            return general_product<RowForm::Symmetric>(x, r, basis_entries(b, i, g));
        });
        return;
    case RowForm::Tiny:
        add_row<First, false>(acc, [&](std::size_t g) __attribute__((target("avx2"), always_inline)) {
            return general_product<RowForm::Tiny>(x, r, basis_entries(b, i, g));
        });
        return;
    }
}

// Four consecutive enclosures to and from the lanes, bounds apart.
__attribute__((target("avx2"), always_inline)) inline V load_lanes(const Enclosure* e) {
    const __m256d a = _mm256_loadu_pd(&e[0].lower), b = _mm256_loadu_pd(&e[2].lower);  // l0 h0 l1 h1 | l2 h2 l3 h3
    const __m256d lo = _mm256_unpacklo_pd(a, b), hi = _mm256_unpackhi_pd(a, b);     // l0 l2 l1 l3 | h0 h2 h1 h3
    return {_mm256_permute4x64_pd(lo, 0xd8), _mm256_permute4x64_pd(hi, 0xd8)};
}
__attribute__((target("avx2"), always_inline)) inline void store_lanes(V v, Enclosure* e) {
    const __m256d lo = _mm256_permute4x64_pd(v.lo, 0xd8), hi = _mm256_permute4x64_pd(v.hi, 0xd8);  // l0 l2 l1 l3
    _mm256_storeu_pd(&e[0].lower, _mm256_unpacklo_pd(lo, hi));
    _mm256_storeu_pd(&e[2].lower, _mm256_unpackhi_pd(lo, hi));
}

}  // namespace

// With no zero entry the zero tests fall away: a product of a non-zero x and an entry is widened
// and so never [0, 0], nor is a widened sum; the sums are exactly zero until the first product.
__attribute__((target("avx2"))) bool accumulate_rows_avx2(const std::array<Enclosure, 20>& x,
                                                          std::array<Enclosure, 20>& k) noexcept {
    const BasisLanes& b = basis_lanes();
    if (!b.nonzero || !b.definite) return false;
    const RowPlan rows = plan_rows(x);
    if (!rows.finite) return false;
    if (rows.count == 0) {
        k = {};
        return true;
    }
    FitSums acc;
    fit_row<true>(acc, b, rows.index[0], x[rows.index[0]]);
    for (std::size_t r = 1; r < rows.count; ++r) fit_row<false>(acc, b, rows.index[r], x[rows.index[r]]);
    __m256d ok = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    for (std::size_t g = 0; g < 5; ++g) {
        const __m256d lower = _mm256_xor_pd(acc.neg_lo[g], _mm256_set1_pd(-0.0));
        ok = _mm256_and_pd(ok, _mm256_and_pd(lane_steps::finite(lower), lane_steps::finite(acc.hi[g])));
        alignas(32) double lo[4], hi[4];
        _mm256_store_pd(lo, lower);
        _mm256_store_pd(hi, acc.hi[g]);
        for (std::size_t j = 0; j < 4; ++j) k[4 * g + j] = {lo[j], hi[j]};
    }
    return _mm256_movemask_pd(ok) == 0xf;
}

namespace {

// The table for eight-lane sums: lanes 0-3 hold four coefficients' lower ends negated, lanes 4-7
// their upper ends, so that one multiply, one add and one step serve both ends. By x's sign (0:
// above zero, 1: below), the entries the ends multiply and the pattern steps of their products;
// by the entries' signs, which of x's bounds each end takes.
struct WideBasis {
    alignas(64) double entry[2][20][5][8];
    alignas(64) std::int64_t unit[2][20][5][8];
    // Which of x's bounds each end takes, as in-pair picks (2: the second) from the row's
    // [-x.lower, -x.upper, ..., x.lower, x.upper, ...]: over a positive entry the lower end takes
    // -x.lower and the upper end x.upper, over a negative one -x.upper and x.lower.
    alignas(64) std::int64_t pick[20][5][8];
};

WideBasis form_wide_basis(const BasisLanes& b) {
    WideBasis w{};
    for (std::size_t i = 0; i < 20; ++i) {
        for (std::size_t g = 0; g < 5; ++g) {
            for (std::size_t j = 0; j < 4; ++j) {
                const std::size_t n = 4 * g + j;
                for (std::size_t x_below = 0; x_below < 2; ++x_below) {
                    w.entry[x_below][i][g][j] = x_below == 1 ? b.hi[i][n] : b.lo[i][n];
                    w.entry[x_below][i][g][j + 4] = x_below == 1 ? b.lo[i][n] : b.hi[i][n];
                    w.unit[x_below][i][g][j] = b.down[x_below][i][n];
                    w.unit[x_below][i][g][j + 4] = b.up[x_below][i][n];
                }
                const bool below = std::bit_cast<std::uint64_t>(b.negative[i][n]) != 0;
                w.pick[i][g][j] = below ? 2 : 0;
                w.pick[i][g][j + 4] = below ? 0 : 2;
            }
        }
    }
    return w;
}

const WideBasis& wide_basis() {
    static const WideBasis wide = form_wide_basis(basis_lanes());
    return wide;
}

#define VELMORA_WIDE_STEP __attribute__((target("avx512f"), always_inline)) inline

// The all-lanes masked forms below stand for the plain ones, whose undefined pass-through lanes
// g++ 12 reports as uninitialized.
VELMORA_WIDE_STEP __m512d join_negated_lower(V p) {
    const __m256d low = _mm256_xor_pd(p.lo, _mm256_set1_pd(-0.0));
    return _mm512_maskz_insertf64x4(0xff, _mm512_maskz_insertf64x4(0xff, _mm512_setzero_pd(), low, 0), p.hi, 1);
}

// step_up_not_negative_zero on eight lanes; the sign bit picks the unit (a NaN stays a NaN).
VELMORA_WIDE_STEP __m512d wide_step_up_not_negative_zero(__m512d x) {
    const __m512i bits = _mm512_castpd_si512(x);
    return _mm512_castsi512_pd(_mm512_add_epi64(bits, _mm512_or_si512(_mm512_maskz_srai_epi64(0xff, bits, 63), _mm512_set1_epi64(1))));
}

// lane_steps::step_up on eight lanes.
VELMORA_WIDE_STEP __m512d wide_step_up(__m512d x) {
    const __mmask8 zero = _mm512_cmp_pd_mask(x, _mm512_setzero_pd(), _CMP_EQ_OQ);
    const __mmask8 below = _mm512_cmp_pd_mask(x, _mm512_setzero_pd(), _CMP_LT_OQ);
    const __m512i bits = _mm512_castpd_si512(_mm512_mask_mov_pd(x, zero, _mm512_setzero_pd()));
    return _mm512_castsi512_pd(_mm512_add_epi64(bits, _mm512_mask_blend_epi64(below, _mm512_set1_epi64(1), _mm512_set1_epi64(-1))));
}

// The sign bits of lanes 0-3, where the lower ends sit negated.
VELMORA_WIDE_STEP __m512i lower_ends_negated() {
    return _mm512_castpd_si512(_mm512_mask_blend_pd(0xf0, _mm512_set1_pd(-0.0), _mm512_setzero_pd()));
}

template <bool First, bool Definite>
VELMORA_WIDE_STEP void wide_add(__m512d& acc, __m512d p) {
    if constexpr (First) {
        acc = p;
    } else if constexpr (Definite) {
        acc = wide_step_up_not_negative_zero(_mm512_add_pd(acc, p));
    } else {
        acc = wide_step_up(_mm512_add_pd(acc, p));
    }
}

struct WideSums {
    __m512d sum[5];
};

// As `add_row`: constant group indexes keep the sums in registers.
template <bool First, RowForm Form, std::size_t... G>
VELMORA_WIDE_STEP void wide_general_row(WideSums& acc, const BasisLanes& b, std::size_t i, Enclosure x, const RowShape& r,
                                        std::index_sequence<G...>) {
    (wide_add<First, false>(acc.sum[G], join_negated_lower(general_product<Form>(x, r, basis_entries(b, i, G)))), ...);
}

VELMORA_WIDE_STEP __m512d definite_wide_product(const WideBasis& w, std::size_t x_below, std::size_t i, std::size_t g, __m512d bounds) {
    const __m512d factor = _mm512_maskz_permutevar_pd(0xff, bounds, _mm512_load_si512(w.pick[i][g]));
    const __m512d p = _mm512_mul_pd(factor, _mm512_load_pd(w.entry[x_below][i][g]));
    return _mm512_castsi512_pd(_mm512_add_epi64(_mm512_castpd_si512(p), _mm512_load_si512(w.unit[x_below][i][g])));
}

template <bool First, std::size_t... G>
VELMORA_WIDE_STEP void wide_definite_row(WideSums& acc, const WideBasis& w, std::size_t x_below, std::size_t i, __m512d bounds,
                                         std::index_sequence<G...>) {
    (wide_add<First, true>(acc.sum[G], definite_wide_product(w, x_below, i, G, bounds)), ...);
}

template <bool First>
VELMORA_WIDE_STEP void wide_row(WideSums& acc, const BasisLanes& b, const WideBasis& w, std::size_t i, Enclosure x) {
    const RowShape r = row_shape(b, x);
    constexpr auto groups = std::make_index_sequence<5>{};
    switch (r.form) {
    case RowForm::Above:
    case RowForm::Below: {
        // The products' ends are known products stepped once outward on their patterns, as in
        // `definite_product`.
        const __m512d pairs = _mm512_maskz_unpacklo_pd(0xff, _mm512_set1_pd(x.lower), _mm512_set1_pd(x.upper));
        const __m512d bounds = _mm512_castsi512_pd(_mm512_xor_epi64(_mm512_castpd_si512(pairs), lower_ends_negated()));
        wide_definite_row<First>(acc, w, r.form == RowForm::Below ? 1 : 0, i, bounds, groups);
        return;
    }
    case RowForm::Plain:
        wide_general_row<First, RowForm::Plain>(acc, b, i, x, r, groups);
        return;
    case RowForm::Symmetric:
        wide_general_row<First, RowForm::Symmetric>(acc, b, i, x, r, groups);
        return;
    case RowForm::Tiny:
        wide_general_row<First, RowForm::Tiny>(acc, b, i, x, r, groups);
        return;
    }
}

#undef VELMORA_WIDE_STEP

}  // namespace

__attribute__((target("avx512f"))) bool accumulate_rows_avx512(const std::array<Enclosure, 20>& x,
                                                             std::array<Enclosure, 20>& k) noexcept {
    const BasisLanes& b = basis_lanes();
    if (!b.nonzero || !b.definite) return false;
    const WideBasis& w = wide_basis();
    const RowPlan rows = plan_rows(x);
    if (!rows.finite) return false;
    if (rows.count == 0) {
        k = {};
        return true;
    }
    WideSums acc;
    wide_row<true>(acc, b, w, rows.index[0], x[rows.index[0]]);
    for (std::size_t r = 1; r < rows.count; ++r) wide_row<false>(acc, b, w, rows.index[r], x[rows.index[r]]);
    // The lower ends back to their sign, and each lower end beside its upper end.
    const __m512i lower_sign = lower_ends_negated();
    const __m512i order = _mm512_setr_epi64(0, 4, 1, 5, 2, 6, 3, 7);
    __mmask8 finite = 0xff;
    for (std::size_t g = 0; g < 5; ++g) {
        const __m512d ends = _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(acc.sum[g]), lower_sign));
        finite &= _mm512_cmp_pd_mask(_mm512_abs_pd(ends), _mm512_set1_pd(std::numeric_limits<double>::infinity()), _CMP_LT_OQ);
        _mm512_storeu_pd(&k[4 * g].lower, _mm512_maskz_permutexvar_pd(0xff, order, ends));
    }
    return finite == 0xff;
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

// One row of one group: b = s ⊗ p_j, then the running range and radius.
struct RowTerm {
    __m256d pl, ph, kpl, kph, ej;
    bool tiny_lo, tiny_hi;
};

__attribute__((target("avx2"), always_inline)) inline void range_row(const RowTerm& t, __m256d s, V& range, __m256d& radius) {
    const __m256d eps = _mm256_set1_pd(0x1p-53);
    const __m256d eta = _mm256_set1_pd(std::numeric_limits<double>::denorm_min());
    // s ⊗ [p_lo, p_hi], exactly zero where s is.
    const __m256d lo = t.tiny_lo ? lane_steps::tiny_product(s, t.kpl, t.pl) : _mm256_mul_pd(s, t.pl);
    const __m256d hi = t.tiny_hi ? lane_steps::tiny_product(s, t.kph, t.ph) : _mm256_mul_pd(s, t.ph);
    const V product = lane_steps::widen(_mm256_min_pd(lo, hi), _mm256_max_pd(lo, hi));
    const __m256d zero_s = _mm256_cmp_pd(s, _mm256_setzero_pd(), _CMP_EQ_OQ);
    const V b = lane_steps::select(zero_s, lane_steps::zero_lanes(), product);
    const __m256d a = mul_up(magnitude(s), t.ej);
    const __m256d h = add_up(add_up(a, mul_up(eps, add_up(magnitude(b), a))), eta);
    range = lane_steps::add_unless_zero(range, b);
    radius = add_up(radius, h);
    radius = add_up(add_up(radius, mul_up(eps, add_up(magnitude(range), radius))), eta);
}

__attribute__((target("avx2"), always_inline)) inline __m256d group_samples(const std::array<double, 5>& row, const std::size_t* c) {
    return _mm256_setr_pd(row[c[0]], row[c[1]], row[c[2]], row[c[3]]);
}

__attribute__((target("avx2"), always_inline)) inline __m256d store_range(V range, __m256d radius, std::size_t first, RangeLanes& out) {
    alignas(32) double l[4], u[4], r[4];
    _mm256_store_pd(l, range.lo);
    _mm256_store_pd(u, range.hi);
    _mm256_store_pd(r, radius);
    for (std::size_t i = 0; i < 4; ++i) {
        out.range[first + i] = {l[i], u[i]};
        out.radius[first + i] = r[i];
    }
    return _mm256_and_pd(_mm256_and_pd(lane_steps::finite(range.lo), lane_steps::finite(range.hi)), lane_steps::finite(radius));
}

// The groups' rounding chains run side by side in one loop, so that they overlap; each group's
// running values are variables of their own, which keeps them in registers.
template <bool Two>
__attribute__((target("avx2"), always_inline)) inline bool row_ranges(const PhaseWindow& w, const std::array<std::size_t, 8>& channels,
                                                                      const std::array<Enclosure, 20>& p,
                                                                      const std::array<double, 20>& e, RangeLanes& out) {
    V range0 = lane_steps::zero_lanes(), range1 = lane_steps::zero_lanes();
    __m256d radius0 = _mm256_setzero_pd(), radius1 = _mm256_setzero_pd();
    // Every cardinal product has one bound a few steps from zero, below the normal range.
    for (std::size_t j = 0; j < 20; ++j) {
        const double kl = lane_steps::tiny_multiple(p[j].lower), kh = lane_steps::tiny_multiple(p[j].upper);
        const RowTerm t{_mm256_set1_pd(p[j].lower), _mm256_set1_pd(p[j].upper), _mm256_set1_pd(kl), _mm256_set1_pd(kh),
                        _mm256_set1_pd(e[j]), kl != 0.0, kh != 0.0};
        range_row(t, group_samples(w.rows[j], &channels[0]), range0, radius0);
        if constexpr (Two) range_row(t, group_samples(w.rows[j], &channels[4]), range1, radius1);
    }
    __m256d ok = store_range(range0, radius0, 0, out);
    if constexpr (Two) ok = _mm256_and_pd(ok, store_range(range1, radius1, 4, out));
    return _mm256_movemask_pd(ok) == 0xf;
}

}  // namespace

__attribute__((target("avx2"))) bool row_ranges_avx2(const PhaseWindow& w, const std::array<std::size_t, 8>& channels,
                                                     std::size_t groups, const std::array<Enclosure, 20>& p,
                                                     const std::array<double, 20>& e, RangeLanes& out) noexcept {
    return groups == 1 ? row_ranges<false>(w, channels, p, e, out) : row_ranges<true>(w, channels, p, e, out);
}

namespace {

// The lane steps on eight lanes (AVX-512F only), for the trajectory's ranges: up to eight
// channels in one register. Each is the four-lane step's exact counterpart, operand order
// included (min, max and the blends pick the same lanes), so the bits are the same.
namespace wide {

#define VELMORA_WIDE_STEP __attribute__((target("avx512f"), always_inline)) inline

struct W {
    __m512d lo;
    __m512d hi;
};

// The all-lanes masked forms stand for the plain ones, whose undefined pass-through lanes g++ 12
// reports as uninitialized.
VELMORA_WIDE_STEP __m512d max(__m512d a, __m512d b) { return _mm512_maskz_max_pd(0xff, a, b); }
VELMORA_WIDE_STEP __m512d min(__m512d a, __m512d b) { return _mm512_maskz_min_pd(0xff, a, b); }
VELMORA_WIDE_STEP __m512d as_double(__m512i x) { return _mm512_castsi512_pd(x); }
VELMORA_WIDE_STEP __m512i as_bits(__m512d x) { return _mm512_castpd_si512(x); }
VELMORA_WIDE_STEP __m512d sign_of(__m512d x) { return as_double(_mm512_and_epi64(as_bits(x), _mm512_set1_epi64(std::int64_t{-1} << 63))); }
VELMORA_WIDE_STEP __m512d flip(__m512d x) { return as_double(_mm512_xor_epi64(as_bits(x), _mm512_set1_epi64(std::int64_t{-1} << 63))); }
VELMORA_WIDE_STEP __mmask8 finite(__m512d x) {
    return _mm512_cmp_pd_mask(_mm512_abs_pd(x), _mm512_set1_pd(std::numeric_limits<double>::infinity()), _CMP_LT_OQ);
}
VELMORA_WIDE_STEP __mmask8 exact_zero(W a) {
    const __m512d z = _mm512_setzero_pd();
    return _mm512_cmp_pd_mask(a.lo, z, _CMP_EQ_OQ) & _mm512_cmp_pd_mask(a.hi, z, _CMP_EQ_OQ);
}
VELMORA_WIDE_STEP W select(__mmask8 mask, W yes, W no) {
    return {_mm512_mask_blend_pd(mask, no.lo, yes.lo), _mm512_mask_blend_pd(mask, no.hi, yes.hi)};
}
// lane_steps::step_up: a zero of either sign becomes +0 first; below zero one unit down.
VELMORA_WIDE_STEP __m512d step_up(__m512d x) {
    const __mmask8 zero = _mm512_cmp_pd_mask(x, _mm512_setzero_pd(), _CMP_EQ_OQ);
    const __mmask8 below = _mm512_cmp_pd_mask(x, _mm512_setzero_pd(), _CMP_LT_OQ);
    const __m512i bits = as_bits(_mm512_mask_mov_pd(x, zero, _mm512_setzero_pd()));
    return as_double(_mm512_add_epi64(bits, _mm512_mask_blend_epi64(below, _mm512_set1_epi64(1), _mm512_set1_epi64(-1))));
}
VELMORA_WIDE_STEP __m512d step_down(__m512d x) { return flip(step_up(flip(x))); }
VELMORA_WIDE_STEP W widen(__m512d lo, __m512d hi) { return {step_down(lo), step_up(hi)}; }
VELMORA_WIDE_STEP W add_unless_zero(W a, W b) {
    const W sum = widen(_mm512_add_pd(a.lo, b.lo), _mm512_add_pd(a.hi, b.hi));
    return select(exact_zero(a), b, select(exact_zero(b), a, sum));
}
// lane_steps::tiny_product.
VELMORA_WIDE_STEP __m512d tiny_product(__m512d s, __m512d k, __m512d b) {
    const __m512d grid = _mm512_set1_pd(0x1p52);
    const __m512d p = _mm512_mul_pd(s, k);
    const __m512d a = _mm512_abs_pd(p);
    if (_mm512_cmp_pd_mask(a, _mm512_set1_pd(0x1p51), _CMP_LT_OQ) != 0xff) return _mm512_mul_pd(s, b);
    __m512d m = _mm512_add_pd(a, grid);
    const __m512d off = _mm512_sub_pd(a, _mm512_sub_pd(m, grid));
    const __mmask8 half = _mm512_cmp_pd_mask(_mm512_abs_pd(off), _mm512_set1_pd(0.5), _CMP_EQ_OQ);
    if (half != 0) {
        const __m512d c = _mm512_mul_pd(s, _mm512_set1_pd(0x1p27 + 1.0));
        const __m512d s_hi = _mm512_sub_pd(c, _mm512_sub_pd(c, s));
        const __m512d s_lo = _mm512_sub_pd(s, s_hi);
        const __m512d err = _mm512_add_pd(_mm512_sub_pd(_mm512_mul_pd(s_hi, k), p), _mm512_mul_pd(s_lo, k));
        const __m512d err_mag = as_double(_mm512_xor_epi64(as_bits(err), as_bits(sign_of(p))));
        const __mmask8 above = _mm512_cmp_pd_mask(err_mag, _mm512_setzero_pd(), _CMP_GT_OQ);
        const __mmask8 below = _mm512_cmp_pd_mask(err_mag, _mm512_setzero_pd(), _CMP_LT_OQ);
        const __m512d up_m = _mm512_add_pd(_mm512_add_pd(a, _mm512_set1_pd(0.5)), grid);
        const __m512d down_m = _mm512_add_pd(_mm512_sub_pd(a, _mm512_set1_pd(0.5)), grid);
        m = _mm512_mask_blend_pd(half & above, m, up_m);
        m = _mm512_mask_blend_pd(half & below, m, down_m);
    }
    const __m512i n = _mm512_sub_epi64(as_bits(m), as_bits(grid));
    return as_double(_mm512_or_epi64(n, as_bits(sign_of(p))));
}
VELMORA_WIDE_STEP __m512d up_from_zero(__m512d x) { return as_double(_mm512_add_epi64(as_bits(x), _mm512_set1_epi64(1))); }
VELMORA_WIDE_STEP __m512d add_up(__m512d a, __m512d b) { return up_from_zero(_mm512_add_pd(a, b)); }
VELMORA_WIDE_STEP __m512d mul_up(__m512d a, __m512d b) { return up_from_zero(_mm512_mul_pd(a, b)); }
VELMORA_WIDE_STEP __m512d magnitude(W a) { return wide::max(_mm512_abs_pd(a.lo), _mm512_abs_pd(a.hi)); }

#undef VELMORA_WIDE_STEP

}  // namespace wide
}  // namespace

// `range_row` with the eight channels in one register.
__attribute__((target("avx512f"))) bool row_ranges_avx512(const PhaseWindow& w, const std::array<std::size_t, 8>& channels,
                                                         const std::array<Enclosure, 20>& p, const std::array<double, 20>& e,
                                                         RangeLanes& out) noexcept {
    const __m512d eps = _mm512_set1_pd(0x1p-53);
    const __m512d eta = _mm512_set1_pd(std::numeric_limits<double>::denorm_min());
    const __m512d zero = _mm512_setzero_pd();
    wide::W range{zero, zero};
    __m512d radius = zero;
    const std::size_t* c = channels.data();
    for (std::size_t j = 0; j < 20; ++j) {
        const auto& row = w.rows[j];
        const double kl = lane_steps::tiny_multiple(p[j].lower), kh = lane_steps::tiny_multiple(p[j].upper);
        const __m512d pl = _mm512_set1_pd(p[j].lower), ph = _mm512_set1_pd(p[j].upper);
        const __m512d s = _mm512_setr_pd(row[c[0]], row[c[1]], row[c[2]], row[c[3]], row[c[4]], row[c[5]], row[c[6]], row[c[7]]);
        const __m512d lo = kl != 0.0 ? wide::tiny_product(s, _mm512_set1_pd(kl), pl) : _mm512_mul_pd(s, pl);
        const __m512d hi = kh != 0.0 ? wide::tiny_product(s, _mm512_set1_pd(kh), ph) : _mm512_mul_pd(s, ph);
        const wide::W product = wide::widen(wide::min(lo, hi), wide::max(lo, hi));
        const wide::W b = wide::select(_mm512_cmp_pd_mask(s, zero, _CMP_EQ_OQ), wide::W{zero, zero}, product);
        const __m512d a = wide::mul_up(_mm512_abs_pd(s), _mm512_set1_pd(e[j]));
        const __m512d h = wide::add_up(wide::add_up(a, wide::mul_up(eps, wide::add_up(wide::magnitude(b), a))), eta);
        range = wide::add_unless_zero(range, b);
        radius = wide::add_up(radius, h);
        radius = wide::add_up(wide::add_up(radius, wide::mul_up(eps, wide::add_up(wide::magnitude(range), radius))), eta);
    }
    alignas(64) double l[8], u[8];
    _mm512_store_pd(l, range.lo);
    _mm512_store_pd(u, range.hi);
    _mm512_storeu_pd(out.radius.data(), radius);
    for (std::size_t i = 0; i < 8; ++i) out.range[i] = {l[i], u[i]};
    return (wide::finite(range.lo) & wide::finite(range.hi) & wide::finite(radius)) == 0xff;
}

// The quotient's hull is that of the two bound quotients; the lane steps give the scalar bits on
// finite bounds, and an infinite bound comes out as NaN or infinite.
__attribute__((target("avx2"))) bool add_offset_cycles_avx2(const std::array<Enclosure, 20>& phase,
                                                            const std::array<Enclosure, 20>& offset, double two_pi,
                                                            std::array<Enclosure, 20>& out) noexcept {
    const __m256d divisor = _mm256_set1_pd(two_pi);
    __m256d ok = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    for (std::size_t g = 0; g < 5; ++g) {
        const V p = load_lanes(&phase[4 * g]);
        const V o = load_lanes(&offset[4 * g]);
        const __m256d a = _mm256_div_pd(o.lo, divisor), b = _mm256_div_pd(o.hi, divisor);
        const V quotient = lane_steps::select(lane_steps::exact_zero(o), o, lane_steps::widen(_mm256_min_pd(a, b), _mm256_max_pd(a, b)));
        const V sum = lane_steps::add_unless_zero(p, quotient);
        ok = _mm256_and_pd(ok, _mm256_and_pd(lane_steps::finite(sum.lo), lane_steps::finite(sum.hi)));
        store_lanes(sum, &out[4 * g]);
    }
    return _mm256_movemask_pd(ok) == 0xf;
}

__attribute__((target("avx2"))) bool row_differences_avx2(const PhaseWindow& w, std::size_t channel,
                                                          std::array<Enclosure, 20>& l) noexcept {
    const __m256d centre = _mm256_set1_pd(w.rows[9][channel]);
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d centre_zero = _mm256_cmp_pd(centre, _mm256_setzero_pd(), _CMP_EQ_OQ);
    __m256d ok = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    for (std::size_t g = 0; g < 5; ++g) {
        const auto& r = w.rows;
        const std::size_t i = 4 * g;
        const __m256d s = _mm256_setr_pd(r[i][channel], r[i + 1][channel], r[i + 2][channel], r[i + 3][channel]);
        const __m256d d = _mm256_sub_pd(s, centre);
        V out = lane_steps::widen(d, d);
        const __m256d negated = _mm256_xor_pd(centre, sign);
        out = lane_steps::select(_mm256_cmp_pd(s, _mm256_setzero_pd(), _CMP_EQ_OQ), V{negated, negated}, out);
        out = lane_steps::select(centre_zero, V{s, s}, out);
        ok = _mm256_and_pd(ok, _mm256_and_pd(lane_steps::finite(out.lo), lane_steps::finite(out.hi)));
        store_lanes(out, &l[i]);
    }
    return _mm256_movemask_pd(ok) == 0xf;
}

// A channel above its degree has exactly zero cells, which leave a zero accumulator as it is, so
// every lane can start at n = 19: its first non-zero cell starts it as the scalar form's top cell
// does, and from then on the accumulator is never [0, 0] again (an outward sum of a non-zero term
// is not). With x = [-1/2, 1/2] the product is [-u, u], u = nextUp(|acc|/2), for every finite
// acc: rounding is odd-symmetric and monotone, so the four bound products have ±(|acc|/2)
// rounded as their hull. The cell n·c_n of a finite c_n is [n·lo, n·hi] widened. The sums keep
// their lower ends negated, so that both ends step up, and the zero tests read the cells, off
// the accumulator's chain. With finite cells and accumulators these are the scalar bits.
__attribute__((target("avx2"))) bool slopes_avx2(std::array<ChannelView, 4>& views, std::array<Enclosure, 4>& slope) noexcept {
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d half = _mm256_set1_pd(0.5);
    __m256d neg_lo = _mm256_setzero_pd(), hi = _mm256_setzero_pd();
    __m256d started = _mm256_setzero_pd();  // all bits set where the accumulator is not [0, 0]
    __m256d ok = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    alignas(32) double lo_out[4], hi_out[4];
    for (std::size_t n = 19; n >= 1; --n) {
        const V c{_mm256_setr_pd(views[0].coefficients[n].lower, views[1].coefficients[n].lower, views[2].coefficients[n].lower,
                                 views[3].coefficients[n].lower),
                  _mm256_setr_pd(views[0].coefficients[n].upper, views[1].coefficients[n].upper, views[2].coefficients[n].upper,
                                 views[3].coefficients[n].upper)};
        const __m256d weight = _mm256_set1_pd(static_cast<double>(n));
        const __m256d zero_cell = lane_steps::exact_zero(c);
        const V cell = lane_steps::select(zero_cell, lane_steps::zero_lanes(),
                                          lane_steps::widen(_mm256_mul_pd(weight, c.lo), _mm256_mul_pd(weight, c.hi)));
        ok = _mm256_and_pd(ok, _mm256_and_pd(lane_steps::finite(cell.lo), lane_steps::finite(cell.hi)));
        _mm256_store_pd(lo_out, cell.lo);
        _mm256_store_pd(hi_out, cell.hi);
        for (std::size_t k = 0; k < 4; ++k) views[k].derivative[n - 1] = {lo_out[k], hi_out[k]};
        const __m256d u = up_from_zero(_mm256_mul_pd(half, _mm256_max_pd(magnitude(neg_lo), magnitude(hi))));
        const __m256d cell_neg_lo = _mm256_xor_pd(cell.lo, sign);
        const __m256d sum_neg_lo = lane_steps::step_up(_mm256_add_pd(u, cell_neg_lo));
        const __m256d sum_hi = lane_steps::step_up(_mm256_add_pd(u, cell.hi));
        neg_lo = _mm256_blendv_pd(cell_neg_lo, _mm256_blendv_pd(sum_neg_lo, u, zero_cell), started);
        hi = _mm256_blendv_pd(cell.hi, _mm256_blendv_pd(sum_hi, u, zero_cell), started);
        started = _mm256_or_pd(started, _mm256_xor_pd(zero_cell, _mm256_castsi256_pd(_mm256_set1_epi64x(-1))));
        ok = _mm256_and_pd(ok, _mm256_and_pd(lane_steps::finite(neg_lo), lane_steps::finite(hi)));
    }
    _mm256_store_pd(lo_out, _mm256_xor_pd(neg_lo, sign));
    _mm256_store_pd(hi_out, hi);
    for (std::size_t k = 0; k < 4; ++k) slope[k] = {lo_out[k], hi_out[k]};
    return _mm256_movemask_pd(ok) == 0xf;
}

}  // namespace velmora::synth::phase_reconstruction::fit_lanes
