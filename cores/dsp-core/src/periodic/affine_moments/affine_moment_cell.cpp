/*
 * Computes enclosures of eight moments of a degree-7 polynomial cell, where u and v both move
 * linearly along one path and moment k weights p(u) by v^k (1 − v)^(7 − k) and a binomial factor.
 * evaluate checks its inputs and then picks a method: a re-expansion with a fixed matrix when v
 * runs exactly from 0 to 1, an eight-node Gauss rule otherwise. Each has a plain and a packed
 * form. The table from build must exist first, and an input or result that fails the checks gives
 * nullopt instead of a bound.
 */
#include <bit>
#include <cstdint>
#include <span>

#include "velmora/dsp/affine_moments.hpp"
#include "velmora/dsp/invariant.hpp"
#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/dsp/packed_horner.hpp"

namespace velmora::dsp {

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// NaN fails both comparisons, so it counts as not finite.
bool finite(double x) { return x > -inf && x < inf; }
bool finite(Enclosure e) { return finite(e.lower) && finite(e.upper); }

bool all_finite(const MomentRow& m) {
    for (const Enclosure& e : m) {
        if (!finite(e)) {
            return false;
        }
    }
    return true;
}

// The rule's nodes and weights on [0, 1], each enclosure holding the exact value.
constexpr std::array<Enclosure, 8> gauss_nodes{{
    {0.019855071751231856, 0.019855071751231912},
    {0.10166676129318658, 0.10166676129318664},
    {0.2372337950418355, 0.23723379504183556},
    {0.40828267875217505, 0.4082826787521751},
    {0.5917173212478248, 0.591717321247825},
    {0.7627662049581644, 0.7627662049581645},
    {0.8983332387068134, 0.8983332387068135},
    {0.9801449282487681, 0.9801449282487682},
}};

constexpr std::array<Enclosure, 8> gauss_weights{{
    {0.050614268145187685, 0.05061426814518857},
    {0.11119051722668596, 0.11119051722668846},
    {0.1568533229389428, 0.15685332293894452},
    {0.1813418916891809, 0.18134189168918108},
    {0.1813418916891809, 0.18134189168918108},
    {0.1568533229389428, 0.15685332293894452},
    {0.11119051722668596, 0.11119051722668846},
    {0.050614268145187685, 0.05061426814518857},
}};

std::array<Enclosure, 8> checked(const std::array<Enclosure, 8>& stored) {
    for (const Enclosure& e : stored) {
        // The negated comparison also catches NaN ends.
        if (!finite(e) || !(e.lower <= e.upper)) {
            detail::stop_broken("stored Gauss-Legendre enclosure that is not finite and ordered");
        }
    }
    return stored;
}

bool endpoint_in_unit(Enclosure e) { return finite(e) && e.lower >= 0.0 && e.upper <= 1.0; }

// Both ends must equal p, so an enclosure that is merely close to 0 or 1 does not match; −0.0 does
// match 0.0.
bool is_point(Enclosure e, double p) { return e.lower == p && e.upper == p; }

// The Gauss branch one node at a time.
AffineMoments gauss_plain(const AffineMomentTable& table, const AffineMomentCell& cell, Enclosure u0, Enclosure lu,
                          Enclosure v0, Enclosure lv) {
    MomentRow sums{};
    for (std::size_t i = 0; i < 8; ++i) {
        const Enclosure u = gauss_rows::map_node(table, u0, lu, i);
        const Enclosure v = gauss_rows::map_node(table, v0, lv, i);
        if (!(finite(v) && v.lower <= v.upper)) {
            return std::nullopt;
        }
        const Enclosure r = interval::clamp(interval::add_unless_zero({1.0, 1.0}, interval::neg_finite(v)), 0.0, 1.0);
        Enclosure p = interval::point(cell.c[7]);
        // The index is tested before it is decremented, so the body runs for j = 6 down to 0 and
        // Horner's rule ends with c[0].
        for (std::size_t j = 7; j-- > 0;) {
            p = interval::add_unless_zero(interval::mul_unless_zero(p, u), interval::point(cell.c[j]));
        }
        if (!finite(p)) {
            return std::nullopt;
        }
        MomentRow v_pow;
        MomentRow r_pow;
        v_pow[0] = {1.0, 1.0};
        r_pow[0] = {1.0, 1.0};
        for (std::size_t n = 1; n < 8; ++n) {
            v_pow[n] = interval::mul_unless_zero(v_pow[n - 1], v);
            r_pow[n] = interval::mul_unless_zero(r_pow[n - 1], r);
        }
        gauss_rows::accumulate(interval::mul_unless_zero(table.weights[i], p), v_pow, r_pow, gauss_rows::binomial7, sums,
                               false);
    }
    // The nodes live on [0, 1], so the sums are scaled by the length of the v range to become an
    // integral over v.
    const MomentRow m = interval::mul8_unless_zero(sums, lv);
    return all_finite(m) ? AffineMoments{m} : std::nullopt;
}

// The full v range: p re-expanded around U0 along the path, then the monomial moment matrix.
AffineMoments taylor(const AffineMomentTable& table, const AffineMomentCell& cell, Enclosure u0, Enclosure u1,
                     bool packed) {
    // u may run downwards along the path, so the difference can be as low as −1.
    const Enclosure l = interval::clamp(interval::sub(u1, u0), -1.0, 1.0);
    MomentRow a{};
    a[0] = interval::point(cell.c[7]);
    // Each pass multiplies the polynomial in the path parameter t by (u0 + l·t) and then adds the
    // next lower coefficient. After the first pass a holds c[7]·u0 + c[6] and c[7]·l. Pass s
    // raises the degree to s + 1, so b[z + 1] reaches index 7 at most.
    for (std::size_t s = 0; s < 7; ++s) {
        MomentRow b{};
        for (std::size_t z = 0; z <= s; ++z) {
            b[z] = interval::add_unless_zero(b[z], interval::mul_unless_zero(u0, a[z]));
            b[z + 1] = interval::add_unless_zero(b[z + 1], interval::mul_unless_zero(a[z], l));
        }
        a = b;
        a[0] = interval::add_unless_zero(a[0], interval::point(cell.c[6 - s]));
    }
    MomentRow m{};
    if (packed) {
        // The 512-bit tier takes the AVX2 path too, since it implies AVX2 support.
        const bool use_avx2 = active_kernel_tier() != KernelTier::Portable;
        for (std::size_t j = 0; j < 8; ++j) {
            // A coefficient that is exactly zero contributes nothing, so its column is skipped.
            // This form works by columns of the matrix, the plain one below by rows.
            if (interval::is_exact_zero(a[j])) {
                continue;
            }
            MomentRow column;
            for (std::size_t k = 0; k < 8; ++k) {
                column[k] = table.matrix[k][j];
            }
            packed::complex_enclosure(use_avx2, a[j], column, m);
        }
    } else {
        for (std::size_t k = 0; k < 8; ++k) {
            m[k] = gauss_rows::dot_row(table.matrix[k], a);
        }
    }
    return all_finite(m) ? AffineMoments{m} : std::nullopt;
}

}  // namespace

