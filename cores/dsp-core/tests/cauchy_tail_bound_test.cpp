/*
 * Checks an upper bound on the terms of order u and above that a truncated phase-and-factor series
 * drops on |t| ≤ e. The tests pin which radii are tried, which arguments are refused with an
 * absent result, and which give an exact zero. They read the radius search back from the slots and
 * the log mask of a PhasePlan, and compare the plain, table and plan entry points. Most tests
 * start from small hand-made series whose exponent can be worked out on paper, so the expected
 * radii follow from a single product such as 2π·d·0.1·ρ.
 */
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/dsp/cauchy/bounds.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::dsp {
namespace {

using cauchy::FactorRow;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Encloses 2π·d for calls that go straight to one radius. Both ends move outward after the
// doubling, so the interval still holds 2π. The worked example compares its result with the full
// bound by exact equality, so another rounding here could break that test. The conversion of d is
// exact up to 2^53, and the callers pass 1 and 3.
Enclosure two_pi_times(std::uint64_t d) {
    const Enclosure pi = interval::pi();
    const Enclosure two_pi{interval::step_down(2.0 * pi.lower), interval::step_up(2.0 * pi.upper)};
    const double dd = static_cast<double>(d);
    return interval::mul(two_pi, {dd, dd});
}

// Lists the radii in slot order without sorting. The tests compare with ordered vectors, so they
// pin the order of the slots as well as their content. A slot counts as soon as it is not empty,
// whether or not a bound came out at that radius.
std::vector<double> slot_radii(const PhasePlan& plan) {
    std::vector<double> radii;
    for (std::size_t i = 0; i < PhasePlan::slot_count; ++i) {
        if (plan.slot(i).state != RadiusSlot::empty) {
            radii.push_back(plan.slot(i).radius);
        }
    }
    return radii;
}

// Φ(t) = 0.1·t, one factor 1, c = 1, d = 3, e = 1, u = 24: L(ρ) ≈ 1.885·ρ passes 24 at ρ = 16.
TEST(CauchyTailBound, WorkedExampleSearchesToSixteenAndTakesTheSmallestOfFiveRadii) {
    const std::array<Enclosure, 2> phase{{{0.0, 0.0}, {0.1, 0.1}}};
    const std::array<Enclosure, 1> row{{{1.0, 1.0}}};
    const std::array<FactorRow, 1> rows{row};
    PhasePlan plan(phase);
    const std::optional<double> bound = cauchy::tail_bound_with_plan(plan, rows, 1.0, 3, 1.0, 24);
    ASSERT_TRUE(bound);

    // From I = 2 the search doubles J = 2, 4, 8, testing ρ = 2·J = 4, 8, 16, and stops at 16 with
    // J = 8; the evaluated radii are 2, 4, 8, 16 and 32.
    EXPECT_EQ(plan.log_mask(), 0b11100u);
    // The log mask above has bit k set for a search test at ρ = 2^k, so 4, 8 and 16 give bits 2, 3
    // and 4. The radii 2 and 32 are evaluated without being tested by the search, which is why
    // this list is longer than the mask.
    EXPECT_EQ(slot_radii(plan), (std::vector<double>{2.0, 4.0, 8.0, 16.0, 32.0}));

    const cauchy::Magnitudes m = cauchy::coefficient_magnitudes(phase);
    const cauchy::FactorMagnitudes n = cauchy::factor_magnitudes(rows);
    // A request without a plan, at order 24, so that each radius below is computed from the
    // magnitudes alone.
    const CauchyRequest plain{nullptr, 0, 24, nullptr};
    std::optional<double> smallest;
    for (double rho : {2.0, 4.0, 8.0, 16.0, 32.0}) {
        const auto b = cauchy::tail_bound_at_radius(m, n, 1, 1.0, two_pi_times(3), 1.0, rho, plain);
        ASSERT_TRUE(b) << rho;
        // The first radius has nothing to compare with and is taken as it is; the later ones go
        // through fmin.
        smallest = smallest ? std::fmin(*smallest, *b) : *b;
    }
    // Exact equality is intended: the full bound must be one of the five values, not merely close
    // to the smallest.
    EXPECT_EQ(bound, smallest);
    EXPECT_EQ(cauchy::tail_bound_plain(phase, rows, 1.0, 3, 1.0, 24), bound);
    // The radius 64 would have been smaller still for this series, but it is not a candidate.
    EXPECT_LT(*bound, 1e-3);
}

// A valid set of arguments that the case tables alter. Every case starts from a fresh copy, so
// changes do not add up from one row to the next.
struct Arguments {
    std::vector<Enclosure> phase{{0.5, 0.5}, {0.2, 0.25}, {-0.05, 0.01}};
    std::vector<std::vector<Enclosure>> rows{{{1.0, 1.0}, {0.5, 0.5}}};
    double c = 1.0;
    std::uint64_t d = 2;
    double e = 0.5;
    std::uint64_t u = 24;

    std::optional<double> bound() const {
        std::vector<FactorRow> views(rows.begin(), rows.end());
        return cauchy::tail_bound_plain(phase, views, c, d, e, u);
    }
};

// The change is a plain function pointer, which works because the lambdas in the tables capture
// nothing.
struct ArgumentCase {
    const char* what;
    void (*change)(Arguments&);
};

TEST(CauchyTailBound, MalformedArgumentsGiveNoBound) {
    // Several rows sit one step past a limit that the next test accepts: 21 coefficients against
    // 20, four rows against three, u = 65 against 64, e = 2^30 against 2^30 - 1. The value 2^53 +
    // 1 is the first integer a double cannot hold. In the last row the exponent is about
    // 2π·1000·1e6·ρ = 6.3e9·ρ, while exp overflows a double just above 709.
    const std::vector<ArgumentCase> cases{
        {"no coefficients", [](Arguments& a) { a.phase.clear(); }},
        {"21 coefficients", [](Arguments& a) { a.phase.resize(21, {0.01, 0.01}); }},
        {"no rows", [](Arguments& a) { a.rows.clear(); }},
        {"four rows", [](Arguments& a) { a.rows.resize(4, a.rows[0]); }},
        {"empty row", [](Arguments& a) { a.rows.push_back({}); }},
        {"row of 21", [](Arguments& a) { a.rows[0].resize(21, {0.0, 0.0}); }},
        {"NaN coefficient", [](Arguments& a) { a.phase[1].upper = nan; }},
        {"infinite coefficient", [](Arguments& a) { a.phase[2].lower = -inf; }},
        {"NaN row entry", [](Arguments& a) { a.rows[0][1].lower = nan; }},
        {"infinite row entry", [](Arguments& a) { a.rows[0][0].upper = inf; }},
        {"negative c", [](Arguments& a) { a.c = -1e-300; }},
        {"NaN c", [](Arguments& a) { a.c = nan; }},
        {"infinite c", [](Arguments& a) { a.c = inf; }},
        {"negative e", [](Arguments& a) { a.e = -0.25; }},
        {"NaN e", [](Arguments& a) { a.e = nan; }},
        {"infinite e", [](Arguments& a) { a.e = inf; }},
        {"d = 2^53 + 1", [](Arguments& a) { a.d = (std::uint64_t{1} << 53) + 1; }},
        {"u = 0", [](Arguments& a) { a.u = 0; }},
        {"u = 65", [](Arguments& a) { a.u = 65; }},
        {"e = 2^30", [](Arguments& a) { a.e = 0x1.0p30; }},
        {"exponential bound fails at every radius", [](Arguments& a) { a.phase[1] = {1e6, 1e6}; a.d = 1000; }},
    };
    // The unchanged arguments must give a bound, otherwise the absent results below would prove
    // nothing about the changes.
    ASSERT_TRUE(Arguments{}.bound());
    for (const ArgumentCase& row : cases) {
        Arguments a;
        row.change(a);
        EXPECT_EQ(a.bound(), std::nullopt) << row.what;
    }
}

TEST(CauchyTailBound, LimitsOfTheRangesAreAccepted) {
    // In the last row e = 2^30 - 1 leaves 2^30 as the start radius. The row entry of degree 2 is
    // at or above u = 1, so the result cannot be the structural zero, and its size of 1e-200 keeps
    // the factor small even at that radius.
    const std::vector<ArgumentCase> cases{
        {"20 coefficients", [](Arguments& a) { a.phase.resize(20, {1e-3, 1e-3}); }},
        {"three rows", [](Arguments& a) { a.rows.resize(3, a.rows[0]); }},
        {"row of 20", [](Arguments& a) { a.rows[0].resize(20, {1e-3, 2e-3}); }},
        {"u = 1", [](Arguments& a) { a.u = 1; }},
        {"u = 64", [](Arguments& a) { a.u = 64; }},
        {"subnormal c", [](Arguments& a) { a.c = std::numeric_limits<double>::denorm_min(); }},
        {"subnormal e", [](Arguments& a) { a.e = std::numeric_limits<double>::denorm_min(); }},
        {"e = 2^30 - 1", [](Arguments& a) { a.e = 0x1.0p30 - 1.0; a.phase.resize(1); a.d = 1; a.rows[0] = {{1, 1}, {0, 0}, {0, 1e-200}}; a.u = 1; }},
    };
    for (const ArgumentCase& row : cases) {
        Arguments a;
        row.change(a);
        const std::optional<double> b = a.bound();
        ASSERT_TRUE(b) << row.what;
        // The comparison also rejects a NaN, for which it is false.
        EXPECT_GE(*b, 0.0) << row.what;
    }
}

TEST(CauchyTailBound, StructurallyFiniteIntegrandsGiveExactlyZero) {
    // The zero has to be recognised before the exponential is tried: the e = 0 row has the same
    // phase and d that give no bound in the malformed table. Degrees count up to the last nonzero
    // entry. For d = 0 the rows have degrees 1 and 2, since the trailing {0, 0} does not count,
    // and 3 is below u = 4.
    const std::vector<ArgumentCase> cases{
        {"c = 0", [](Arguments& a) { a.c = 0.0; a.phase[1] = {1e6, 1e6}; }},
        {"c = -0", [](Arguments& a) { a.c = -0.0; }},
        {"e = 0", [](Arguments& a) { a.e = 0.0; a.d = 1000; a.phase[1] = {1e6, 1e6}; }},
        {"e = -0", [](Arguments& a) { a.e = -0.0; }},
        {"zero row", [](Arguments& a) { a.rows.push_back({{0.0, -0.0}, {-0.0, 0.0}}); a.phase[1] = {1e6, 1e6}; }},
        {"constant phase, degree below u", [](Arguments& a) { a.phase = {{3.0, 3.5}, {0.0, 0.0}}; a.rows[0].resize(20, {0.0, 0.0}); a.rows[0][18] = {1, 1}; a.u = 19; }},
        {"only the constant term", [](Arguments& a) { a.phase = {{3.0, 3.5}}; a.rows.push_back(a.rows[0]); a.u = 3; }},
        {"d = 0", [](Arguments& a) { a.d = 0; a.rows.push_back({{1, 1}, {0, 0}, {2, 2}, {0, 0}}); a.u = 4; }},
    };
    for (const ArgumentCase& row : cases) {
        Arguments a;
        row.change(a);
        const std::optional<double> b = a.bound();
        ASSERT_TRUE(b) << row.what;
        // The bits are compared because -0.0 == 0.0 would let a negative zero pass.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*b), 0u) << row.what;
    }
    // Degree sum equal to u: the dropped part is not structurally empty and is bounded for real.
    Arguments a;
    a.phase = {{3.0, 3.5}};
    a.rows[0].resize(20, {0.0, 0.0});
    a.rows[0][19] = {1.0, 1.0};
    a.u = 19;
    const std::optional<double> b = a.bound();
    ASSERT_TRUE(b);
    // The one term of order 19 or more is t^19, which at e = 0.5 is 0.5^19, about 1.9e-6. Asking
    // for more than half of it shows that the bound is not the structural zero.
    EXPECT_GT(*b, 0.5 * std::pow(0.5, 19));
}

TEST(CauchyTailBound, StartRadiusIsTheFirstPowerOfTwoAboveE) {
    // The coefficient is so small that the exponent stays near 2π·1e-12·2^30 = 0.007 even at the
    // largest radius, so the phase does not limit any e in the table.
    const std::array<Enclosure, 2> phase{{{0.0, 0.0}, {1e-12, 1e-12}}};
    const std::array<Enclosure, 1> row{{{1.0, 1.0}}};
    const std::array<FactorRow, 1> rows{row};
    for (const auto& [e, start] : std::vector<std::pair<double, double>>{
             {0.75, 1.0}, {1.0, 2.0}, {3.0, 4.0}, {0x1.0p30 - 1.0, 0x1.0p30}}) {
        // A new plan for each e ensures that slot 0 was filled by this call. The bound itself is
        // not looked at. The row with e = 1.0 expects 2, which shows that the start lies strictly
        // above e.
        PhasePlan plan(phase);
        cauchy::tail_bound_with_plan(plan, rows, 1.0, 1, e, 24);
        ASSERT_NE(plan.slot(0).state, RadiusSlot::empty) << e;
        EXPECT_EQ(plan.slot(0).radius, start) << e;
    }
    PhasePlan plan(phase);
    EXPECT_EQ(cauchy::tail_bound_with_plan(plan, rows, 1.0, 1, 0x1.0p30, 24), std::nullopt);
    // The next power of two would be 2^31, beyond the range, and the empty slot shows that the
    // call gave up before it wrote to the plan.
    EXPECT_EQ(plan.slot(0).state, RadiusSlot::empty);
}

TEST(CauchyTailBound, RepeatedCandidatesAtEitherEndOfTheSearchAreSkipped) {
    const std::array<Enclosure, 1> row{{{1.0, 1.0}}};
    const std::array<FactorRow, 1> rows{row};

    // L passes u at ρ = 2·I already: J = I, so the radii are I, 2·I, 4·I.
    const std::array<Enclosure, 2> steep{{{0.0, 0.0}, {100.0, 100.0}}};
    // The exponent is about 628·ρ, hence 1257 at ρ = 2, far above u = 24. The first test ends the
    // search, so only bit 1 is set in the mask.
    PhasePlan steep_plan(steep);
    cauchy::tail_bound_with_plan(steep_plan, rows, 1.0, 1, 0.5, 24);
    EXPECT_EQ(slot_radii(steep_plan), (std::vector<double>{1.0, 2.0, 4.0}));
    EXPECT_EQ(steep_plan.log_mask(), 0b10u);

    // L never passes u: the search stops at 2^30 and the radii are I, 2^29, 2^30.
    const std::array<Enclosure, 2> flat{{{0.0, 0.0}, {1e-300, 1e-300}}};
    PhasePlan flat_plan(flat);
    ASSERT_TRUE(cauchy::tail_bound_with_plan(flat_plan, rows, 1.0, 1, 0.5, 24));
    EXPECT_EQ(slot_radii(flat_plan), (std::vector<double>{1.0, 0x1.0p29, 0x1.0p30}));
    // Bits 1 to 30 are set: the search tested every power of two from 2 to 2^30 without reaching
    // u.
    EXPECT_EQ(flat_plan.log_mask(), 0x7ffffffeu);
}

TEST(CauchyTailBound, RadiusBoundNeedsQClearlyBelowOne) {
    const cauchy::Magnitudes m{0.0, 0.1};
    cauchy::FactorMagnitudes n{};
    n[0][0] = 1.0;
    const CauchyRequest plain{nullptr, 0, 24, nullptr};
    const Enclosure k = two_pi_times(1);
    EXPECT_EQ(cauchy::tail_bound_at_radius(m, n, 1, 1.0, k, 1.0, 1.0, plain), std::nullopt);  // e = ρ
    // This e is 1 - 2^-53, the largest double below 1. The quotient q = e/ρ is then below one, but
    // too close to it to be usable, so the bound is absent just as for e = ρ.
    EXPECT_EQ(cauchy::tail_bound_at_radius(m, n, 1, 1.0, k, 0x1.fffffffffffffp-1, 1.0, plain), std::nullopt);
    EXPECT_TRUE(cauchy::tail_bound_at_radius(m, n, 1, 1.0, k, 0x1.fffffffffffffp-1, 2.0, plain));
    // Here q is 0.25, so the absence comes from the row count alone; 4 below is one more than the
    // largest accepted count.
    EXPECT_EQ(cauchy::tail_bound_at_radius(m, n, 0, 1.0, k, 0.5, 2.0, plain), std::nullopt);  // no factor row
    EXPECT_EQ(cauchy::tail_bound_at_radius(m, n, 4, 1.0, k, 0.5, 2.0, plain), std::nullopt);
    // With e just below 1 the first candidate fails and the others still bound.
    const std::array<Enclosure, 2> phase{{{0.0, 0.0}, {0.1, 0.1}}};
    const std::array<Enclosure, 1> row{{{1.0, 1.0}}};
    const std::array<FactorRow, 1> rows{row};
    // The start radius is 1, where the call above fails. The exponent is 0.628·ρ, about 20.1 at 32
    // and 40.2 at 64, so the search runs on to J = 32 and usable radii remain.
    EXPECT_TRUE(cauchy::tail_bound_plain(phase, rows, 1.0, 1, 0x1.fffffffffffffp-1, 24));
}

TEST(CauchyTailBound, BoundingAllocatesNothing) {
    std::array<Enclosure, 20> phase{};
    std::array<Enclosure, 20> row{};
    for (std::size_t k = 0; k < 20; ++k) {
        // The coefficients fall by a factor of 4 per order, so at ρ = 4 each phase term adds at
        // most 0.02. This keeps the exponent moderate with the full 20 coefficients and three
        // rows, the largest shape that is accepted.
        const double scale = std::ldexp(0.01, -2 * static_cast<int>(k));
        phase[k] = {scale, 2.0 * scale};
        row[k] = {-0.1, 0.1};
    }
    const std::array<FactorRow, 3> rows{row, row, row};
    PhasePlan plan(phase);
    CauchyPowerTable table;
    // Declared after the rows, the plan and the table, so that building them is not counted.
    // Anything added below this line becomes part of the measured region.
    const testing::AllocationCounter counter;
    EXPECT_TRUE(cauchy::tail_bound_plain(phase, rows, 1.0, 4, 1.0, 24));
    EXPECT_TRUE(cauchy::tail_bound_with_table(phase, rows, 1.0, 4, 1.0, 24, table));
    EXPECT_TRUE(cauchy::tail_bound_with_plan(plan, rows, 1.0, 4, 1.0, 24, &table));
    EXPECT_EQ(counter.allocations(), 0u);
}

// A plan handed in beside another list, or under a key other than d, does not change the bits.
TEST(CauchyTailBound, PlanUnderAnotherKeyIsNotRead) {
    const std::array<Enclosure, 3> phase{{{0.0, 0.0}, {0.3, 0.3}, {0.05, 0.06}}};
    const std::array<Enclosure, 2> row{{{1.0, 1.0}, {0.2, 0.3}}};
    const std::array<FactorRow, 1> rows{row};
    PhasePlan plan(phase);
    ASSERT_TRUE(cauchy::tail_bound_with_plan(plan, rows, 1.0, 2, 1.0, 24));
    // The plan already holds work done for d = 2. If it were read here, the factor 2π·2 would
    // enter a bound that needs 2π·5.
    const auto wrong_key = cauchy::tail_bound(phase, rows, 1.0, 5, 1.0, CauchyRequest{&plan, 2, 24, nullptr});
    EXPECT_EQ(wrong_key, cauchy::tail_bound_plain(phase, rows, 1.0, 5, 1.0, 24));
}

// The majorant Horner schemes give the bits of the general zero-aware operations, on magnitudes
// with zeros of both signs, subnormals and values whose powers overflow.
TEST(CauchyTailBound, MajorantsMatchTheGeneralHornerScheme) {
    // Reference Horner scheme from the highest term down to the given bottom. The test and
    // decrement in one expression lets k reach 0 without wrapping. With bottom 1 the constant term
    // is left out and the result is one power short, so the phase comparison multiplies by ρ once
    // more.
    const auto general = [](const cauchy::Magnitudes& c, std::size_t bottom, double rho) {
        Enclosure acc{0.0, 0.0};
        for (std::size_t k = cauchy::max_terms; k-- > bottom;) {
            acc = interval::add_unless_zero(interval::scale(acc, rho), {c[k], c[k]});
        }
        return acc;
    };
    // Comparing bits separates zeros of different sign and lets a NaN match itself, which == would
    // not.
    const auto same = [](Enclosure a, Enclosure b) {
        return std::bit_cast<std::uint64_t>(a.lower) == std::bit_cast<std::uint64_t>(b.lower) &&
               std::bit_cast<std::uint64_t>(a.upper) == std::bit_cast<std::uint64_t>(b.upper);
    };
    std::uint64_t seed = 3;
    const auto next = [&seed] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // The low bits of a generator modulo 2^64 repeat after short periods, so they are dropped
        // before the remainders below are taken.
        return seed >> 11;
    };
    const std::array<double, 8> specials{0.0, -0.0, 5e-324, 1e-310, 1e300, 1.7e308, 1.0, 0.5};
    for (int i = 0; i < 20000; ++i) {
        cauchy::Magnitudes c{};
        for (double& x : c) {
            const std::uint64_t r = next();
            // One draw decides everything: a third of the values are special, the rest are
            // fractions below 1 scaled by 2^-40 to 2^23.
            x = r % 3 == 0 ? specials[r % 8] : std::ldexp(static_cast<double>(r % 1000003) / 1000003.0, static_cast<int>(r % 64) - 40);
        }
        const std::uint64_t r = next();
        // Powers of two only shift the exponent, so 3.0 is mixed in to make the products round,
        // and 0.5 gives a radius below 1.
        const double rho = r % 7 == 0 ? 3.0 : r % 11 == 0 ? 0.5 : std::ldexp(1.0, static_cast<int>(r % 31));
        ASSERT_TRUE(same(cauchy::factor_majorant(c, rho), general(c, 0, rho))) << i;
        ASSERT_TRUE(same(cauchy::phase_majorant(c, rho), interval::mul_unless_zero(general(c, 1, rho), {rho, rho}))) << i;
    }
    // Inputs outside the fast path take the general operations.
    cauchy::Magnitudes odd{};
    odd[3] = nan;
    odd[1] = -2.0;
    EXPECT_TRUE(same(cauchy::factor_majorant(odd, 2.0), general(odd, 0, 2.0)));
    EXPECT_TRUE(same(cauchy::factor_majorant(odd, -2.0), general(odd, 0, -2.0)));
}

#ifndef NDEBUG
TEST(CauchyTailBoundDeath, PlanOfAnotherListStopsInDebugBuilds) {
    const std::array<Enclosure, 3> phase{{{0.0, 0.0}, {0.3, 0.3}, {0.05, 0.06}}};
    const std::array<Enclosure, 1> row{{{1.0, 1.0}}};
    const std::array<FactorRow, 1> rows{row};
    // The shorter view starts at the same address as the full list and differs only in length, so
    // comparing addresses alone would not notice it. Key and d are both 2, which leaves the list
    // as the only mismatch.
    PhasePlan plan(std::span<const Enclosure>(phase).first(2));
    EXPECT_DEATH(cauchy::tail_bound(phase, rows, 1.0, 2, 1.0, CauchyRequest{&plan, 2, 24, nullptr}),
                 "coefficient list it was built for");
}
#endif

}  // namespace
}  // namespace velmora::dsp
