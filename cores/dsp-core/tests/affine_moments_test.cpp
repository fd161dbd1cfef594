#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/enclosure_checks.hpp"
#include "support/mpfr_oracle.hpp"
#include "support/parallel_cases.hpp"
#include "support/periodic_fixtures.hpp"
#include "velmora/base/testing/forced_kernel_tier.hpp"
#include "velmora/dsp/affine_moments.hpp"
#include "velmora/dsp/kernel_tier.hpp"

namespace velmora::dsp {
namespace {

using checks::describe;
using checks::same_bits;

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

const AffineMomentTable& table() {
    static const AffineMomentTable t = AffineMomentTable::build();
    return t;
}

bool contains(Enclosure e, double x) { return e.lower <= x && x <= e.upper; }

bool same_row_bits(const MomentRow& a, const MomentRow& b) {
    for (std::size_t k = 0; k < 8; ++k) {
        if (!same_bits(a[k], b[k])) {
            return false;
        }
    }
    return true;
}

// Powers of one node as the Gauss branch forms them.
struct NodePowers {
    MomentRow v, r;
};

NodePowers powers(Enclosure v, Enclosure r) {
    NodePowers p;
    p.v[0] = p.r[0] = {1.0, 1.0};
    for (std::size_t n = 1; n < 8; ++n) {
        p.v[n] = interval::mul_unless_zero(p.v[n - 1], v);
        p.r[n] = interval::mul_unless_zero(p.r[n - 1], r);
    }
    return p;
}

// The plain row step and, where the processor has AVX2, the vector one, from the same sums.
std::pair<MomentRow, MomentRow> both_row_steps(Enclosure w, const NodePowers& p, const MomentRow& start) {
    MomentRow plain = start;
    gauss_rows::accumulate(w, p.v, p.r, gauss_rows::binomial7, plain, false);
    MomentRow vector = start;
    gauss_rows::accumulate(w, p.v, p.r, gauss_rows::binomial7, vector, kernel_tier_supported(KernelTier::Avx2));
    return {plain, vector};
}

TEST(GaussRows, RowStepFollowsTheZeroRulesInBothForms) {
    const NodePowers p = powers({0.25, 0.2500000000000001}, {0.75, 0.7500000000000001});
    const MomentRow start{{{0.5, 0.6}, {0.0, 0.0}, {-1.0, 1.0}, {2.0, 3.0}, {0.0, 0.0}, {1.0, 1.0}, {0.1, 0.2}, {-0.0, 0.0}}};
    // W = [0, 0]: nothing changes.
    const auto [plain0, vector0] = both_row_steps({0.0, -0.0}, p, start);
    // (A [0, 0] sum plus a [0, 0] term takes the term's zeros, so compare values.)
    EXPECT_EQ(plain0, start);
    EXPECT_TRUE(same_row_bits(vector0, plain0));
    // v = [0, 0]: only k = 0 gets a term.
    const NodePowers left = powers({0.0, 0.0}, {1.0, 1.0});
    const auto [plain1, vector1] = both_row_steps({0.5, 0.5}, left, start);
    EXPECT_FALSE(same_bits(plain1[0], start[0]));
    for (std::size_t k = 1; k < 8; ++k) {
        EXPECT_EQ(plain1[k], start[k]) << k;
    }
    EXPECT_TRUE(same_row_bits(vector1, plain1));
    // An infinite power sends its group to the plain step: the same sums as the plain form.
    NodePowers wild = p;
    wild.v[2] = {0.0, inf};
    const auto [plain2, vector2] = both_row_steps({0.5, 0.75}, wild, start);
    EXPECT_TRUE(same_row_bits(vector2, plain2));
    EXPECT_EQ(plain2[2].upper, inf);
    EXPECT_LT(plain2[5].upper, inf);
}

TEST(GaussRows, VectorRowStepEqualsPlainOnRandomInputs) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int mismatches = 0;
    for (int n = 0; n < 20000; ++n) {
        const double v = rng() % 16 == 0 ? 0.0 : unit(rng);
        const double width = std::ldexp(unit(rng), -static_cast<int>(rng() % 50));
        const Enclosure ve = interval::clamp({v, v + width}, 0.0, 1.0);
        const Enclosure re = interval::clamp(interval::add_unless_zero({1.0, 1.0}, interval::neg(ve)), 0.0, 1.0);
        const double w = (unit(rng) - 0.5) * std::ldexp(1.0, static_cast<int>(rng() % 20) - 10);
        MomentRow start{};
        for (Enclosure& s : start) {
            const double a = (unit(rng) - 0.5) * 4.0;
            s = rng() % 4 == 0 ? Enclosure{0.0, 0.0} : Enclosure{a, a + unit(rng)};
        }
        // Now and then a weight that overflows the products or is not finite at all, so the
        // group fallback is taken.
        const std::uint64_t wild = rng() % 32;
        const Enclosure we = wild == 0 ? Enclosure{1e308, 1.7e308} : wild == 1 ? Enclosure{-inf, w} : Enclosure{w, w + width};
        const auto [plain, vector] = both_row_steps(we, powers(ve, re), start);
        mismatches += same_row_bits(plain, vector) ? 0 : 1;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(GaussRows, NodeMappingAndMatrixRows) {
    // L = [0, 0] returns A clamped, not widened.
    EXPECT_TRUE(same_bits(gauss_rows::map_node(table(), {0.25, 0.5}, {0.0, 0.0}, 3), {0.25, 0.5}));
    EXPECT_TRUE(same_bits(gauss_rows::map_node(table(), {-0.5, 1.5}, {0.0, 0.0}, 0), {0.0, 1.0}));
    // An inverted sum is [0, 1].
    EXPECT_TRUE(same_bits(gauss_rows::map_node(table(), {0.9, 0.1}, {0.0, 1e-3}, 0), {0.0, 1.0}));
    const Enclosure mapped = gauss_rows::map_node(table(), {0.0, 0.0}, {1.0, 1.0}, 7);
    EXPECT_TRUE(contains(mapped, 0.9801449282487681)) << describe(mapped);

    const MomentRow row0 = gauss_rows::matrix_row(0);
    EXPECT_TRUE(same_bits(row0[0], {0.12499999999999999, 0.12500000000000003})) << describe(row0[0]);
    // Row k, column j: (k + 1)…(k + j) / (8·9·…·(8 + j)), checked against the exact rational.
    const double denominators[8] = {8, 72, 720, 7920, 95040, 1235520, 17297280, 259459200};
    for (std::size_t k = 0; k < 8; ++k) {
        const MomentRow row = gauss_rows::matrix_row(k);
        EXPECT_EQ(row, table().matrix[k]);
        double numerator = 1.0;
        for (std::size_t j = 0; j < 8; ++j) {
            numerator *= j > 0 ? static_cast<double>(k + j) : 1.0;
            const oracle::Rounded q = oracle::quotient(numerator, denominators[j]);
            EXPECT_TRUE(row[j].lower <= q.down && q.up <= row[j].upper && row[j].lower < row[j].upper) << k << "," << j << " " << describe(row[j]);
        }
    }
    // Zero coefficients drop out of the dot product exactly.
    const MomentRow one{{{1.0, 1.0}}};
    EXPECT_TRUE(same_bits(gauss_rows::dot_row(row0, one), interval::mul(row0[0], {1.0, 1.0})));
    EXPECT_DEATH(gauss_rows::matrix_row(8), "row beyond row 7");
    EXPECT_DEATH(gauss_rows::map_node(table(), {0, 0}, {0, 0}, 8), "node index");
    for (std::size_t n = 1; n <= 15; ++n) {
        const oracle::Rounded q = oracle::quotient(1.0, static_cast<double>(n));
        EXPECT_TRUE(table().reciprocals[n - 1].lower <= q.down && q.up <= table().reciprocals[n - 1].upper) << n;
    }
}

class AffineCells : public testing::Test {
protected:
    void TearDown() override { base::reset_kernel_tier(); }
};

// Both settings of the packed flag under every tier: all must agree in value, and each packed or
// plain form must give the same bits under every tier.
struct AllForms {
    AffineMoments plain, packed;
};

std::vector<AllForms> evaluate_forms(const AffineMomentCell& cell, Enclosure u0, Enclosure u1, Enclosure v0, Enclosure v1) {
    std::vector<AllForms> out;
    for (KernelTier tier : {KernelTier::Portable, KernelTier::Avx2}) {
        if (base::force_kernel_tier(tier)) {
            out.push_back({cell.evaluate(table(), u0, u1, v0, v1, false), cell.evaluate(table(), u0, u1, v0, v1, true)});
        }
    }
    base::reset_kernel_tier();
    return out;
}

// The result every form agrees on; a failure is recorded when they do not.
AffineMoments agreed(const AffineMomentCell& cell, Enclosure u0, Enclosure u1, Enclosure v0, Enclosure v1) {
    const std::vector<AllForms> forms = evaluate_forms(cell, u0, u1, v0, v1);
    for (const AllForms& f : forms) {
        EXPECT_EQ(f.plain.has_value(), forms[0].plain.has_value());
        EXPECT_EQ(f.packed.has_value(), forms[0].plain.has_value());
        if (f.plain && forms[0].plain && f.packed && forms[0].packed) {
            EXPECT_TRUE(same_row_bits(*f.plain, *forms[0].plain));
            EXPECT_TRUE(same_row_bits(*f.packed, *forms[0].packed));
            EXPECT_EQ(*f.packed, *f.plain);  // equal values; a zero's sign may differ
        }
    }
    return forms[0].plain;
}

TEST_F(AffineCells, EdgeCases) {
    const Enclosure zero{0.0, 0.0};
    const Enclosure one{1.0, 1.0};
    const AffineMomentCell nothing{};
    for (const auto& [v0, v1] : {std::pair{zero, one}, std::pair{Enclosure{0.25, 0.25}, Enclosure{0.5, 0.5}}}) {
        const AffineMoments m = agreed(nothing, {0.1, 0.1}, {0.7, 0.7}, v0, v1);
        ASSERT_TRUE(m);
        for (const Enclosure& e : *m) {
            EXPECT_TRUE(same_bits(e, zero)) << describe(e);
        }
    }
    const AffineMomentCell constant{{1.0, 0, 0, 0, 0, 0, 0, 0}};
    const AffineMoments eighths = agreed(constant, zero, zero, zero, one);
    ASSERT_TRUE(eighths);
    for (const Enclosure& e : *eighths) {
        EXPECT_TRUE(contains(e, 0.125)) << describe(e);
    }
    // A backward U over the full v range is the Taylor branch; the moments of p(u) = u along
    // u = 1 − t are (8 − k − 1)/72·… : compare with the oracle.
    const AffineMomentCell ramp{{0.0, 1.0, 0, 0, 0, 0, 0, 0}};
    const AffineMoments backward = agreed(ramp, one, zero, zero, one);
    ASSERT_TRUE(backward);
    const auto exact = oracle::affine_moments(ramp.c, 1.0, 0.0, 0.0, 1.0);
    for (std::size_t k = 0; k < 8; ++k) {
        EXPECT_TRUE((*backward)[k].lower <= exact[k].down && exact[k].up <= (*backward)[k].upper) << k;
    }
    // L is [−1, −0.9999999999999999]: held at −1 by the clamp, so the moments stay narrow.
    EXPECT_LT((*backward)[0].upper - (*backward)[0].lower, 1e-14);
    // The Gauss branch: the Bernstein basis sums to 1, so the moments of p = 1 sum to 0.25.
    const AffineMoments quarter = agreed(constant, zero, one, {0.25, 0.25}, {0.5, 0.5});
    ASSERT_TRUE(quarter);
    Enclosure total{0.0, 0.0};
    for (const Enclosure& e : *quarter) {
        total = interval::add(total, e);
    }
    EXPECT_TRUE(contains(total, 0.25)) << describe(total);
    EXPECT_LT(total.upper - total.lower, 1e-14);

    struct Refused {
        const char* what;
        AffineMomentCell cell;
        Enclosure u0, u1, v0, v1;
    };
    const AffineMomentCell huge{{1e308, 1e308, 1e308, 1e308, 1e308, 1e308, 1e308, 1e308}};
    const Refused refused[] = {
        {"infinite coefficient", {{1.0, inf, 0, 0, 0, 0, 0, 0}}, zero, one, zero, one},
        {"NaN coefficient", {{nan, 0, 0, 0, 0, 0, 0, 0}}, zero, one, {0.1, 0.1}, {0.2, 0.2}},
        {"U above 1", constant, zero, {1.0, 1.0000000000000002}, zero, one},
        {"U below 0", constant, {-1e-300, 0.5}, one, zero, one},
        {"infinite U", constant, {0.0, inf}, one, {0.1, 0.1}, {0.2, 0.2}},
        {"V above 1", constant, zero, one, {0.5, 0.5}, {0.5, 1.5}},
        {"V below 0", constant, zero, one, {-0.5, 0.5}, {0.5, 0.5}},
        {"infinite V", constant, zero, one, {0.0, 0.0}, {0.5, inf}},
        {"V0 above V1", constant, zero, one, {0.75, 0.75}, {0.5, 0.5}},
        {"overflow at a node", huge, {0.9, 0.9}, one, {0.1, 0.1}, {0.2, 0.2}},
        {"overflow in the moments", huge, {0.9, 0.9}, one, zero, one},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        for (const AllForms& f : evaluate_forms(r.cell, r.u0, r.u1, r.v0, r.v1)) {
            EXPECT_FALSE(f.plain);
            EXPECT_FALSE(f.packed);
        }
    }
}

TEST(AffineTable, BuildHoldsTheRule) {
    const AffineMomentTable& t = table();
    Enclosure sum{0.0, 0.0};
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_LE(t.nodes[i].lower, t.nodes[i].upper);
        sum = interval::add(sum, t.weights[i]);
    }
    EXPECT_TRUE(contains(sum, 1.0)) << describe(sum);
}

// Random cells of degree up to 7 along random paths in both directions, in both branches, with
// narrow endpoint enclosures; the oracle is evaluated at one point of each enclosure.
TEST(AffineCellsOracle, RandomCellsHoldTheMpfrMoments) {
    const checks::CaseReport report = checks::run_blocks(100, [](std::size_t block) {
        checks::CaseReport r;
        std::mt19937_64 rng(1069 + block);
        const bool avx2 = kernel_tier_supported(KernelTier::Avx2);
        const auto endpoint = [&](double& at) { return fixtures::random_endpoint(rng, 10, 40, at); };
        for (int n = 0; n < 100; ++n) {
            const AffineMomentCell cell = fixtures::random_cell(rng, 20, -5);
            double u0 = 0, u1 = 0, v0 = 0, v1 = 1;
            const Enclosure eu0 = endpoint(u0);
            const Enclosure eu1 = endpoint(u1);
            Enclosure ev0{0.0, 0.0};
            Enclosure ev1{1.0, 1.0};
            if (n % 2 == 1) {
                ev0 = endpoint(v0);
                ev1 = endpoint(v1);
                if (v1 < v0) {
                    std::swap(ev0, ev1);
                    std::swap(v0, v1);
                }
            }
            const auto exact = oracle::affine_moments(cell.c, u0, u1, v0, v1);
            if (avx2 && n % 2 == 1) {
                // The lane-packed Gauss branch with the portable and the AVX2 lane kernels.
                const Enclosure lv = interval::clamp(interval::sub(ev1, ev0), 0.0, 1.0);
                const Enclosure lu = interval::clamp(interval::sub(eu1, eu0), -1.0, 1.0);
                const AffineMoments p = gauss_rows::evaluate_packed(table(), cell, eu0, lu, ev0, lv, false);
                const AffineMoments q = gauss_rows::evaluate_packed(table(), cell, eu0, lu, ev0, lv, true);
                if (!p || !q || !same_row_bits(*p, *q)) {
                    r.fail("packed Gauss branch differs between the lane kernels in case " + std::to_string(n));
                }
            }
            for (bool packed : {false, true}) {
                const AffineMoments m = cell.evaluate(table(), eu0, eu1, ev0, ev1, packed);
                if (!m) {
                    r.fail("absent moments in case " + std::to_string(n));
                    continue;
                }
                checks::check_moments(r, *m, exact, "block " + std::to_string(block) + " case " + std::to_string(n));
            }
        }
        return r;
    });
    EXPECT_EQ(report.failures, 0) << (report.first_failures.empty() ? "" : report.first_failures[0]);
}

}  // namespace
}  // namespace velmora::dsp
