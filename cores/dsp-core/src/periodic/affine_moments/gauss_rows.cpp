/*
 * Holds the interval arithmetic behind the moment evaluation: mapping Gauss nodes onto a path,
 * adding weighted basis products into eight moments, and building and applying the matrix for the
 * full range. evaluate_packed lays the eight nodes side by side, gets polynomial values and powers
 * from one Horner lane step, then accumulates node by node. Moments are summed in two groups of
 * four, and a group that the vector step declines is redone by accumulate_group, so both routes
 * share the same sums.
 */
#include <bit>
#include <cstdint>
#include <span>

#include "velmora/dsp/affine_moments.hpp"
#include "velmora/dsp/invariant.hpp"
#include "velmora/dsp/packed_horner.hpp"

namespace velmora::dsp::gauss_rows {

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// Written so that a NaN end fails.
bool finite_ordered(Enclosure e) { return e.lower > -inf && e.upper < inf && e.lower <= e.upper; }

bool all_finite(std::span<const Enclosure> lanes) {
    for (const Enclosure& e : lanes) {
        if (!(e.lower > -inf && e.lower < inf && e.upper > -inf && e.upper < inf)) {
            return false;
        }
    }
    return true;
}

// acc[i] = coef[i] ⊕ (x[i] ⊗ acc[i]) lane by lane.
void horner_lanes(bool use_avx2, std::span<const Enclosure> x, std::span<const Enclosure> coef, std::span<Enclosure> acc) {
    if (use_avx2) {
        packed::horner_lanes_avx2(x, coef, acc);
        return;
    }
    // Spans of length one give each lane its own x and coefficient, and acc is updated in place.
    for (std::size_t i = 0; i < acc.size(); ++i) {
        packed::horner_step(x[i], coef.subspan(i, 1), acc.subspan(i, 1));
    }
}

MomentRow filled(Enclosure e) {
    MomentRow row;
    row.fill(e);
    return row;
}

}  // namespace

Enclosure map_node(const AffineMomentTable& table, Enclosure a, Enclosure l, std::size_t i) {
    // The check comes before the table is indexed. As an example, a = 0.2 and l = 0.5 map node 1,
    // about 0.1017, to about 0.2508.
    if (i >= table.nodes.size()) {
        detail::stop_broken("Gauss node index beyond the eight nodes");
    }
    // An inverted sum is already the whole line, which the clamp turns into [0, 1].
    return interval::clamp(interval::add_unless_zero(a, interval::mul_unless_zero(l, table.nodes[i])), 0.0, 1.0);
}

void accumulate_group(Enclosure w, const MomentRow& v_powers, const MomentRow& r_powers,
                      const std::array<double, 8>& binom, MomentRow& sums, std::size_t k0) {
    // k0 is 0 or 4; the powers of v and r add up to 7, so k = 2 pairs v² with r⁵.
    for (std::size_t k = k0; k < k0 + 4; ++k) {
        const Enclosure b = interval::mul_unless_zero(v_powers[k], r_powers[7 - k]);
        // The binomial factor is applied before the weight, in the same order as the vector step.
        // Interval products round at each step, so another order could give different bounds on
        // the two routes.
        const Enclosure scaled = interval::mul_unless_zero(b, interval::point(binom[k]));
        sums[k] = interval::add_unless_zero(sums[k], interval::mul_unless_zero(scaled, w));
    }
}

void accumulate(Enclosure w, const MomentRow& v_powers, const MomentRow& r_powers, const std::array<double, 8>& binom,
                MomentRow& sums, bool vector) {
    // The vector route executes AVX2 instructions, so the caller must have confirmed support.
    if (vector) {
        evaluate_x86(w, v_powers, r_powers, binom, sums);
        return;
    }
    accumulate_group(w, v_powers, r_powers, binom, sums, 0);
    accumulate_group(w, v_powers, r_powers, binom, sums, 4);
}

