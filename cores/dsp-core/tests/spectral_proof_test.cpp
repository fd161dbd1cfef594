#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/enclosure_checks.hpp"
#include "support/mpfr_oracle.hpp"
#include "support/parallel_cases.hpp"
#include "support/periodic_fixtures.hpp"
#include "velmora/dsp/spectral_proof.hpp"

namespace velmora::dsp {
namespace {

using checks::describe;
using error_bound::add_up;
using error_bound::mul_up;

constexpr double eta = 0x1p-1074;

TEST(ErrorBound, UpwardHelpersAndMidpointRadius) {
    EXPECT_EQ(add_up(0.0, 0.0), 0.0);
    EXPECT_EQ(add_up(1.0, 0.0), 1.0);
    EXPECT_EQ(add_up(0.0, 3.0), 3.0);
    EXPECT_EQ(add_up(1.0, 1.0), std::nextafter(2.0, 3.0));
    EXPECT_EQ(mul_up(0x1p-1000, 0x1p-1000), eta);
    EXPECT_EQ(mul_up(0.0, std::numeric_limits<double>::infinity()), 0.0);
    EXPECT_EQ(mul_up(std::numeric_limits<double>::max(), 2.0), std::numeric_limits<double>::infinity());
    EXPECT_EQ(error_bound::argument_slack(0.0), std::nextafter(0x1p-53 + 0x1.0000000000001p-51, 1.0));

    const interval::MidpointRadius one = interval::midpoint_radius({1.0, 1.0});
    EXPECT_EQ(one.mid, 1.0);
    EXPECT_EQ(one.rad, 0.0);
    const interval::MidpointRadius unit = interval::midpoint_radius({0.0, 1.0});
    EXPECT_EQ(unit.mid, 0.5);
    EXPECT_EQ(unit.rad, 0.5000000000000001);
    EXPECT_DEATH(interval::midpoint_radius({1.0, 0.0}), "not ordered");
    EXPECT_DEATH(interval::midpoint_radius({std::nan(""), 0.0}), "not ordered");
}

TEST(FastMoments, FloorsZeroCellAndRefusals) {
    AffineMomentCell cell;
    cell.c = {0.5, -1.0, 0.25, 0.0, 0.0, 0.0, 0.0, 0.125};
    const Enclosure p0{0.2, 0.2}, p1{0.7, 0.7};
    // No bound at all still leaves the underflow floors: every moment is a proper interval.
    const double e = error_bound::moment_error(0.0, 0.0, error_bound::argument_slack(0.0),
                                               error_bound::argument_slack(0.0), 0x1.0000000000001p-53, 0.5);
    EXPECT_GT(e, 128 * eta);
    const AffineMoments m = cell.evaluate_fast({0.0, 0.0}, p0, p1, p0, p1);
    ASSERT_TRUE(m);
    for (const Enclosure& k : *m) {
        EXPECT_LT(k.lower, k.upper) << describe(k);
    }
    // The zero cell returns before E, so even a bound that overflows E gives exact zeros.
    const double huge = std::numeric_limits<double>::max();
    const AffineMoments zero = AffineMomentCell{}.evaluate_fast({huge, huge}, p0, p1, p0, p1);
    ASSERT_TRUE(zero);
    for (const Enclosure& k : *zero) {
        EXPECT_TRUE(checks::same_bits(k, {0.0, 0.0}));
    }
    EXPECT_FALSE(cell.evaluate_fast({huge, huge}, p0, p1, p0, p1));

    struct Refused {
        const char* what;
        CellBoundPair bounds;
        Enclosure u0, u1, v0, v1;
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const Refused& r : {
             Refused{"backward ends", {1, 1}, p0, p1, {0.6, 0.6}, {0.4, 0.4}},
             Refused{"backward midpoints", {1, 1}, p0, p1, {0.4, 0.6}, {0.45, 0.46}},
             Refused{"u above 1", {1, 1}, p0, {0.5, 1.5}, p0, p1},
             Refused{"v below 0", {1, 1}, p0, p1, {-0.1, 0.2}, p1},
             Refused{"infinite Bp", {inf, 1}, p0, p1, p0, p1},
             Refused{"NaN Bd", {1, std::nan("")}, p0, p1, p0, p1},
         }) {
        EXPECT_FALSE(cell.evaluate_fast(r.bounds, r.u0, r.u1, r.v0, r.v1)) << r.what;
    }
    AffineMomentCell bad = cell;
    bad.c[3] = inf;
    EXPECT_FALSE(bad.evaluate_fast({1, 1}, p0, p1, p0, p1));
}

// Σ|c_j| bounds Σ|c_j|·u^j and |p| on [0, 1]; Σ j·|c_j| bounds |p′| there.
CellBoundPair honest_bounds(const AffineMomentCell& cell) {
    CellBoundPair b;
    for (std::size_t j = 0; j < 8; ++j) {
        b.bp = add_up(b.bp, std::fabs(cell.c[j]));
        b.bd = add_up(b.bd, mul_up(static_cast<double>(j), std::fabs(cell.c[j])));
    }
    return b;
}

TEST(FastMomentsOracle, RandomCellsHoldThe256BitMoments) {
    std::atomic<long> declined{0};
    const checks::CaseReport report = checks::run_blocks(100, [&](std::size_t block) {
        checks::CaseReport r;
        std::mt19937_64 rng(1087 + block);
        const auto endpoint = [&](double& at) { return fixtures::random_endpoint(rng, 8, 45, at); };
        for (int n = 0; n < 1000; ++n) {
            const AffineMomentCell cell = fixtures::random_cell(rng, 40, -20);
            double u0 = 0, u1 = 0, v0 = 0, v1 = 0;
            const Enclosure eu0 = endpoint(u0);
            const Enclosure eu1 = endpoint(u1);
            Enclosure ev0 = endpoint(v0);
            Enclosure ev1 = endpoint(v1);
            if (v1 < v0) {
                std::swap(ev0, ev1);
                std::swap(v0, v1);
            }
            const AffineMoments m = cell.evaluate_fast(honest_bounds(cell), eu0, eu1, ev0, ev1);
            if (!m) {
                declined.fetch_add(1);
                continue;
            }
            const auto exact = oracle::affine_moments(cell.c, u0, u1, v0, v1, 8);
            checks::check_moments(r, *m, exact, "block " + std::to_string(block) + " case " + std::to_string(n));
        }
        return r;
    });
    EXPECT_EQ(report.failures, 0) << (report.first_failures.empty() ? "" : report.first_failures[0]);
    // Overlapping V enclosures whose midpoints run backwards are the only refusals here.
    const double share = static_cast<double>(declined.load()) / 1e5;
    RecordProperty("declined_share", std::to_string(share));
    std::printf("fast path declined for %.4f%% of 100000 cells\n", 100.0 * share);
    EXPECT_LT(share, 0.01);
}

}  // namespace
}  // namespace velmora::dsp
