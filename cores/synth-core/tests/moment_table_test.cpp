/*
 * Checks interval results for the moments of degree 7 Bernstein polynomials against values known
 * in closed form. Results are enclosures, so the tests ask that they contain the exact number and,
 * where it matters, stay narrow. Covered are the monomial moments, the basis expansion, the table,
 * and the contraction of a series with the table by rows or by packed columns. Bad ranges come
 * back as empty results or errors, while a row index above 7 stops the process.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/synth/wavetable/moment_table.hpp"
#include "velmora/testing/setup_skip.hpp"

namespace velmora::synth::phase_reconstruction {
namespace {

bool contains(Enclosure e, double v) { return e.lower <= v && v <= e.upper; }
bool narrow(Enclosure e, double width) { return e.upper - e.lower <= width; }

// The whole panel: d = c = 0.5, u running from −1 to 1.
BernsteinMomentTable whole_panel() {
    const auto table = BernsteinMomentTable::build(0.5, 0.5, {-1.0, -1.0}, {1.0, 1.0});
    EXPECT_TRUE(table.has_value());
    return *table;
}

TEST(BernsteinMomentTable, WholePanelFirstColumnsHoldTheBasisIntegrals) {
    const BernsteinMomentTable table = whole_panel();
    for (int i = 0; i < 8; ++i) {
        const Enclosure m0 = table.rows[i][0];
        const Enclosure m1 = table.rows[i][1];
        EXPECT_TRUE(contains(m0, 0.125) && narrow(m0, 1e-13)) << i << " " << m0;
        // With x = 0.5 + 0.5u, the integral of u times basis i is (2(i + 1)/9 - 1)/8 = (2i -
        // 7)/72. That is -1/72 for i = 3 and 1/72 for i = 4, so the enclosure must also lie wholly
        // on one side of zero.
        EXPECT_TRUE(contains(m1, (2.0 * i - 7.0) / 72.0) && narrow(m1, 1e-13)) << i;
        if (i <= 3) {
            EXPECT_LT(m1.upper, 0.0) << i;
        } else {
            EXPECT_GT(m1.lower, 0.0) << i;
        }
    }
}

TEST(BernsteinMomentTable, MonomialMomentsOfTheWholePanel) {
    const MonomialMoments m = MomentRecurrence::monomial_moments({-1.0, -1.0}, {1.0, 1.0}, {0.5, 0.5});
    for (std::size_t n = 0; n < m.size(); ++n) {
        // The integral of u^n from -1 to 1 is 2/(n + 1) for even n, and the half-width 0.5 scales
        // it, so n = 2 gives 1/3. Odd powers cancel.
        const double exact = n % 2 == 0 ? 1.0 / static_cast<double>(n + 1) : 0.0;
        EXPECT_TRUE(contains(m[n], exact) && narrow(m[n], 1e-15)) << n;
        if (n % 2 == 1) {
            EXPECT_FALSE(dsp::interval::is_exact_zero(m[n])) << n;  // a narrow enclosure, not [0, 0]
        }
    }
    // A zero half-width makes every moment exactly zero.
    for (const Enclosure& e : MomentRecurrence::monomial_moments({-1.0, -1.0}, {1.0, 1.0}, {0.0, 0.0})) {
        EXPECT_TRUE(dsp::interval::is_exact_zero(e));
    }
}

TEST(BernsteinBasis, ExpansionsAtTheEndsAndRefusals) {
    const auto first = BernsteinBasis::expand(0, {0.0, 0.0});
    ASSERT_TRUE(first.has_value());
    const double binomial[] = {1, 7, 21, 35, 35, 21, 7, 1};
    for (std::size_t k = 0; k < 8; ++k) {
        // Basis 0 at x0 = 0 is (1 - x)^7, so the signs alternate: 1, -7, 21 and so on. Its degree
        // is 7, hence the exact zero at index 8.
        const double exact = (k % 2 == 0 ? 1.0 : -1.0) * binomial[k];
        EXPECT_TRUE(contains((*first)[k], exact)) << k;
        EXPECT_LT((*first)[k].lower, exact) << k;  // widened outward
    }
    EXPECT_TRUE(dsp::interval::is_exact_zero((*first)[8]));

    const auto last = BernsteinBasis::expand(7, {0.0, 0.0});
    ASSERT_TRUE(last.has_value());
    for (std::size_t k = 0; k < 9; ++k) {
        if (k == 7) {
            EXPECT_TRUE(contains((*last)[k], 1.0));
        } else {
            EXPECT_TRUE(dsp::interval::is_exact_zero((*last)[k])) << k;
        }
    }

    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Refusal {
        std::uint32_t i;
        Enclosure x0;
    };
    // An index above 7, a range that leaves 0 to 1, and a NaN or infinite end each give an empty
    // result.
    for (const Refusal& r : {Refusal{8, {0.5, 0.5}}, Refusal{0, {-0.1, 0.2}}, Refusal{3, {0.5, 1.5}},
                             Refusal{2, {nan, 0.5}}, Refusal{2, {0.1, std::numeric_limits<double>::infinity()}}}) {
        EXPECT_FALSE(BernsteinBasis::expand(r.i, r.x0).has_value()) << r.i << " " << r.x0;
    }
    // A reversed point range is accepted, but its complement says nothing.
    const auto reversed = BernsteinBasis::expand(0, {0.6, 0.4});
    ASSERT_TRUE(reversed.has_value());
    EXPECT_EQ((*reversed)[0], dsp::interval::whole_line());
}

TEST(BernsteinMomentTable, FailsOnAMidpointOutsideTheUnitInterval) {
    // The finite midpoints -0.25 and 1.5 are reported with the same failure as NaN.
    for (double d : {-0.25, 1.5, std::numeric_limits<double>::quiet_NaN()}) {
        const auto table = BernsteinMomentTable::build(d, 0.25, {-1.0, -1.0}, {1.0, 1.0});
        ASSERT_FALSE(table.has_value()) << d;
        EXPECT_EQ(table.error(), modular::PhaseMixtureFailure::NonfiniteEnclosure);
    }
}

TEST(BernsteinMomentTableDeathTest, RowAboveSevenStops) {
    const ScaledBasis t{};
    const MonomialMoments m{};
    EXPECT_DEATH(BernsteinMomentTable::row(t, m, 8), "moment table row index is at most 7");
}

// The constant series 1 contracts to the basis integrals; u contracts to the first moments;
// the packed column sums give the row sums' bits.
TEST(BernsteinMomentTable, ContractionByRowsAndByColumns) {
    const BernsteinMomentTable table = whole_panel();
    MomentSeries one{};
    one[0] = {1.0, 1.0};
    const auto by_rows = BernsteinMomentTable::contract(one, table, false);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_TRUE(contains(by_rows[i], 0.125)) << i;

    MomentSeries series{};
    for (std::size_t j = 0; j < series.size(); ++j) {
        // The lower end is zero at each third index, otherwise negative for odd j and positive for
        // even j: -0.5 at 1, 0.25 at 2, 0.0625 at 4. The upper end is one representable step
        // higher, so both forms meet mixed signs and real intervals.
        const double v = std::ldexp(1.0, -static_cast<int>(j)) * (j % 3 == 0 ? 0.0 : (j % 2 == 0 ? 1.0 : -1.0));
        series[j] = {v, std::nextafter(v, 2.0)};
    }
    const auto rows = BernsteinMomentTable::contract(series, table, false);
    // The row result above needs no AVX2 but the packed column form does, so this check must come
    // before the first call with true.
    if (!dsp::kernel_tier_supported(dsp::KernelTier::Avx2)) {
        VELMORA_SKIP_NOT_AVAILABLE("this processor lacks AVX2 for the column form");
    }
    EXPECT_EQ(BernsteinMomentTable::contract(series, table, true), rows);
    EXPECT_EQ(BernsteinMomentTable::contract(MomentSeries{}, table, true), (std::array<Enclosure, 8>{}));
}

}  // namespace
}  // namespace velmora::synth::phase_reconstruction
