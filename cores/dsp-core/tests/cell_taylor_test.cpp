/*
 * Checks a bound on the terms of order 24 and above of G(H(u)) times up to three weights on |u| ≤
 * a, where G is a cell polynomial moved to a new origin. The tests cover refused input, exact
 * zeros, the start radius, the shift and a power cache tied to one a. The last test rebuilds the
 * product in exact rationals and compares without rounding. A separate test covers the frame grid,
 * which returns a cell hull or the caller's fallback.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gmpxx.h>
#include <gtest/gtest.h>

#include "velmora/dsp/cell_hull.hpp"
#include "velmora/dsp/cell_taylor.hpp"
#include "velmora/dsp/frame_grid.hpp"

namespace velmora::dsp {
namespace {

namespace iv = interval;
using namespace cell_taylor;
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Builds exact point coefficients; those not listed stay zero. The index is not checked, so a list
// must not be longer than the 20 entries.
Series20 series(std::initializer_list<double> c) {
    Series20 s{};
    std::size_t k = 0;
    for (double v : c) s[k++] = iv::point(v);
    return s;
}

ShiftedCell shifted(std::initializer_list<double> c) {
    ShiftedCell s{};
    std::size_t k = 0;
    for (double v : c) s[k++] = iv::point(v);
    return s;
}

TEST(CellTaylor, AbsentAndExactCases) {
    const ShiftedCell g = shifted({0.5, 1, 0.5, 0.25, 0.1, 0.1, 0.1, 0.1});
    const Series20 h = series({0, 0.5, 0.25, 0.1, 0.05});
    const Series20 w = series({1, 0.5, 0.1});
    const std::vector<Series20> one{w}, four{w, w, w, w};
    // Each row breaks one rule: H must have a zero constant term, there must be one to three
    // weights, and a must be positive, finite and below 2^30. The comparison is with a default
    // result, so no field may be altered by a refusal.
    const struct {
        const char* name;
        Series20 h;
        std::vector<Series20> weights;
        double a;
    } absent[] = {
        {"constant H", series({0.1, 0.5}), one, 0.5}, {"four weights", h, four, 0.5}, {"a = 0", h, one, 0.0},
        {"negative a", h, one, -1.0},                 {"infinite a", h, one, inf},    {"NaN a", h, one, nan},
        {"a = 2^30", h, one, 1073741824.0},           {"no weights", h, {}, 0.5},
    };
    for (const auto& c : absent) EXPECT_EQ(tail_bound(g, c.h, c.weights, c.a), CellTaylorBound{}) << c.name;
    Series20 nan_h = h;
    nan_h[0] = {nan, nan};
    EXPECT_EQ(tail_bound(g, nan_h, one, 0.5), CellTaylorBound{});

    // G from p = 1 + x^7, D_H = 3 and a weight of degree 0: 7·3 + 0 = 21 <= 23, nothing dropped.
    const auto p = shift_cell_polynomial({1, 0, 0, 0, 0, 0, 0, 1}, {0.25, 0.25});
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(tail_bound(*p, series({0, 1, 1, 1}), std::vector{series({2})}, 0.5), (CellTaylorBound{1, 0.0, 0}));
    // A zero G or a single zero weight makes the whole product zero. The degrees would not settle
    // the second case, since 7·4 is already above 23.
    EXPECT_EQ(tail_bound(ShiftedCell{}, h, one, 0.5), (CellTaylorBound{1, 0.0, 0}));
    EXPECT_EQ(tail_bound(g, h, std::vector{w, Series20{}}, 0.5), (CellTaylorBound{1, 0.0, 0}));

    // Every evaluation overflows: absent, with the radii it tried.
    ShiftedCell huge_g;
    Series20 huge_h{};
    for (auto& e : huge_g) e = iv::point(1e300);
    for (std::size_t k = 1; k < 20; ++k) huge_h[k] = iv::point(1e300);
    // With a = 0.5 the smallest radius is 1. There H is about 19·1e300, still finite, but its
    // square inside G overflows, and larger radii only make it worse.
    const CellTaylorBound none = tail_bound(huge_g, huge_h, one, 0.5);
    EXPECT_EQ(none.present, 0u);
    EXPECT_GT(none.radius_evaluations, 0u);
    EXPECT_LE(none.radius_evaluations, 5u);
}

TEST(CellTaylor, StartRadius) {
    const struct {
        double a;
        std::optional<double> r0;
    } cases[] = {{0.75, 1.0}, {1.0, 2.0}, {1.5, 2.0}, {536870913.0, 1073741824.0}, {1073741824.0, std::nullopt}, {1e-300, 1.0}};
    // The result lies strictly above a, so 1.0 gives 2, and it does not go below 1 even for
    // 1e-300. The value 536870913 is 2^29 + 1 and gives 2^30, the largest start; a = 2^30 has
    // none.
    for (const auto& c : cases) EXPECT_EQ(start_radius(c.a), c.r0) << c.a;
}

TEST(CellTaylor, ShiftAndPowers) {
    const CellPolynomial p{1, -2, 3, -4, 5, -6, 7, -8};
    const auto same = shift_cell_polynomial(p, {0.0, 0.0});
    ASSERT_TRUE(same.has_value());
    // A shift by exactly zero must return the coefficients as points, without any widening from
    // rounding.
    for (std::size_t k = 0; k < 8; ++k) EXPECT_EQ((*same)[k], iv::point(p[k])) << k;
    // The two ranges leave [0, 1] at one end each, and either is enough for a refusal.
    EXPECT_FALSE(shift_cell_polynomial(p, {0.5, 1.5}).has_value());
    EXPECT_FALSE(shift_cell_polynomial(p, {-0.1, 0.5}).has_value());
    EXPECT_FALSE(shift_cell_polynomial({nan, 0, 0, 0, 0, 0, 0, 0}, {0.1, 0.2}).has_value());
    // G(y) = p(α + y): at y = 0.1 it matches p(0.4) for α = 0.3.
    const auto g = shift_cell_polynomial(p, {0.3, 0.3});
    ASSERT_TRUE(g.has_value());
    double via_g = 0.0, via_p = 0.0;
    for (std::size_t k = 8; k-- > 0;) {
        // Only the lower ends are used; the intervals are so narrow that the tolerance below
        // covers their width.
        via_g = via_g * 0.1 + (*g)[k].lower;
        via_p = via_p * 0.4 + p[k];
    }
    EXPECT_NEAR(via_g, via_p, 1e-12);
    EXPECT_TRUE(iv::is_exact_zero(interval_power24({0.0, 0.0})));
    const Enclosure sym = interval_power24({-0.5, 0.5});
    // Both signs are asked for, about ±6.0e-8, although the 24th power of a real number is not
    // negative.
    EXPECT_LE(sym.lower, -std::pow(0.5, 24));
    EXPECT_GE(sym.upper, std::pow(0.5, 24));
    EXPECT_EQ(interval_power24({nan, 1.0}), iv::whole_line());
}

// A cache claimed for one radius serves only that radius; another leaves it untouched.
TEST(CellTaylor, ForeignKeyedCacheStaysUntouched) {
    const std::array<double, 8> g{1, 1, 1, 1, 1, 1, 1, 1};
    const std::array<double, 20> h{0, 0.5, 0.5};
    const std::vector<std::array<double, 20>> w{{1, 0.5}};
    TailPowerCache cache;
    const auto first = tail_bound_at_radius(g, h, w, 1.0, 4.0, &cache);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(cache.key_set());
    // The key is the first number passed, a = 1.0, and not the evaluation radius. That radius is 4
    // = 2^2, which is why the cell with index 2 is the one filled.
    EXPECT_EQ(cache.key(), 1.0);
    EXPECT_EQ(cache.cell(2).filled, 1u);
    const TailPowerCache before = cache;
    const auto other = tail_bound_at_radius(g, h, w, 2.0, 4.0, &cache);
    ASSERT_TRUE(other.has_value());
    // The call with a = 2.0 must work as if no cache had been given, and the byte comparison below
    // shows that it wrote nothing either.
    EXPECT_EQ(other, tail_bound_at_radius(g, h, w, 2.0, 4.0, nullptr));
    EXPECT_EQ(std::memcmp(&before, &cache, sizeof cache), 0);
    // The repeated call with the matching key must give the same result as the call that filled
    // the cache.
    EXPECT_EQ(first, tail_bound_at_radius(g, h, w, 1.0, 4.0, &cache));
}

TEST(FrameGrid, EnclosureOrFallback) {
    std::array<AffineMomentCell, 4> cells{};
    for (std::size_t i = 0; i < cells.size(); ++i) cells[i].c = {static_cast<double>(i), 1, 0, 0, 0, 0, 0, 0};
    // The second frame views only the first two cells, so the same phases 0.1 to 0.2 mean about
    // [0.4, 0.8] in frame 0 and [0.2, 0.4] in frame 1. A mixed-up index would show.
    const std::array<PeriodicFrame, 2> frames{{{cells}, {std::span<const AffineMomentCell>(cells.data(), 2)}}};
    const FrameGrid grid{frames};
    const Enclosure fallback{-7.0, 7.0};
    EXPECT_EQ(grid.enclosure_or(0, {0.1, 0.2}, fallback), *cell_hull::periodic(cells, 0.1, 0.2));
    EXPECT_EQ(grid.enclosure_or(1, {0.1, 0.2}, fallback), *cell_hull::periodic(frames[1].cells, 0.1, 0.2));
    EXPECT_EQ(grid.enclosure_or(0, {0.5, 2.5}, fallback), fallback);  // two period boundaries
    EXPECT_EQ(grid.enclosure_or(0, {0.1, inf}, fallback), fallback);
    EXPECT_DEATH(grid.enclosure_or(2, {0.1, 0.2}, fallback), "frame grid index");
}

// Polynomials of exact rationals, lowest degree first.
using Poly = std::vector<mpq_class>;

// Neither factor may be empty, because the size is computed as the sum of the lengths minus one.
// Zero coefficients are skipped, which saves a full row of rational products for the zero constant
// term of H.
Poly times(const Poly& x, const Poly& y) {
    Poly out(x.size() + y.size() - 1, mpq_class(0));
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i] == 0) continue;
        for (std::size_t j = 0; j < y.size(); ++j) out[i + j] += x[i] * y[j];
    }
    return out;
}

// With non-negative coefficients the tail's largest modulus over |u| <= a is its value at a.
TEST(CellTaylor, BoundHoldsTheExactTail) {
    std::mt19937_64 rng(31);
    std::uniform_real_distribution<double> c(0.0, 1.0), radius(0.05, 0.95);
    constexpr int cases = 10000;
    int nontrivial = 0;
    for (int n = 0; n < cases; ++n) {
        // The degrees move together with n % 4, so G(H) has degree 12, 20, 30 or 42. With weights
        // of degree n % 4 the second group reaches at most 20 + 3 = 23. Half of the cases
        // therefore have an empty tail and the other half a real one.
        const std::size_t dg = 4 + n % 4, dh = 3 + n % 4, weight_count = 1 + n % 3;
        ShiftedCell g{};
        Series20 h{};
        std::vector<Series20> weights(weight_count);
        Poly pg(dg + 1), ph(dh + 1);
        // The inner assignment stores the interval and hands on the same double, which a rational
        // holds exactly, so both sides describe one polynomial.
        for (std::size_t k = 0; k <= dg; ++k) pg[k] = mpq_class((g[k] = iv::point(c(rng))).lower);
        // H needs a zero constant term, as otherwise no bound is given.
        ph[0] = 0;
        for (std::size_t k = 1; k <= dh; ++k) ph[k] = mpq_class((h[k] = iv::point(c(rng))).lower);
        Poly f{pg[dg]};
        // Horner composition: f starts as the top coefficient of G and is multiplied by H before
        // the next lower one is added to its constant term.
        for (std::size_t k = dg; k-- > 0;) {
            f = times(f, ph);
            f[0] += pg[k];
        }
        for (Series20& w : weights) {
            const std::size_t dw = static_cast<std::size_t>(n % 4);
            Poly pw(dw + 1);
            for (std::size_t k = 0; k <= dw; ++k) pw[k] = mpq_class((w[k] = iv::point(c(rng))).lower);
            f = times(f, pw);
        }
        const double a = radius(rng);
        const mpq_class qa(a);
        mpq_class tail(0), power(1);
        for (std::size_t k = 0; k < f.size(); ++k) {
            // The power is raised after its use, so here it is a^k, and only orders from 24 on
            // enter the sum.
            if (k >= 24) tail += f[k] * power;
            power *= qa;
        }
        const CellTaylorBound b = tail_bound(g, h, weights, a);
        ASSERT_EQ(b.present, 1u) << n;
        // The comparison is between rationals, so rounding cannot hide a bound that is slightly
        // too small.
        ASSERT_TRUE(mpq_class(b.bound) >= tail) << n << ": bound " << b.bound << ", tail " << tail.get_d();
        nontrivial += tail > 0;
    }
    // By the degrees above about 5000 cases should have a positive tail; a quarter of all cases is
    // the floor.
    EXPECT_GE(nontrivial, cases / 4);
}

}  // namespace
}  // namespace velmora::dsp
