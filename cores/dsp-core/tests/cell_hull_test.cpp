/*
 * Checks the enclosure of a piecewise polynomial of period 1 over a phase interval [a, b]. The
 * period is split evenly into cells, and phase x falls in cell floor(s) at u = s - floor(s), where
 * s is the fractional part of x times the cell count. Small hand-made tables fix the expected ends
 * and the inputs that give no hull; random tables then compare each hull with sampled values.
 */
#include <cmath>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "support/enclosure_checks.hpp"
#include "velmora/dsp/cell_hull.hpp"

namespace velmora::dsp {
namespace {

using checks::describe;

// Cell i is p(u) = i + u, so a hull tells which cells and u ranges it touched.
std::vector<AffineMomentCell> ramps(std::size_t n) {
    // Cell i ends at i + 1, where cell i + 1 begins, so the ramp is continuous inside the period
    // and jumps only at its end, from n back to 0.
    std::vector<AffineMomentCell> cells(n);
    for (std::size_t i = 0; i < n; ++i) {
        cells[i].c[0] = static_cast<double>(i);
        cells[i].c[1] = 1.0;
    }
    return cells;
}

bool near(double x, double target) { return std::fabs(x - target) < 1e-12; }

TEST(CellHull, PeriodExamples) {
    const std::vector<AffineMomentCell> eight = ramps(8);
    struct Case {
        double a, b;
        std::optional<std::pair<double, double>> expected;
    };
    // With eight cells, 0.1 and 0.2 become 0.8 and 1.6. For 3.1 and 3.2 they become 24.8 and 25.6,
    // which lose three periods of 8 and give the same hull.
    for (const Case& c : std::vector<Case>{
             {0.1, 0.2, std::pair{0.8, 1.6}},  // cell 0 over [0.8, 1], cell 1 over [0, 0.6]
             {0.9, 1.1, std::pair{0.0, 8.0}},  // cell 7 over [0.2, 1], cell 0 at 0, cell 0 over [0, 0.8]
             {3.1, 3.2, std::pair{0.8, 1.6}},  // any whole period
             {0.0, 0.75, std::nullopt},        // cells 0 to 6
             {0.5, 2.5, std::nullopt},         // two boundaries
             {0.5, std::nan(""), std::nullopt},
             {-INFINITY, 0.5, std::nullopt},
         }) {
        const std::optional<Enclosure> hull = cell_hull::periodic(eight, c.a, c.b);
        ASSERT_EQ(hull.has_value(), c.expected.has_value()) << c.a << " " << c.b;
        if (hull) {
            // Both parts matter: the end must be tight to 1e-12 and must also lie on the outer
            // side of the exact value.
            EXPECT_TRUE(near(hull->lower, c.expected->first) && hull->lower <= c.expected->first) << describe(*hull);
            EXPECT_TRUE(near(hull->upper, c.expected->second) && hull->upper >= c.expected->second) << describe(*hull);
        }
    }
    // One cell: p(u) = 1 + u².
    std::vector<AffineMomentCell> one(1);
    one[0].c[0] = 1.0;
    one[0].c[2] = 1.0;
    const auto inside = cell_hull::periodic(one, 0.2, 0.5);
    ASSERT_TRUE(inside);
    EXPECT_TRUE(near(inside->lower, 1.04) && near(inside->upper, 1.25)) << describe(*inside);
    const auto to_end = cell_hull::periodic(one, 0.5, 1.0);  // reaches the end: p(0) joins
    ASSERT_TRUE(to_end);
    // Phase 1.0 is phase 0 of the next period, where p is 1. Without that point the lower end
    // would be p(0.5) = 1.25.
    EXPECT_TRUE(near(to_end->lower, 1.0) && near(to_end->upper, 2.0)) << describe(*to_end);
    // No NDEBUG guard surrounds this line, so the stop is expected in release builds too.
    EXPECT_DEATH(cell_hull::within_period({}, 0.5, 1.0, 0.0), "empty cell table");
}

// Random cells and intervals: a present hull holds the value at 1000 evenly spaced phases.
TEST(CellHull, RandomHullsHoldSampledValues) {
    std::mt19937_64 rng(1091);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int present = 0;
    for (int n = 0; n < 10000; ++n) {
        const std::size_t count = 1 + rng() % 16;
        std::vector<AffineMomentCell> cells(count);
        double size = 0.0;
        for (AffineMomentCell& cell : cells) {
            for (std::size_t j = 0; j < 8; ++j) {
                cell.c[j] = 2.0 * unit(rng) - 1.0;
                // The weight 1 + j adds a bound on |p| to a bound on its slope for u in [0, 1], so
                // the tolerance covers rounding in both the value and u.
                size += (1.0 + static_cast<double>(j)) * std::fabs(cell.c[j]);
            }
        }
        const double a = 6.0 * unit(rng) - 3.0;
        // The width stays below 4.5 cells, so the cases include intervals narrow enough for a hull
        // and others too wide for one.
        const double b = a + unit(rng) * (0.5 + static_cast<double>(rng() % 5)) / static_cast<double>(count);
        const std::optional<Enclosure> hull = cell_hull::periodic(cells, a, b);
        if (!hull) {
            continue;
        }
        ++present;
        const double tolerance = 1e-12 * size;
        for (int k = 0; k < 1000; ++k) {
            // The last sample is b itself, because a + (b - a) can round to a neighbour of b.
            const double x = k == 999 ? b : a + (b - a) * (static_cast<double>(k) / 999.0);
            const double y = x - std::floor(x);
            const double s = y * static_cast<double>(count);
            // For a tiny negative x the fractional part rounds to 1.0 and s equals the count. The
            // minimum then picks the last cell with u = 1 instead of reading past the table.
            const auto i = std::min(count - 1, static_cast<std::size_t>(s));
            const double u = s - static_cast<double>(i);
            const auto& c = cells[i].c;
            const double p = ((((((c[7] * u + c[6]) * u + c[5]) * u + c[4]) * u + c[3]) * u + c[2]) * u + c[1]) * u + c[0];
            ASSERT_TRUE(hull->lower - tolerance <= p && p <= hull->upper + tolerance)
                << "case " << n << " x " << x << " p " << p << " " << describe(*hull);
        }
    }
    // Guards against a hull that is almost always absent, which would leave the loop above with
    // little to check.
    EXPECT_GT(present, 3000);
}

}  // namespace
}  // namespace velmora::dsp
