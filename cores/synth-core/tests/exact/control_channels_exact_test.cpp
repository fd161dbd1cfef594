/*
 * Checks interval results of the phase reconstruction against exact rational arithmetic from GMP.
 * The three tests follow the data: first the table of basis coefficients, then the channel
 * polynomials built from a window of 20 rows, then the Taylor coefficients computed from such
 * polynomials. In each, the expected value is built without rounding and must lie inside the
 * computed enclosure, so no tolerance is involved. The random generators have fixed seeds, so
 * failures repeat.
 */
#include <array>
#include <cmath>
#include <random>

#include <gmp.h>
#include <gtest/gtest.h>

#include "rational.hpp"
#include "velmora/synth/phase_reconstruction/control_channels.hpp"

namespace velmora::synth::phase_reconstruction {
namespace {

using testing::contains;
using testing::Q;

// The exact cardinal values L_i(u) for nodes u_j = j - 9.5.
void cardinal_values(double u, std::array<Q, 20>& out) {
    // A finite double is itself a rational number, so u enters the product without rounding.
    const Q x(u);
    Q num, den, node_i, node_j;
    for (std::size_t i = 0; i < 20; ++i) {
        mpq_set_si(out[i].v, 1, 1);
        // The node i - 9.5 is written as (2i - 19)/2, so i = 0 gives -19/2. The numerator is odd,
        // so the fraction is already in lowest terms, as GMP requires of its operands.
        mpq_set_si(node_i.v, 2 * static_cast<long>(i) - 19, 2);
        for (std::size_t j = 0; j < 20; ++j) {
            if (j == i) continue;
            mpq_set_si(node_j.v, 2 * static_cast<long>(j) - 19, 2);
            mpq_sub(num.v, x.v, node_j.v);
            mpq_sub(den.v, node_i.v, node_j.v);
            mpq_mul(out[i].v, out[i].v, num.v);
            mpq_div(out[i].v, out[i].v, den.v);
        }
    }
}

// Every entry of the table holds the exact rational coefficient.
TEST(MidpointBasisTable, EntriesHoldTheExactCoefficientsAndAreNarrow) {
    const auto& table = midpoint_basis_table();
    for (std::size_t i = 0; i < 20; ++i) {
        // The coefficients of one basis polynomial in rising powers of u. The sums below rely on
        // the entries past c[0] starting at zero.
        std::array<Q, 21> c;
        mpq_set_si(c[0].v, 1, 1);
        std::size_t len = 1;
        Q scale, node_i, node_j, t;
        mpq_set_si(node_i.v, 2 * static_cast<long>(i) - 19, 2);
        for (std::size_t j = 0; j < 20; ++j) {
            if (j == i) continue;
            mpq_set_si(node_j.v, 2 * static_cast<long>(j) - 19, 2);
            mpq_sub(scale.v, node_i.v, node_j.v);
            mpq_inv(scale.v, scale.v);
            // c ← c·(u − u_j)·scale, from the top so that each c[k] is read before it changes.
            for (std::size_t k = len; k-- > 0;) {
                // Each coefficient feeds two places: c[k]·scale moves up one power, and -u_j times
                // it stays. For i = 0, j = 1 the scale is 1/(-9.5 + 8.5) = -1, so the constant 1
                // becomes -8.5 - u.
                mpq_mul(t.v, c[k].v, scale.v);
                mpq_add(c[k + 1].v, c[k + 1].v, t.v);
                mpq_mul(c[k].v, t.v, node_j.v);
                mpq_neg(c[k].v, c[k].v);
            }
            ++len;
        }
        for (std::size_t k = 0; k < 20; ++k) {
            EXPECT_TRUE(contains(table[i][k], c[k])) << i << " " << k;
            // Containment alone would pass for a very wide enclosure, so the width is bounded too.
            EXPECT_LE(table[i][k].upper - table[i][k].lower, 2.6e-13) << i << " " << k;
        }
    }
}

// The exact Lagrange interpolant of random windows at random u lies in the channel enclosures.
TEST(ControlChannelsExact, InterpolantLiesInTheChannels) {
    std::mt19937_64 rng(17);
    // Positions stay between the two middle nodes, -0.5 and 0.5.
    std::uniform_real_distribution<double> sample(-1.0, 1.0), position(-0.5, 0.5);
    constexpr int windows = 10000;
    std::array<Q, 20> l;
    Q exact, term, two_pi(6.283185307179586);
    int checked = 0;
    for (int n = 0; n < windows; ++n) {
        PhaseWindow w;
        for (auto& row : w.rows) {
            for (double& s : row) s = sample(rng);
        }
        if (n % 4 == 0) {
            // The interpolant of equal samples is that constant, so this channel has no true
            // dependence on u, which covers the degenerate case.
            for (auto& row : w.rows) row[window_channel::frequency] = 440.0;  // one constant channel
        }
        const auto t = CardinalTrajectory::build(w);
        ASSERT_TRUE(t.has_value()) << n;
        const auto c = ControlChannels::read(*t);
        ASSERT_TRUE(c.has_value()) << n;
        const double u = position(rng);
        cardinal_values(u, l);
        // Writes its result into the shared exact, so a caller must use or save it before the next
        // call; the phase check below keeps its first result in offset.
        const auto interpolant = [&](std::size_t channel) {
            mpq_set_si(exact.v, 0, 1);
            for (std::size_t i = 0; i < 20; ++i) {
                const Q s(w.rows[i][channel]);
                mpq_mul(term.v, l[i].v, s.v);
                mpq_add(exact.v, exact.v, term.v);
            }
        };
        const struct {
            std::size_t view, channel;
        } pairs[] = {{control_channel::amplitude, window_channel::amplitude},
                     {control_channel::frequency, window_channel::frequency},
                     {control_channel::position, window_channel::position}};
        for (const auto& p : pairs) {
            ValueCells cells{};
            const ChannelView& view = c->views[p.view];
            ChannelProducts products{view.coefficients, cells, view.degree};
            interpolant(p.channel);
            ASSERT_TRUE(contains(ChannelProducts::value(products, 0, {u, u}), exact)) << n << " channel " << p.channel;
        }
        // Phase: the phase interpolant plus the offset's over the binary64 2π.
        Q offset;
        interpolant(window_channel::phase_offset);
        mpq_div(offset.v, exact.v, two_pi.v);
        interpolant(window_channel::phase);
        mpq_add(exact.v, exact.v, offset.v);
        ValueCells cells{};
        const ChannelView& phase = c->views[control_channel::phase];
        ChannelProducts products{phase.coefficients, cells, phase.degree};
        ASSERT_TRUE(contains(ChannelProducts::value(products, 0, {u, u}), exact)) << n << " phase";
        ++checked;
    }
    EXPECT_EQ(checked, windows);
}

// The exact Taylor coefficients of point polynomials lie in both fills.
TEST(ChannelProductsExact, FillsHoldTheExactTaylorCoefficients) {
    std::mt19937_64 rng(29);
    std::uniform_real_distribution<double> coefficient(-4.0, 4.0), at(-0.5, 0.5);
    Q exact, power, term, x;
    for (int n = 0; n < 10000; ++n) {
        // The degree cycles through 0 to 19, so each one is tried 500 times.
        const std::size_t degree = static_cast<std::size_t>(n % 20);
        std::array<Enclosure, 20> c{};
        for (std::size_t k = 0; k <= degree; ++k) {
            const double v = coefficient(rng);
            // Equal bounds make the coefficient a single number, which the exact sum can read back
            // from lower.
            c[k] = {v, v};
        }
        const double xv = at(rng);
        mpq_set_d(x.v, xv);
        TriangleCells ta{}, tb{};
        ChannelProducts pa{c, ta, degree}, pb{c, tb, degree};
        const auto packed = ChannelProducts::fill(pa, {xv, xv}, true);
        const auto scalar = ChannelProducts::fill(pb, {xv, xv}, false);
        for (std::size_t k = 0; k <= degree; ++k) {
            mpq_set_si(exact.v, 0, 1);
            mpq_set_si(power.v, 1, 1);
            // The k-th Taylor coefficient at x is the sum over m ≥ k of C(m, k)·c_m·x^(m - k). For
            // degree 2 and k = 1 that is c_1 + 2·c_2·x; power starts at 1 and gains one factor x
            // per term.
            for (std::size_t m = k; m <= degree; ++m) {
                const Q cm(c[m].lower);
                mpq_mul(term.v, cm.v, power.v);
                mpz_mul_ui(mpq_numref(term.v), mpq_numref(term.v), binomial::coefficient(m, k));
                // Multiplying only the numerator can leave a factor in common with the
                // denominator, and GMP's rational functions need reduced operands.
                mpq_canonicalize(term.v);
                mpq_add(exact.v, exact.v, term.v);
                mpq_mul(power.v, power.v, x.v);
            }
            ASSERT_TRUE(contains(packed[k], exact)) << n << " k " << k;
            ASSERT_TRUE(contains(scalar[k], exact)) << n << " k " << k;
        }
    }
}

}  // namespace
}  // namespace velmora::synth::phase_reconstruction
