/*
 * Checks the moment tree against exact rational arithmetic from GMP. The moments of a point mass
 * are known exactly, so mass_moments builds them as rationals, enclose turns them into double
 * bounds that are fed to span_moments, and contains tests that the returned bounds still hold the
 * rational answer for the moved mass. Block lookup and degenerate spans are compared with fixed
 * expectations instead. GMP numbers must be initialised before use and cleared afterwards, which
 * Exact8 does for a set of eight.
 */
#include <cmath>
#include <random>
#include <vector>

#include <gmp.h>
#include <gtest/gtest.h>

#include "velmora/dsp/moment_tree.hpp"

namespace velmora::dsp {
namespace {

namespace iv = interval;

// The exact moments C(7, j) τ^j (1 − τ)^(7−j)·mass of a point mass at τ.
void mass_moments(const mpq_t tau, const mpq_t mass, std::array<mpq_t, 8>& out) {
    mpq_t a, b, one;
    mpq_inits(a, b, one, nullptr);
    mpq_set_ui(one, 1, 1);
    mpq_sub(b, one, tau);
    static constexpr unsigned long binomial7[] = {1, 7, 21, 35, 35, 21, 7, 1};
    for (int j = 0; j < 8; ++j) {
        // mpq_set needs an initialised target, so the caller must have run mpq_init on the eight
        // entries of out.
        mpq_set(out[j], mass);
        mpq_set_ui(a, binomial7[j], 1);
        mpq_mul(out[j], out[j], a);
        // With τ = 1/2, mass 1 and j = 1 the two loops give 7 · 1/2 · 1/64 = 7/128.
        for (int p = 0; p < j; ++p) mpq_mul(out[j], out[j], tau);
        for (int p = j; p < 7; ++p) mpq_mul(out[j], out[j], b);
    }
    mpq_clears(a, b, one, nullptr);
}

// The nearest double widened one step each way: it holds the rational.
Enclosure enclose(const mpq_t q) {
    // mpq_get_d truncates towards zero, so the rational lies between d and the next double away
    // from zero. Stepping both ways covers that for either sign.
    const double d = mpq_get_d(q);
    return {iv::step_down(d), iv::step_up(d)};
}

bool contains(Enclosure e, const mpq_t q) {
    mpq_t lo, hi;
    mpq_inits(lo, hi, nullptr);
    // A finite double becomes a rational without rounding, so the comparison is exact. The bounds
    // must be finite, since a rational has no infinity.
    mpq_set_d(lo, e.lower);
    mpq_set_d(hi, e.upper);
    const bool in = mpq_cmp(lo, q) <= 0 && mpq_cmp(q, hi) <= 0;
    mpq_clears(lo, hi, nullptr);
    return in;
}

// Owns eight rationals for its lifetime. A member-wise copy would share their limb memory and
// clear it twice, hence the deleted copies.
struct Exact8 {
    std::array<mpq_t, 8> v;
    Exact8() { for (auto& q : v) mpq_init(q); }
    ~Exact8() { for (auto& q : v) mpq_clear(q); }
    Exact8(const Exact8&) = delete;
    Exact8& operator=(const Exact8&) = delete;
};

BernsteinMoments8 unit_mass(double x0) {
    mpq_t tau, mass;
    mpq_inits(tau, mass, nullptr);
    mpq_set_d(tau, x0);
    mpq_set_ui(mass, 1, 1);
    Exact8 m;
    mass_moments(tau, mass, m.v);
    BernsteinMoments8 out;
    for (int j = 0; j < 8; ++j) out[j] = enclose(m.v[j]);
    mpq_clears(tau, mass, nullptr);
    return out;
}

TEST(MomentTree, BlockLookups) {
    // Fifteen nodes over 64 positions: index 0 spans 64, 1 and 2 span 32, 3 to 6 span 16, and 7 to
    // 14 span 8.
    std::vector<BernsteinMoments8> nodes(15);
    const MomentTree tree{nodes, 64};
    const struct {
        std::uint64_t first, count;
        std::optional<std::uint64_t> index, length;
    } cases[] = {
        {0, 7, std::nullopt, std::nullopt}, {4, 16, std::nullopt, std::nullopt}, {64, 8, std::nullopt, std::nullopt},
        {16, 40, 4, 16},                    {0, 64, 0, 64},                      {0, 1000, 0, 64},
        {8, 64, 8, 8},                      {32, 32, 2, 32},                     {56, 8, 14, 8},
    };
    // The expected block is the largest one that starts at first and fits in count. For {16, 40}
    // that is length 16, the second of its level, so index 3 + 1 = 4; {8, 64} is aligned only to 8
    // and gets 7 + 1 = 8.
    for (const auto& c : cases) {
        const auto b = tree.block_at(c.first, c.count);
        ASSERT_EQ(b.has_value(), c.index.has_value()) << c.first << " " << c.count;
        if (!b) continue;
        EXPECT_EQ(static_cast<std::uint64_t>(b->node - nodes.data()), *c.index) << c.first << " " << c.count;
        EXPECT_EQ(b->length, *c.length) << c.first << " " << c.count;
    }
    // Seven nodes end with the length-16 level, so a length-8 block would need index 7, one past
    // the span.
    const MomentTree short_tree{std::span<const BernsteinMoments8>(nodes.data(), 7), 64};
    EXPECT_DEATH(short_tree.block_at(0, 8), "moment tree node index");
}

TEST(MomentTree, SpanMomentEdges) {
    BernsteinMoments8 node;
    for (std::size_t j = 0; j < 8; ++j) node[j] = {0.1 * static_cast<double>(j + 1), 0.1 * static_cast<double>(j + 1) + 1e-12};
    const auto zeros = MomentTree::span_moments(node, {0.5, 0.5}, {0.5, 0.5}, false);
    ASSERT_TRUE(zeros.has_value());
    for (const Enclosure& e : *zeros) EXPECT_TRUE(iv::is_exact_zero(e));
    EXPECT_EQ(MomentTree::span_moments(node, {0.0, 0.0}, {1.0, 1.0}, false), node);
    BernsteinMoments8 flipped;
    // Reading backwards swaps t with 1 − t, which exchanges the powers j and 7 − j while C(7, j)
    // stays the same.
    for (std::size_t j = 0; j < 8; ++j) flipped[j] = node[7 - j];
    EXPECT_EQ(MomentTree::span_moments(node, {0.0, 0.0}, {1.0, 1.0}, true), flipped);
    EXPECT_EQ(moments::map_to_prefix(node, {1.0, 1.0}), node);
    // Refused spans: start after end, an end bound above 1, a start bound below 0, and an infinite
    // bound.
    EXPECT_FALSE(MomentTree::span_moments(node, {0.6, 0.6}, {0.5, 0.5}, false).has_value());
    EXPECT_FALSE(MomentTree::span_moments(node, {0.1, 0.1}, {0.5, 1.5}, false).has_value());
    EXPECT_FALSE(MomentTree::span_moments(node, {-0.1, 0.1}, {0.5, 0.5}, false).has_value());
    EXPECT_FALSE(MomentTree::span_moments(node, {0.1, 0.1}, {0.5, INFINITY}, false).has_value());
    BernsteinMoments8 huge = node;
    huge[3] = {-INFINITY, 1.0};
    EXPECT_FALSE(moments::if_finite(huge).has_value());
    // A unit mass at x0 placed on [1/4, 1/2] is a mass of 1/4 at 1/4 + x0/4.
    const auto placed = MomentTree::span_moments(unit_mass(0.375), {0.25, 0.25}, {0.5, 0.5}, false);
    ASSERT_TRUE(placed.has_value());
    // The position is 0.34375, exact in binary. unit_mass has mass 1, so its bounds are divided by
    // 4 to match the span's mass.
    const BernsteinMoments8 want = unit_mass(0.25 + 0.375 / 4.0);
    for (std::size_t j = 0; j < 8; ++j) {
        EXPECT_NEAR(placed->at(j).lower, want[j].lower / 4.0, 1e-14) << j;
        EXPECT_LE(placed->at(j).lower, placed->at(j).upper);
    }
}

// Point masses at random block positions, placed on random [s, e]: the exact moments lie in
// the result.
TEST(MomentTree, SpanMomentsHoldTheExactMoments) {
    std::mt19937_64 rng(12);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    mpq_t tau, mass, x0, s, e, width;
    mpq_inits(tau, mass, x0, s, e, width, nullptr);
    int checked = 0;
    for (int n = 0; n < 10000; ++n) {
        double a = u(rng), b = u(rng);
        if (a > b) std::swap(a, b);
        if (n % 10 == 0) a = 0.0;
        const double position = u(rng);
        const bool reverse = n % 2 == 1;
        const auto got = MomentTree::span_moments(unit_mass(position), {a, a}, {b, b}, reverse);
        if (a == b) continue;
        ASSERT_TRUE(got.has_value()) << n;
        // Reversed reading reflects the block: the mass sits at 1 − x0.
        mpq_set_d(x0, position);
        if (reverse) {
            mpq_set_ui(tau, 1, 1);
            mpq_sub(x0, tau, x0);
        }
        mpq_set_d(s, a);
        mpq_set_d(e, b);
        mpq_sub(width, e, s);
        // The mass lands at s + (e − s)·x0 and shrinks to the width. For [0.25, 0.75] and x0 =
        // 0.75 that is a mass of 0.5 at 0.625.
        mpq_mul(tau, width, x0);
        mpq_add(tau, tau, s);
        Exact8 want;
        mass_moments(tau, width, want.v);
        for (int j = 0; j < 8; ++j) ASSERT_TRUE(contains(got->at(j), want.v[j])) << n << " j " << j;
        ++checked;
    }
    // Guards against a loop that skips its cases and passes without checking anything.
    EXPECT_GT(checked, 9000);
    mpq_clears(tau, mass, x0, s, e, width, nullptr);
}

}  // namespace
}  // namespace velmora::dsp
