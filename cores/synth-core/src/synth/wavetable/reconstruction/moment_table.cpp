/*
 * Builds a table of enclosed integrals of the eight degree-7 Bernstein polynomials times powers of
 * a local variable u, and contracts a moment series against it. The flow in build is fixed: the
 * recurrence gives the plain power integrals, expand writes each basis polynomial around the
 * midpoint, scaling by powers of the half width moves it to u, and row sums the products.
 */
#include "velmora/synth/wavetable/moment_table.hpp"

#include <cmath>
#include <span>

#include "velmora/dsp/packed_horner.hpp"
#include "velmora/synth/phase_reconstruction/channel_expansion.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::phase_reconstruction {
namespace {

namespace iv = dsp::interval;

// The sum, or the whole line when the sum came out unordered (interval::add already does so).
Enclosure accumulate(Enclosure sum, Enclosure term) { return iv::add_unless_zero(sum, term); }

// 1 − x0 rounded outward from the nearest differences; a > b is the whole line.
Enclosure one_minus(Enclosure x0) {
    if (x0.lower > x0.upper) {
        return iv::whole_line();
    }
    return {iv::step_down(1.0 - x0.upper), iv::step_up(1.0 - x0.lower)};
}

}  // namespace

Enclosure MomentRecurrence::step(State& state, std::uint32_t n) noexcept {
    const Enclosure difference = iv::sub_unless_zero(state.p, state.q);
    // With p and q holding the (n + 1)-th powers of the two ends, this gives the integral of u^n
    // from l to o, times s. For ends -1 and 1 and s = 1, n = 0 gives 2 and n = 2 gives 2/3, up to
    // outward rounding.
    const Enclosure delta = iv::is_exact_zero(difference)
                                ? Enclosure{0.0, 0.0}
                                : iv::div(difference, iv::point(static_cast<double>(n) + 1.0));
    // The powers advance after use, so steps must be taken with n = 0, 1, 2 and so on, without
    // gaps, on one state.
    state.q = iv::mul_unless_zero(state.q, state.l);
    state.p = iv::mul_unless_zero(state.p, state.o);
    return iv::mul_unless_zero(delta, state.s);
}

MonomialMoments MomentRecurrence::monomial_moments(Enclosure l, Enclosure o, Enclosure s) noexcept {
    State state{o, l, l, o, s};
    MonomialMoments m{};
    for (std::uint32_t n = 0; n < m.size(); ++n) m[n] = step(state, n);
    return m;
}

BasisPolynomial BernsteinBasis::multiply_factor(const BasisPolynomial& p, Enclosure constant,
                                                Enclosure slope) noexcept {
    BasisPolynomial out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        Enclosure sum{0.0, 0.0};
        // Coefficient i of p * (constant + slope * v) takes p[i - 1] from the slope and p[i] from
        // the constant. A term beyond the array is dropped; expand stays clear of that because
        // seven factors on a constant reach degree 7 at most.
        if (i >= 1) sum = accumulate(sum, iv::mul_unless_zero(p[i - 1], slope));
        sum = accumulate(sum, iv::mul_unless_zero(p[i], constant));
        out[i] = sum;
    }
    return out;
}

std::optional<BasisPolynomial> BernsteinBasis::expand(std::uint32_t i, Enclosure x0) noexcept {
    constexpr std::array<double, 8> binomial{1, 7, 21, 35, 35, 21, 7, 1};
    if (i > 7 || !std::isfinite(x0.lower) || !std::isfinite(x0.upper) || !(x0.lower >= 0.0) || !(x0.upper <= 1.0)) {
        return std::nullopt;
    }
    BasisPolynomial p{};
    p[0] = {binomial[i], binomial[i]};
    const Enclosure rest = one_minus(x0);
    for (std::uint32_t k = 0; k < 7; ++k) {
        // Builds binomial * (x0 + v)^i * (1 - x0 - v)^(7 - i) in powers of v, one factor at a
        // time. For i = 1 and x0 = 0.5 the constant term is 7 / 128.
        p = k < i ? multiply_factor(p, x0, {1.0, 1.0}) : multiply_factor(p, rest, {-1.0, -1.0});
    }
    return p;
}

