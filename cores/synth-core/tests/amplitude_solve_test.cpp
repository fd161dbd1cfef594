/*
 * Checks the interval arithmetic behind wavetable amplitude integrals: factor rows and their
 * product, truncated series, panel geometry, the polynomial read and the tolerance test. Some
 * intervals must match exactly, while others need only contain the exact number. Panels are built
 * from a controls object, which must stay alive because a geometry can point into its moment
 * table.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "completion_support.hpp"
#include "velmora/synth/wavetable/amplitude_solve.hpp"
#include "velmora/synth/wavetable/mixture_plan.hpp"
#include "velmora/synth/wavetable/piece_weights.hpp"

namespace velmora::synth::phase_reconstruction {
namespace {

namespace cs = completion_support;
// The next double above zero, and so the amount by which rounding outward moves a bound that sits
// at zero.
constexpr double tiny = std::numeric_limits<double>::denorm_min();

// All twenty coefficients are 1, so the degree is 19, the highest a Series20 can hold.
Series20 ones() {
    Series20 s;
    s.fill({1.0, 1.0});
    return s;
}

Series20 linear(double c0, double c1) {
    Series20 s{};
    s[0] = {c0, c0};
    s[1] = {c1, c1};
    return s;
}

AmplitudePanel panel_of(cs::Controls& c, std::uint64_t j, double x, double b) {
    const auto built = AmplitudePanel::build(c.source, j, x, b, piece_bernstein_weights(x, b));
    EXPECT_TRUE(built.has_value());
    return *built;
}

TEST(AmplitudeFactorsTest, RowsAndProducts) {
    const Series20 a = linear(0.5, 0.25), t = ones(), f = linear(440.0, 1.0);
    {  // No weights: one row, and the product is the amplitude series padded, not widened.
        const auto factors = AmplitudeFactors::build(a, t, f, {});
        ASSERT_TRUE(factors.has_value());
        AmplitudeFactors expected;
        expected.rows[0] = a;
        expected.degrees = {1, 0, 0};
        expected.count = 1;
        EXPECT_EQ(*factors, expected);
        Series25 padded{};
        std::copy(a.begin(), a.end(), padded.begin());
        EXPECT_EQ(AmplitudeFactors::product(*factors), padded);
    }
    {  // A zero slope contributes the constant row of its intercept.
        // A weight is slope times a control series plus intercept, and the last field picks the
        // series. Here t has degree 19, yet the zero slope leaves 0.75 alone, so the row has
        // degree 0.
        const AffineWeight w{{0.0, 0.0}, {0.75, 0.75}, 1};
        const auto factors = AmplitudeFactors::build(a, t, f, std::span(&w, 1));
        ASSERT_TRUE(factors.has_value());
        AmplitudeFactors expected;
        expected.rows[0] = a;
        expected.rows[1][0] = {0.75, 0.75};
        expected.degrees = {1, 0, 0};
        expected.count = 2;
        EXPECT_EQ(*factors, expected);
    }
    {  // Three weights are refused, not truncated; a non-finite slope too.
        const std::array<AffineWeight, 3> three{};
        EXPECT_FALSE(AmplitudeFactors::build(a, t, f, three).has_value());
        const AffineWeight bad{{0.0, std::numeric_limits<double>::infinity()}, {0.0, 0.0}, 0};
        EXPECT_FALSE(AmplitudeFactors::build(a, t, f, std::span(&bad, 1)).has_value());
    }
    {  // Degree 19 times degree 19 keeps coefficient 24 and drops the rest.
        // Slope 1 and intercept 0 copy the chosen series into the row. Index 1 picks t: the row
        // gets degree 19, whereas f would give 1.
        const AffineWeight w{{1.0, 1.0}, {0.0, 0.0}, 1};
        const auto factors = AmplitudeFactors::build(ones(), t, f, std::span(&w, 1));
        ASSERT_TRUE(factors.has_value());
        EXPECT_EQ(factors->degrees, (std::array<std::uint64_t, 3>{19, 19, 0}));
        const auto p = AmplitudeFactors::product(*factors);
        ASSERT_TRUE(p.has_value());
        for (std::size_t k = 0; k < 25; ++k) {
            // k = 19 has 20 pairs; k = 24 needs both indices between 5 and 19, hence 39 - 24 = 15
            // pairs.
            const double exact = static_cast<double>(k <= 19 ? k + 1 : 39 - k);  // pairs j + i = k
            EXPECT_LE((*p)[k].lower, exact) << k;
            EXPECT_GE((*p)[k].upper, exact) << k;
        }
    }
}

TEST(TruncatedSeriesTest, ProductsAndComposition) {
    // (1 + u)^2 = 1 + 2u + u^2 in both paths, and composed: w(P) with w = 1 + v, P = u + u^2.
    const Series20 p = linear(1.0, 1.0);
    const Series24 scalar = truncated_series::product_scalar(p, p);
    const Series24 packed = truncated_series::product(p, p, true);
    EXPECT_EQ(scalar, packed);
    for (std::size_t k = 0; k < 3; ++k) {
        const double exact = k == 1 ? 2.0 : 1.0;
        EXPECT_LE(scalar[k].lower, exact);
        EXPECT_GE(scalar[k].upper, exact);
    }
    for (std::size_t k = 3; k < 24; ++k) EXPECT_EQ(scalar[k], (Enclosure{0.0, 0.0}));
    // 1 + (u + u^2) has coefficients 1, 1, 1. The width limit of 1e-15 allows about four rounding
    // steps near 1, so a needlessly loose enclosure fails.
    const std::array<Enclosure, 2> w{Enclosure{1.0, 1.0}, Enclosure{1.0, 1.0}};
    Series20 inner{};
    inner[1] = {1.0, 1.0};
    inner[2] = {1.0, 1.0};
    const Series25 r = truncated_series::compose(w, inner);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_LE(r[k].lower, 1.0);
        EXPECT_GE(r[k].upper, 1.0);
        EXPECT_LT(r[k].upper - r[k].lower, 1e-15);
    }
    for (std::size_t k = 3; k < 25; ++k) EXPECT_EQ(r[k], (Enclosure{0.0, 0.0}));
}

TEST(PanelGeometryTest, SharedAndOwnMomentTables) {
    auto c = cs::controls_of({});
    struct Case {
        double x, b;
        bool shared;
    };
    // Only a piece covering the whole panel may use the shared table. -0.0 equals 0.0 in a
    // comparison, yet it is expected to get its own table, so the sign of zero counts.
    for (const Case& k : {Case{0.0, 1.0, true}, Case{0.0, 0.5, false}, Case{-0.0, 1.0, false}}) {
        const AmplitudePanel piece = panel_of(*c, 3, k.x, k.b);
        auto workspace = std::make_unique<PowerWorkspace>();
        const auto g = PanelGeometry::for_anchor(piece, *workspace);
        ASSERT_TRUE(g.has_value());
        EXPECT_EQ(g->moments == &c->whole_panel.table, k.shared) << k.x << " " << k.b;
        EXPECT_EQ(workspace->state, k.shared ? 0u : PowerWorkspace::own_table);
        EXPECT_EQ(g->rows, 24u);
        EXPECT_EQ(g->powers[0][0], (Enclosure{1.0, 1.0}));
    }
    EXPECT_EQ(c->whole_panel.state, MomentTableCell::State::Filled);
}

TEST(PanelGeometryTest, CellPowersMustStayFinite) {
    auto c = cs::controls_of({});
    AmplitudePanel piece = panel_of(*c, 0, 0.0, 0.5);
    // The fifth power is still 1e300, but the sixth is 1e360, beyond the double limit of about
    // 1.8e308. The anchor path accepts such a panel; the cell path must refuse it.
    piece.series[control_channel::phase][1] = {1e60, 1e60};  // P^7 overflows, P^23 unchecked
    auto workspace = std::make_unique<PowerWorkspace>();
    EXPECT_TRUE(PanelGeometry::for_anchor(piece, *workspace).has_value());
    CellGeometryStorage storage;
    const auto g = PanelGeometry::for_cells(piece, storage);
    ASSERT_FALSE(g.has_value());
    EXPECT_EQ(g.error(), modular::PhaseMixtureFailure::NonfiniteEnclosure);
}

TEST(ReaderPolynomialReadTest, ZeroTailBoundStillWidensEachMoment) {
    auto c = cs::controls_of({});
    const AmplitudePanel piece = panel_of(*c, 5, 0.25, 0.75);
    const dsp::CellPolynomial zero{};
    // Slope 0 and intercept 1 make both weights the constant 1, so only the widening of a zero
    // integral shows in the result.
    const std::array<AffineWeight, 2> weights{AffineWeight{{0.0, 0.0}, {1.0, 1.0}, 1},
                                              AffineWeight{{0.0, 0.0}, {1.0, 1.0}, 2}};
    const auto read = ReaderPolynomialRead::prepare(piece, zero, 64, 0, weights);
    ASSERT_TRUE(read.has_value());
    CellGeometryStorage storage;
    const auto g = PanelGeometry::for_cells(piece, storage);
    ASSERT_TRUE(g.has_value());
    const ReadMoments m = ReaderPolynomialRead::integrate(piece, *read, *g, nullptr);
    ReadMoments expected;
    expected.present = 1;
    expected.moments.fill({-tiny, tiny});
    // The evaluation count is copied from the result, so the comparison leaves that number open
    // and pins the rest.
    expected.radius_evaluations = m.radius_evaluations;
    EXPECT_EQ(m, expected);
    // A geometry of another piece gives nothing, not even a count.
    const AmplitudePanel other = panel_of(*c, 5, 0.25, 0.75);
    // The values in other are the same as in piece, so the match goes by object and not by value.
    EXPECT_EQ(ReaderPolynomialRead::integrate(other, *read, *g, nullptr), ReadMoments{});
    // A cell count that is not a power of two is refused.
    EXPECT_FALSE(ReaderPolynomialRead::prepare(piece, zero, 48, 0, weights).has_value());
}

TEST(MomentToleranceTest, AcceptanceTable) {
    struct Case {
        Enclosure m;
        double t;
        bool accepted;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // [1, 3] has half-width 1, rounded up to 1.0000000000000002, so a tolerance of 1 is just too
    // small. An infinite bound is refused even against an infinite tolerance.
    const Case cases[] = {
        {{0.0, 0.0}, 0.0, false},  // the radius of [0, 0] rounds up to the smallest subnormal
        {{0.0, 0.0}, tiny, true},
        {{1.0, 3.0}, 1.0, false},  // radius 1 rounded up
        {{1.0, 3.0}, 1.0000000000000004, true},
        {{-inf, 0.0}, inf, false},
        {{0.0, 1.0}, std::nan(""), false},
    };
    for (const Case& k : cases) {
        Moments8 m;
        m.fill({0.0, 0.0});
        // The other seven moments pass with tolerance 1, so the verdict rests on moment 5 and
        // shows that one bad entry refuses the whole set.
        m[5] = k.m;
        std::array<double, 8> t;
        t.fill(1.0);
        t[5] = k.t;
        EXPECT_EQ(MomentTolerance::accepts(m, t), k.accepted) << k.m.lower << " " << k.m.upper << " " << k.t;
    }
    EXPECT_EQ(IntervalMidpoint::split(1.0, 3.0), (std::pair{2.0, 1.0000000000000002}));
}

}  // namespace
}  // namespace velmora::synth::phase_reconstruction
