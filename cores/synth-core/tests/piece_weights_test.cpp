/*
 * Checks the integrals of the eight degree-7 Bernstein polynomials over a piece of the unit panel,
 * and the error accounting that goes with them. The weights are compared with a closed formula
 * that is exact on multiples of 1/8. An accuracy target is split into parts, a piece gets a share
 * of a tolerance by its weight, and a ledger admits pieces while the radius charged to every lane
 * stays within its limits. The last test covers the eight-lane arithmetic, above all its rounding
 * direction and its handling of NaN, infinity and zero.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "velmora/synth/wavetable/piece_weights.hpp"

namespace velmora::synth::phase_reconstruction {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double tiny = std::numeric_limits<double>::denorm_min();

bool contains(Enclosure e, double v) { return e.lower <= v && v <= e.upper; }

// ∫_0^x B_k = (1/8)·Σ_{j>k} B_{j,8}(x), exact in binary64 for x a multiple of 1/8.
double integral_to(std::size_t k, double x) {
    // Starts at C(8,0) = 1. Multiplying before dividing keeps each step a whole number: 1, 8, 28,
    // 56, 70.
    double sum = 0.0, binomial = 1.0;
    for (int j = 0; j <= 8; ++j) {
        // At x = 1 only j = 8 remains, since pow(0, 0) is 1, and every lane gives 1/8.
        if (j > static_cast<int>(k)) sum += binomial * std::pow(x, j) * std::pow(1.0 - x, 8 - j);
        binomial = binomial * (8 - j) / (j + 1);
    }
    return sum / 8.0;
}

TEST(PieceWeights, WholePanelAndEmptyPieces) {
    // Each of the eight polynomials integrates to 1/8 over the whole panel, and this case must
    // return it without widening.
    for (const Enclosure& w : piece_bernstein_weights(0.0, 1.0)) EXPECT_EQ(w, (Enclosure{0.125, 0.125}));
    for (double x : {0.25, 0.0, 1.0}) {
        for (const Enclosure& w : piece_bernstein_weights(x, x)) EXPECT_TRUE(dsp::interval::is_exact_zero(w)) << x;
    }
    // With a NaN end the answer falls back to [0, 1/8], which holds the weight of any piece
    // because the polynomials are never negative on the panel.
    for (const Enclosure& w : piece_bernstein_weights(nan, 0.5)) EXPECT_EQ(w, (Enclosure{0.0, 0.125}));
}

TEST(PieceWeights, PiecesOnTheEighthsHoldTheExactIntegrals) {
    double widest = 0.0;
    for (int lo = 0; lo < 8; ++lo) {
        for (int hi = lo + 1; hi <= 8; ++hi) {
            const double b = lo / 8.0, e = hi / 8.0;
            const BernsteinMoments8 w = piece_bernstein_weights(b, e);
            for (std::size_t k = 0; k < 8; ++k) {
                const double exact = integral_to(k, e) - integral_to(k, b);
                EXPECT_TRUE(contains(w[k], exact)) << b << ".." << e << " lane " << k << " " << w[k];
                // Containment alone would pass for [0, 1/8], so the widest result is kept and
                // limited after the loops.
                widest = std::fmax(widest, w[k].upper - w[k].lower);
            }
        }
    }
    EXPECT_LT(widest, 1e-14);
}

TEST(PieceWeights, TwoHalvesAddUpAndMirror) {
    const BernsteinMoments8 first = piece_bernstein_weights(0.0, 0.5);
    const BernsteinMoments8 second = piece_bernstein_weights(0.5, 1.0);
    for (std::size_t k = 0; k < 8; ++k) {
        EXPECT_TRUE(contains(dsp::interval::add(first[k], second[k]), 0.125)) << k;
        const double exact = integral_to(k, 0.5);
        // B_k(x) equals B_{7-k}(1 - x), so lane 0 of the first half matches lane 7 of the second.
        // Both hold 255/2048.
        EXPECT_TRUE(contains(first[k], exact) && contains(second[7 - k], exact)) << k;
    }
}

TEST(ToleranceShare, LowerBoundOfTheScaledShare) {
    const double one = 1.0;
    const double whole = tolerance_share(one, {0.125, 0.125});
    // 8 · 0.125 · 1 is exactly 1, yet the result must lie below it, since the share is rounded
    // down.
    EXPECT_LT(whole, 1.0);
    EXPECT_GT(whole, 1.0 - 1e-15);
    const double a = 1e-6;
    // The lower end of the weight counts: 8 · 0.01 · 1e-6 = 8e-8.
    EXPECT_LE(tolerance_share(a, {0.01, 0.02}), 8 * 0.01 * 1e-6);
    // Minus infinity stands for an unusable weight, because no radius of zero or more fits under
    // it.
    EXPECT_EQ(tolerance_share(a, {nan, 0.02}), -inf);
    const double zero = 0.0;
    EXPECT_EQ(tolerance_share(zero, {-inf, inf}), -inf);  // 0 × inf
}

TEST(AccuracyBudgetSplit, ThreePositivePartsOrNothing) {
    const auto parts = AccuracyBudget::split({1e-6, 0.25, 4});
    ASSERT_TRUE(parts.has_value());
    // The parts are (1 - 0.25) · 1e-6, then 0.25 · 1e-6, then that second part divided by 4. None
    // may exceed its exact value.
    EXPECT_TRUE((*parts)[0] <= 0.75e-6 && (*parts)[0] > 0.7499e-6);
    EXPECT_TRUE((*parts)[1] <= 0.25e-6 && (*parts)[1] > 0.2499e-6);
    EXPECT_TRUE((*parts)[2] <= 0.0625e-6 && (*parts)[2] > 0.0624e-6);
    // A fraction of 0 or 1 would leave one part at zero, so both ends are refused along with a
    // zero divisor, a zero target and NaN.
    for (const AccuracyBudget& refused : {AccuracyBudget{1e-6, 0.25, 0}, AccuracyBudget{1e-6, 0.0, 4},
                                          AccuracyBudget{1e-6, 1.0, 4}, AccuracyBudget{0.0, 0.5, 4},
                                          AccuracyBudget{nan, 0.5, 4}, AccuracyBudget{1e-6, nan, 4}}) {
        EXPECT_FALSE(AccuracyBudget::split(refused).has_value())
            << refused.accuracy_target << " " << refused.split_fraction << " " << refused.divisor;
    }
}

TEST(BoundaryLedger, AdmitsWithinCapacityPieceLimitAndAllowance) {
    BernsteinMoments8 piece;
    piece.fill(Enclosure{0.0, 2e-9});  // radius about 1e-9 per lane
    struct Case {
        const char* name;
        BoundaryLedger ledger;
        bool admitted;
    };
    // The values after the name are the spent radii, the allowance per lane, the limit per piece,
    // the number admitted and the capacity. In the last row only lane 7 overruns, 9.5e-9 + 1e-9
    // against 1e-8, and that refuses the whole piece.
    const Case cases[] = {
        {"capacity 0", {{}, 1.0, 1.0, 0, 0}, false},
        {"full", {{}, 1.0, 1.0, 3, 3}, false},
        {"within every limit", {{}, 1e-8, 2e-9, 0, 4}, true},
        {"radius above the piece limit with allowance to spare", {{}, 1.0, 0.5e-9, 0, 4}, false},
        {"allowance spent", {{5e-9, 5e-9, 5e-9, 5e-9, 5e-9, 5e-9, 5e-9, 9.5e-9}, 1e-8, 1.0, 2, 4}, false},
    };
    for (const Case& c : cases) {
        // admit changes the ledger it is given, so each case works on a copy and compares with the
        // original.
        BoundaryLedger ledger = c.ledger;
        EXPECT_EQ(BoundaryLedger::admit(ledger, piece), c.admitted) << c.name;
        if (c.admitted) {
            EXPECT_EQ(ledger.admitted, c.ledger.admitted + 1) << c.name;
            for (double s : ledger.spent) EXPECT_GE(s, 1e-9) << c.name;
        } else {
            // A refusal must charge nothing, not even the lanes that had room.
            EXPECT_EQ(ledger.spent, c.ledger.spent) << c.name;
            EXPECT_EQ(ledger.admitted, c.ledger.admitted) << c.name;
        }
    }
    BoundaryLedger ledger{{}, 1.0, 1.0, 0, 4};
    BernsteinMoments8 unbounded = piece;
    unbounded[3] = {0.0, inf};
    EXPECT_FALSE(BoundaryLedger::admit(ledger, unbounded));
    EXPECT_EQ(ledger.admitted, 0u);
}

TEST(BoundaryLedgerDeathTest, LaneAboveSevenStops) {
    const BoundaryLedger ledger{};
    // EXPECT_DEATH runs the call in a child process and looks for the text in its error output.
    // Lane 8 is the first index out of range.
    EXPECT_DEATH(BoundaryLedger::spent_after(ledger, Lanes8{}, 8), "boundary ledger lane index is at most 7");
}

TEST(MomentLanes, EightLaneOperations) {
    BernsteinMoments8 m{};
    for (std::size_t k = 0; k < 8; ++k) m[k] = {static_cast<double>(k), static_cast<double>(k) + 1.0};
    const Lanes8 mid = moments8::midpoints(m);
    const Lanes8 r = moments8::radii(m);
    for (std::size_t k = 0; k < 8; ++k) {
        EXPECT_EQ(mid[k], static_cast<double>(k) + 0.5);
        // The exact radius is 0.5, and rounding may only raise it.
        EXPECT_GE(r[k], 0.5);
        EXPECT_LT(r[k], 0.5 + 1e-15);
    }
    Lanes8 radii{};
    // Negative zero is not below zero and passes, while the smallest negative number is refused.
    radii[2] = -0.0;
    EXPECT_TRUE(moments8::widen(m, radii).has_value());
    radii[2] = -tiny;
    EXPECT_FALSE(moments8::widen(m, radii).has_value());
    radii[2] = inf;
    EXPECT_FALSE(moments8::widen(m, radii).has_value());
    radii[2] = 1e308;
    BernsteinMoments8 big = m;
    big[2] = {1e308, 1.7e308};
    EXPECT_FALSE(moments8::widen(big, radii).has_value());  // the outcome overflows

    Lanes8 points{};
    EXPECT_TRUE(moments8::finite_points(points).has_value());
    points[7] = nan;
    EXPECT_FALSE(moments8::finite_points(points).has_value());

    // Lane 3 is [3, 4], so the product is 8 and the result is the next double above it.
    EXPECT_EQ(moments8::scaled_upper(m, 2.0)[3], std::nextafter(8.0, inf));
    EXPECT_EQ(moments8::scaled_upper(m, nan)[3], inf);
    // The exact form keeps a zero factor at exactly zero, and otherwise steps up as scaled_upper
    // does.
    EXPECT_EQ(moments8::scaled_upper_exact(m, 0.0)[3], 0.0);
    EXPECT_EQ(moments8::scaled_upper_exact(m, 2.0)[0], std::nextafter(2.0, inf));
    const BernsteinMoments8 clamped = moments8::scale_clamped(m, {0.5, 0.5});
    EXPECT_TRUE(dsp::interval::is_exact_zero(moments8::scale_clamped(m, {-1.0, 0.0})[4]));
    // [3, 4] · 0.5 is [1.5, 2], which the clamp to [0, 1/8] reduces to its upper end.
    EXPECT_EQ(clamped[3], (Enclosure{0.125, 0.125}));
    EXPECT_EQ(moments8::add_interval(BernsteinMoments8{}, {1.0, 2.0})[5], (Enclosure{1.0, 2.0}));
    // Adding an exact zero must not widen the lanes.
    EXPECT_EQ(moments8::add_interval(m, {0.0, 0.0}), m);
}

}  // namespace
}  // namespace velmora::synth::phase_reconstruction