AffineMomentTable AffineMomentTable::build() {
    AffineMomentTable t;
    for (std::size_t k = 0; k < 8; ++k) {
        t.matrix[k] = gauss_rows::matrix_row(k);
    }
    t.nodes = checked(gauss_nodes);
    t.weights = checked(gauss_weights);
    for (std::size_t n = 1; n <= t.reciprocals.size(); ++n) {
        // Neighbouring bit patterns of positive doubles are neighbouring values, so one step each
        // way around the rounded quotient encloses the exact 1/n. The entry for n sits at n − 1:
        // reciprocals[2] encloses 1/3.
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(1.0 / static_cast<double>(n));
        t.reciprocals[n - 1] = {std::bit_cast<double>(bits - 1), std::bit_cast<double>(bits + 1)};
    }
    return t;
}

AffineMoments AffineMomentCell::evaluate(const AffineMomentTable& table, Enclosure u0, Enclosure u1, Enclosure v0,
                                         Enclosure v1, bool packed) const {
    for (double x : c) {
        if (!finite(x)) {
            return std::nullopt;
        }
    }
    if (!endpoint_in_unit(u0) || !endpoint_in_unit(u1)) {
        return std::nullopt;
    }
    // This shortcut needs exact ends because the matrix holds integrals over the whole of [0, 1].
    if (is_point(v0, 0.0) && is_point(v1, 1.0)) {
        return taylor(table, *this, u0, u1, packed);
    }
    // Only a v0 that lies entirely above v1 is refused; overlapping enclosures pass. For v0 =
    // [0.5, 0.6] and v1 = [0.4, 0.55] the difference is about [−0.2, 0.05], which the clamp below
    // cuts to [0, 0.05].
    if (!endpoint_in_unit(v0) || !endpoint_in_unit(v1) || !(v0.lower <= v1.upper)) {
        return std::nullopt;
    }
    const Enclosure lv = interval::clamp(interval::sub(v1, v0), 0.0, 1.0);
    const Enclosure lu = interval::clamp(interval::sub(u1, u0), -1.0, 1.0);
    if (packed) {
        return gauss_rows::evaluate_packed(table, *this, u0, lu, v0, lv, active_kernel_tier() != KernelTier::Portable);
    }
    return gauss_plain(table, *this, u0, lu, v0, lv);
}

}  // namespace velmora::dsp
