/*
 * Checks small numeric routines against plain formulas and at their edges. The routines take
 * fixed-size arrays and treat each entry on its own, so one array can mix ordinary values with
 * NaN, infinities, signed zeros and extremes. Interval results must contain the true value, while
 * point results are compared exactly.
 */
#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "velmora/synth/modular/nodes/comb_node.hpp"
#include "velmora/synth/modular/numeric_routines.hpp"

namespace velmora::synth::modular {
namespace {

using phase_reconstruction::Phases32;
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(PackedSineKernel, AccuracyAndEdges) {
    const auto table = phase_reconstruction::phase_table::build();
    double worst = 0.0;
    Phases32 phases{};
    for (int batch = 0; batch < 1000000 / 32; ++batch) {
        // A million phases, counted in cycles, run from -1.5 to about 1.6, so negative phases and
        // those above one whole cycle are covered too.
        for (std::size_t k = 0; k < 32; ++k) phases[k] = (batch * 32.0 + static_cast<double>(k)) * 3.1e-6 - 1.5;
        const Phases32 got = PackedSineKernel::evaluate(phases, table);
        for (std::size_t k = 0; k < 32; ++k) worst = std::max(worst, std::abs(got[k] - std::sin(2.0 * std::numbers::pi * phases[k])));
    }
    EXPECT_LE(worst, 1e-10);

    // The entries not listed become 0. Phase 0.25 is the start of cell 256 of 1024, and -0.75
    // wraps onto the same point; infinities and NaN must give 0 and not spread.
    phases = {0.25, -0.75, inf, nan, -inf, std::nextafter(1.0, 0.0), -1e-18};
    const Phases32 got = PackedSineKernel::evaluate(phases, table);
    EXPECT_EQ(got[0], table.cells[256][0]);
    EXPECT_EQ(got[1], got[0]);
    EXPECT_EQ(got[2], 0.0);
    EXPECT_EQ(got[3], 0.0);
    EXPECT_EQ(got[4], 0.0);
    EXPECT_NEAR(got[5], 0.0, 1e-15);           // the end of cell 1023
    EXPECT_EQ(got[6], table.cells[0][0]);  // 1 − 1e-18 rounds to 1: cell 0 at t = 0
}

TEST(PrefilterWeights, EnclosuresAndPoints) {
    // Each integer is a numerator over 5040. Zero is enclosed exactly, while the other entries get
    // a true interval, even 5040 / 5040 = 1.
    const auto e = PrefilterWeights::enclose({0, 5040, -1, 1, 2520, -5040, 7, 1LL << 40});
    EXPECT_EQ(e[0].lower, 0.0);
    EXPECT_EQ(e[0].upper, 0.0);
    EXPECT_LE(e[1].lower, 1.0);
    EXPECT_GE(e[1].upper, 1.0);
    EXPECT_LT(e[2].lower, -1.0 / 5040.0);
    EXPECT_GT(e[2].upper, -1.0 / 5040.0);
    for (std::size_t i = 1; i < 8; ++i) EXPECT_LT(e[i].lower, e[i].upper) << i;
    std::array<std::int64_t, 64> n{};
    // Numerators from -3000 to 3111, so both signs and values beyond half are divided; each must
    // equal the plainly rounded quotient.
    for (std::size_t i = 0; i < 64; ++i) n[i] = static_cast<std::int64_t>(i) * 97 - 3000;
    const auto p = PrefilterWeights::to_binary64(n);
    for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(p[i], static_cast<double>(n[i]) / 5040.0);
}

TEST(MidpointBasis, EndpointCheck) {
    std::array<dsp::Enclosure, 20> row{};
    for (std::size_t i = 0; i < 20; ++i) row[i] = {double(i), double(i)};
    EXPECT_EQ(MidpointBasis::make(row).row[7].upper, 7.0);
    // Reversed, infinite and NaN endpoints must each stop the program. Every case starts from a
    // good copy, so only entry 12, well inside the row, can be the cause.
    for (const dsp::Enclosure bad : {dsp::Enclosure{1.0, 0.0}, dsp::Enclosure{0.0, inf}, dsp::Enclosure{nan, 1.0}}) {
        auto broken = row;
        broken[12] = bad;
        EXPECT_DEATH(MidpointBasis::make(broken), "fixed midpoint basis has finite ordered endpoints");
    }
}

TEST(PointCoefficients, PointsInOrderAndNanAsTheWholeLine) {
    std::array<double, 25> v{};
    for (std::size_t i = 0; i < 25; ++i) v[i] = 0.5 * static_cast<double>(i) - 3.0;
    v[4] = nan;
    v[7] = -inf;
    v[9] = -0.0;
    const auto e = PointCoefficients::enclose(v);
    for (std::size_t i = 0; i < 25; ++i) {
        if (i == 4) continue;
        // Compared by bits because `==` takes -0.0 and 0.0 as equal, and the sign of the zero at
        // entry 9 must survive.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(e[i].lower), std::bit_cast<std::uint64_t>(v[i])) << i;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(e[i].upper), std::bit_cast<std::uint64_t>(v[i])) << i;
    }
    EXPECT_EQ(e[4], (dsp::Enclosure{-inf, inf}));
}

TEST(AmplitudeBounds, NanBoundsWidenOuterAndEmptyInner) {
    std::array<dsp::Enclosure, 12> e{};
    e[0] = {-1.0, 2.0};
    e[1] = {nan, 2.0};
    e[2] = {-1.0, nan};
    const AmplitudeBounds a = AmplitudeBounds::from_enclosures(e, nan);
    // A record reads outer lower, inner lower, inner upper, outer upper. A NaN end sends the outer
    // bound to its own infinity and the inner bound to the opposite one, which leaves the inner
    // interval empty.
    EXPECT_EQ(a.bounds[0], (BoundRecord{-1.0, -1.0, 2.0, 2.0}));
    EXPECT_EQ(a.bounds[1], (BoundRecord{-inf, inf, 2.0, 2.0}));
    EXPECT_EQ(a.bounds[2], (BoundRecord{-1.0, -1.0, -inf, inf}));
    EXPECT_EQ(a.bounds[3], (BoundRecord{0.0, 0.0, 0.0, 0.0}));
    EXPECT_EQ(a.extra.lower, -inf);
    EXPECT_EQ(a.extra.upper, inf);
    EXPECT_EQ(AmplitudeBounds::from_enclosures(e, 0.5).extra, (dsp::Enclosure{0.5, 0.5}));
}

TEST(CubicSegment, RebaseMatchesTheShiftedPolynomial) {
    const std::array<Cubic, 4> k{{{1.0, -2.0, 0.5, 3.0}, {0.0, 1.0, 0.0, 0.0}, {2.0, 0.0, 0.0, 0.0}, {0.0, 0.0, 0.0, 1.0}}};
    const double c = 0.375, b = 0.25;
    // Rewrites each cubic in x as one in t with x = c + b * t, constant term first. The plain x
    // becomes {0.375, 0.25, 0, 0}, and x^3 becomes {c^3, 3c^2b, 3cb^2, b^3}.
    const auto q = CubicSegment::rebase(k, c, b);
    for (std::size_t i = 0; i < 4; ++i) {
        for (const double t : {0.0, 0.3, 1.0}) {
            const double x = c + b * t;
            const double want = k[i][0] + x * (k[i][1] + x * (k[i][2] + x * k[i][3]));
            EXPECT_NEAR(q[i][0] + t * (q[i][1] + t * (q[i][2] + t * q[i][3])), want, 1e-14) << i << " " << t;
        }
    }
}

TEST(CombNodeNarrow, ClampsAndZeroes) {
    // Finite values beyond the float range stop at the largest float of their sign, but infinities
    // and NaN become 0; 1e-50 is too small for a float and also ends as 0.
    const auto f = CombNode::narrow_parameters({1e300, -inf, nan, -1e300, 0.1, -0.0, inf, 3.0, 1e-50, FLT_MAX});
    EXPECT_EQ(f[0], FLT_MAX);
    EXPECT_EQ(f[1], 0.0f);
    EXPECT_EQ(f[2], 0.0f);
    EXPECT_EQ(f[3], -FLT_MAX);
    EXPECT_EQ(f[4], 0.1f);
    EXPECT_EQ(f[6], 0.0f);
    EXPECT_EQ(f[7], 3.0f);
    EXPECT_EQ(f[8], 0.0f);
    EXPECT_EQ(f[9], FLT_MAX);
}

}  // namespace
}  // namespace velmora::synth::modular