AffineMoments evaluate_packed(const AffineMomentTable& table, const AffineMomentCell& cell, Enclosure u0, Enclosure lu,
                              Enclosure v0, Enclosure lv, bool use_avx2) {
    // The basis lanes hold v at the eight nodes, then r = 1 − v: both power chains in one call.
    MomentRow u;
    std::array<Enclosure, 16> vr;
    for (std::size_t i = 0; i < 8; ++i) {
        u[i] = map_node(table, u0, lu, i);
        const Enclosure v = map_node(table, v0, lv, i);
        if (!finite_ordered(v)) {
            return std::nullopt;
        }
        vr[i] = v;
        // An exact zero gives exactly 1, where the outward step would push the lower end just
        // below 1. Otherwise the ends swap: v = [0.25, 0.5] gives r just outside [0.5, 0.75].
        vr[8 + i] = interval::is_exact_zero(v)
                        ? Enclosure{1.0, 1.0}
                        : interval::clamp({interval::step_down(1.0 - v.upper), interval::step_up(1.0 - v.lower)}, 0.0, 1.0);
    }
    MomentRow p = filled(interval::point(cell.c[7]));
    // Horner's rule for all eight nodes at once, from c[6] down to c[0].
    for (std::size_t j = 7; j-- > 0;) {
        const MomentRow coef = filled(interval::point(cell.c[j]));
        horner_lanes(use_avx2, u, coef, p);
    }
    if (!all_finite(p)) {
        return std::nullopt;
    }
    // Powers by the same lane step with zero coefficients: acc = x ⊗ acc.
    const std::array<Enclosure, 16> zero{};
    std::array<std::array<Enclosure, 16>, 8> pow;
    pow[0].fill({1.0, 1.0});
    for (std::size_t n = 1; n < 8; ++n) {
        // The lane step multiplies in place, so each power starts as a copy of the one before.
        pow[n] = pow[n - 1];
        horner_lanes(use_avx2, vr, zero, pow[n]);
    }
    // With zero coefficients the step only multiplies, turning p into weight times polynomial
    // value at each node. The finiteness check above has already run on the unweighted values.
    horner_lanes(use_avx2, table.weights, std::span(zero).first(8), p);
    MomentRow sums{};
    for (std::size_t i = 0; i < 8; ++i) {
        MomentRow vi;
        MomentRow ri;
        for (std::size_t n = 0; n < 8; ++n) {
            // Powers are stored by exponent and then lane, while accumulate wants all exponents of
            // one node, hence this transposition.
            vi[n] = pow[n][i];
            ri[n] = pow[n][8 + i];
        }
        accumulate(p[i], vi, ri, binomial7, sums, use_avx2);
    }
    const MomentRow m = interval::mul8_unless_zero(sums, lv);
    if (!all_finite(m)) {
        return std::nullopt;
    }
    return m;
}

Enclosure dot_row(const MomentRow& row, const MomentRow& a) {
    Enclosure sum{0.0, 0.0};
    for (std::size_t j = 0; j < 8; ++j) {
        sum = interval::add_unless_zero(sum, interval::mul_unless_zero(row[j], a[j]));
    }
    return sum;
}

// Entry j encloses the integral over [0, 1] of v^(k + j) (1 − v)^(7 − k) times the binomial
// coefficient of 7 over k.
MomentRow matrix_row(std::size_t k) {
    if (k > 7) {
        detail::stop_broken("moment matrix row beyond row 7");
    }
    // (k + 1)…(k + j) / (8 · 9 · … · (8 + j)): exact integers below 2^53, one rounded quotient,
    // then one step each way on the pattern (every entry is positive).
    MomentRow row;
    // Both products carry over from one j to the next. For k = 1 the first entries are 1/8 and
    // then 2/72, which is 1/36.
    double numerator = 1.0;
    double denominator = 8.0;
    for (std::size_t j = 0; j < 8; ++j) {
        if (j > 0) {
            numerator *= static_cast<double>(k + j);
            denominator *= static_cast<double>(8 + j);
        }
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(numerator / denominator);
        row[j] = {std::bit_cast<double>(bits - 1), std::bit_cast<double>(bits + 1)};
    }
    return row;
}

}  // namespace velmora::dsp::gauss_rows
