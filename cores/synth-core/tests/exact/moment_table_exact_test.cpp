/*
 * Checks the interval table of Bernstein moments, and its contraction with a coefficient series,
 * against exact rational arithmetic. For 300 pieces of [0, 1], basis_in_u expands a degree-7 basis
 * polynomial in the local variable u, exact_entry integrates it against u^j, and the result has to
 * lie inside the table's enclosure. The same exact entries, weighted by the series, give the sum
 * that the contracted moment has to enclose.
 */
#include <array>
#include <random>

#include <gtest/gtest.h>

#include "rational.hpp"
#include "velmora/synth/wavetable/moment_table.hpp"

namespace velmora::synth::phase_reconstruction {
namespace {

using testing::contains;
using testing::Q;

// The exact coefficients of B_i(d + c·u) in powers of u.
void basis_in_u(int i, const Q& d, const Q& c, std::array<Q, 8>& out) {
    constexpr long binomial[] = {1, 7, 21, 35, 35, 21, 7, 1};
    for (Q& q : out) mpq_set_si(q.v, 0, 1);
    mpq_set_si(out[0].v, binomial[i], 1);
    Q a, b, t;
    for (int f = 0; f < 7; ++f) {
        // The factor a + b·u: d + c·u for the first i factors, then (1 − d) − c·u.
        if (f < i) {
            mpq_set(a.v, d.v);
            mpq_set(b.v, c.v);
        } else {
            mpq_set_si(a.v, 1, 1);
            mpq_sub(a.v, a.v, d.v);
            mpq_neg(b.v, c.v);
        }
        // Multiplying by a + b·u in place runs from the highest power down, so out[k − 1] still
        // holds its old value when it is read. Going upwards would feed updated coefficients into
        // the next one.
        for (int k = 7; k >= 0; --k) {
            mpq_mul(out[k].v, out[k].v, a.v);
            if (k > 0) {
                mpq_mul(t.v, out[k - 1].v, b.v);
                mpq_add(out[k].v, out[k].v, t.v);
            }
        }
    }
}

// M[i][j] = c·Σ_k β_k·∫_{−1}^{1} u^(j+k) du for a piece whose ends in u are exactly −1 and 1.
void exact_entry(const std::array<Q, 8>& beta, const Q& c, int j, Q& out) {
    mpq_set_si(out.v, 0, 1);
    Q t;
    for (int k = 0; k < 8; ++k) {
        // Odd powers integrate to zero over [−1, 1], even ones to 2/(j + k + 1). That denominator
        // is odd, so the fraction is already in the lowest terms GMP expects: j = 1, k = 3 gives
        // 2/5.
        if ((j + k) % 2 == 1) continue;
        mpq_set_si(t.v, 2, static_cast<unsigned long>(j + k + 1));
        mpq_mul(t.v, t.v, beta[k].v);
        mpq_add(out.v, out.v, t.v);
    }
    mpq_mul(out.v, out.v, c.v);
}

TEST(BernsteinMomentTableExact, TableAndContractionHoldTheExactMoments) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_real_distribution<double> coefficient(-1.0, 1.0);
    double widest = 0.0;
    for (int n = 0; n < 300; ++n) {
        double x = unit(rng), b = unit(rng);
        if (x > b) std::swap(x, b);
        if (n == 0) x = 0.0, b = 1.0;
        const double dd = 0.5 * (x + b);
        const double cc = 0.5 * (b - x);
        const auto table = BernsteinMomentTable::build(dd, cc, {-1.0, -1.0}, {1.0, 1.0});
        ASSERT_TRUE(table.has_value());
        // The exact side starts from the rounded doubles dd and cc, not from x and b, so both
        // sides describe the same piece.
        const Q d(dd), c(cc);
        MomentSeries series{};
        std::array<Q, 24> f;
        for (std::size_t j = 0; j < 24; ++j) {
            const double v = j % 5 == 4 ? 0.0 : coefficient(rng) / static_cast<double>(j + 1);
            series[j] = {v, v};
            mpq_set_d(f[j].v, v);
        }
        const auto moments = BernsteinMomentTable::contract(series, *table, false);
        std::array<Q, 8> beta;
        Q exact, sum, t;
        for (int i = 0; i < 8; ++i) {
            basis_in_u(i, d, c, beta);
            mpq_set_si(sum.v, 0, 1);
            for (int j = 0; j < 24; ++j) {
                exact_entry(beta, c, j, exact);
                const Enclosure e = table->rows[i][j];
                ASSERT_TRUE(contains(e, exact)) << n << " M[" << i << "][" << j << "] " << e;
                widest = std::max(widest, e.upper - e.lower);
                mpq_mul(t.v, exact.v, f[j].v);
                mpq_add(sum.v, sum.v, t.v);
            }
            ASSERT_TRUE(contains(moments[i], sum)) << n << " moment " << i;
        }
    }
    std::printf("widest table entry over 300 pieces: %.3g\n", widest);
    // Containment alone would also hold for very wide intervals, so the width is bounded too.
    EXPECT_LT(widest, 1e-12);
}

}  // namespace
}  // namespace velmora::synth::phase_reconstruction