std::array<Enclosure, 24> BernsteinMomentTable::row(const ScaledBasis& t, const MonomialMoments& m,
                                                    std::uint32_t i) noexcept {
    if (i > 7) fatal("moment table row index is at most 7");
    std::array<Enclosure, 24> out{};
    for (std::size_t j = 0; j < out.size(); ++j) {
        Enclosure sum{0.0, 0.0};
        // The power of u from the column and the one from the basis add up, so the highest moment
        // read is 23 + 7 = 30 and m needs at least 31 entries.
        for (std::size_t k = 0; k < 8; ++k) sum = accumulate(sum, iv::mul_unless_zero(t[i][k], m[j + k]));
        out[j] = sum;
    }
    return out;
}

std::expected<BernsteinMomentTable, modular::PhaseMixtureFailure> BernsteinMomentTable::build(
    const AmplitudePanel& piece) noexcept {
    return build(piece.midpoint, piece.half_width, piece.lower_u, piece.upper_u);
}

std::expected<BernsteinMomentTable, modular::PhaseMixtureFailure> BernsteinMomentTable::build(double d, double c,
                                                                                              Enclosure l,
                                                                                              Enclosure o) noexcept {
    const Enclosure s = iv::point(c);
    const Enclosure x0 = iv::point(d);
    const MonomialMoments m = MomentRecurrence::monomial_moments(l, o, s);
    ScaledBasis t{};
    for (std::uint32_t i = 0; i < 8; ++i) {
        const std::optional<BasisPolynomial> beta = BernsteinBasis::expand(i, x0);
        // Expansion fails here when the midpoint is not a finite number in 0..1, and no partial
        // table is returned.
        if (!beta) {
            return std::unexpected(modular::PhaseMixtureFailure::NonfiniteEnclosure);
        }
        t[i][0] = iv::mul_unless_zero((*beta)[0], {1.0, 1.0});
        Enclosure z = iv::mul_unless_zero({1.0, 1.0}, s);
        for (std::size_t k = 1; k < 8; ++k) {
            // z holds s^k, which turns a coefficient of v^k into one of u^k through v = s * u.
            // With a half width of 0.5, the coefficient for k = 2 is multiplied by 0.25.
            t[i][k] = iv::mul_unless_zero((*beta)[k], z);
            z = iv::mul_unless_zero(z, s);
        }
    }
    BernsteinMomentTable table;
    for (std::uint32_t i = 0; i < 8; ++i) table.rows[i] = row(t, m, i);
    return table;
}

std::array<Enclosure, 8> BernsteinMomentTable::contract(const MomentSeries& f, const BernsteinMomentTable& table,
                                                        bool packed) noexcept {
    std::array<Enclosure, 8> out{};
    if (packed) {
        for (std::size_t j = 0; j < f.size(); ++j) {
            // Exact zeros are skipped in both branches, so an unbounded table entry cannot spoil a
            // term that does not exist. This branch walks the table by columns and updates all
            // eight results per series term; the other finishes one row at a time.
            if (iv::is_exact_zero(f[j])) continue;
            std::array<Enclosure, 8> column;
            for (std::size_t i = 0; i < 8; ++i) column[i] = table.rows[i][j];
            dsp::packed::complex_enclosure(true, f[j], column, out);
        }
        return out;
    }
    for (std::size_t i = 0; i < 8; ++i) {
        Enclosure sum{0.0, 0.0};
        for (std::size_t j = 0; j < f.size(); ++j) {
            if (iv::is_exact_zero(f[j])) continue;
            sum = accumulate(sum, iv::mul_unless_zero(f[j], table.rows[i][j]));
        }
        out[i] = sum;
    }
    return out;
}

}  // namespace velmora::synth::phase_reconstruction
