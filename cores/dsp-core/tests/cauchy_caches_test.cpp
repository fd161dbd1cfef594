#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "support/enclosure_checks.hpp"
#include "velmora/dsp/cauchy/phase_plan.hpp"
#include "velmora/dsp/cauchy/power_table.hpp"

namespace velmora::dsp {
namespace {

using checks::same_bits;

bool same_bits(std::optional<double> a, std::optional<double> b) {
    return a.has_value() == b.has_value() &&
           (!a || std::bit_cast<std::uint64_t>(*a) == std::bit_cast<std::uint64_t>(*b));
}

// A phase whose majorant at radius 2^k differs for every k, so a slot shows which radius it holds.
const std::array<Enclosure, 4> phase{{{0.5, 0.5}, {0.25, 0.3}, {-0.01, 0.02}, {1e-4, 1e-4}}};

const Enclosure k3{18.84955592153876, 18.849555921538762};  // around 2π·3
const Enclosure k5{31.41592653589793, 31.415926535897935};  // around 2π·5

TEST(CauchyPhasePlan, MagnitudesAndLogDerivativesAreComputedOnceAndMatch) {
    PhasePlan plan(phase);
    const cauchy::Magnitudes& m = plan.magnitudes();
    EXPECT_EQ(m, cauchy::coefficient_magnitudes(phase));
    EXPECT_EQ(m[1], 0.3);
    EXPECT_EQ(m[2], 0.02);
    EXPECT_EQ(m[4], 0.0);
    EXPECT_EQ(&plan.magnitudes(), &m);

    EXPECT_EQ(plan.log_derivative(8.0, m), cauchy::phase_log_derivative(m, 8.0));
    EXPECT_EQ(plan.log_mask(), 1u << 3);
    EXPECT_EQ(plan.log_derivative(8.0, m), cauchy::phase_log_derivative(m, 8.0));
    EXPECT_EQ(plan.log_derivative(0x1.0p30, m), cauchy::phase_log_derivative(m, 0x1.0p30));
    EXPECT_EQ(plan.log_mask(), (1u << 3) | (1u << 30));
    // Radii without a value: not powers of two, below 1, above 2^30, negative.
    for (double rho : {3.0, 0.5, 0x1.0p31, -2.0}) {
        EXPECT_EQ(plan.log_derivative(rho, m), cauchy::phase_log_derivative(m, rho)) << rho;
    }
    EXPECT_EQ(plan.log_mask(), (1u << 3) | (1u << 30));
}

TEST(CauchyPhasePlan, RadiiOutsideThePowersOfTwoAreNeverStored) {
    PhasePlan plan(phase);
    const cauchy::Magnitudes& m = plan.magnitudes();
    for (double rho : {3.0, 0.5, 0x1.0p31}) {
        const Enclosure p = plan.phase_majorant(rho, m);
        EXPECT_TRUE(same_bits(p, cauchy::phase_majorant(m, rho))) << rho;
        EXPECT_TRUE(same_bits(plan.exp_bound(rho, 3, k3, p), cauchy::phase_exp_bound(k3, p))) << rho;
    }
    for (std::size_t i = 0; i < PhasePlan::slot_count; ++i) {
        EXPECT_EQ(plan.slot(i).state, RadiusSlot::empty);
    }
    EXPECT_EQ(plan.next_slot(), 0u);
}

TEST(CauchyPhasePlan, SixRadiiReplaceTheOldestInsertionInTurn) {
    PhasePlan plan(phase);
    const cauchy::Magnitudes& m = plan.magnitudes();
    for (int k = 1; k <= 6; ++k) {
        const double rho = std::ldexp(1.0, k);
        EXPECT_TRUE(same_bits(plan.phase_majorant(rho, m), cauchy::phase_majorant(m, rho)));
    }
    // The sixth radius took slot 0; the others still hold 4, 8, 16, 32.
    EXPECT_EQ(plan.slot(0).radius, 64.0);
    EXPECT_EQ(plan.slot(1).radius, 4.0);
    EXPECT_EQ(plan.slot(4).radius, 32.0);
    EXPECT_EQ(plan.next_slot(), 1u);
    // The first radius again is computed anew and replaces the second.
    plan.phase_majorant(2.0, m);
    EXPECT_EQ(plan.slot(1).radius, 2.0);
    EXPECT_EQ(plan.slot(1).state, RadiusSlot::majorant_only);
    EXPECT_EQ(plan.next_slot(), 2u);
    // A held radius is read, not inserted again.
    const Enclosure held{plan.slot(4).majorant_lower, plan.slot(4).majorant_upper};
    EXPECT_TRUE(same_bits(plan.phase_majorant(32.0, m), held));
    EXPECT_EQ(plan.next_slot(), 2u);
}

TEST(CauchyPhasePlan, ExponentialBoundIsKeyedByTheHarmonicBound) {
    PhasePlan plan(phase);
    const cauchy::Magnitudes& m = plan.magnitudes();
    const Enclosure p = plan.phase_majorant(4.0, m);
    const RadiusSlot& slot = plan.slot(0);

    EXPECT_TRUE(same_bits(plan.exp_bound(4.0, 3, k3, p), cauchy::phase_exp_bound(k3, p)));
    EXPECT_EQ(slot.state, RadiusSlot::exp_present);
    EXPECT_EQ(slot.exp_key, 3u);
    EXPECT_TRUE(same_bits(plan.exp_bound(4.0, 5, k5, p), cauchy::phase_exp_bound(k5, p)));
    EXPECT_EQ(slot.exp_key, 5u);
    // The stored outcome for d = 5 is read: a different K under the same key does not matter.
    EXPECT_TRUE(same_bits(plan.exp_bound(4.0, 5, k3, p), cauchy::phase_exp_bound(k5, p)));
    EXPECT_EQ(slot.exp_key, 5u);

    // An absent outcome is stored as such and read back.
    const Enclosure huge_k{1e4, 1e4};
    EXPECT_FALSE(plan.exp_bound(4.0, 7, huge_k, p));
    EXPECT_EQ(slot.state, RadiusSlot::exp_absent);
    EXPECT_FALSE(plan.exp_bound(4.0, 7, k3, p));

    // A radius the plan does not hold is computed and not stored.
    EXPECT_TRUE(same_bits(plan.exp_bound(8.0, 3, k3, p), cauchy::phase_exp_bound(k3, p)));
    EXPECT_EQ(plan.slot(1).state, RadiusSlot::empty);
}

TEST(CauchyPowerTable, FirstUseSetsTheKeyAndFillsTheCell) {
    CauchyPowerTable table;
    EXPECT_FALSE(table.key_set());
    // Radii without a cell do not even claim the key.
    for (double rho : {3.0, 0.5, 0x1.0p31}) {
        const Enclosure q = interval::div({1.0, 1.0}, {rho, rho});
        EXPECT_TRUE(same_bits(table.power(1.0, rho, q), cauchy::interval_power(q, 24))) << rho;
        EXPECT_FALSE(table.key_set()) << rho;
    }
    const Enclosure q = interval::div({1.0, 1.0}, {2.0, 2.0});
    const Enclosure direct = cauchy::interval_power(q, 24);
    EXPECT_TRUE(same_bits(table.power(1.0, 2.0, q), direct));
    EXPECT_TRUE(table.key_set());
    EXPECT_EQ(table.key(), 1.0);
    EXPECT_EQ(table.cell(1).filled, 1u);
    EXPECT_TRUE(same_bits({table.cell(1).lower, table.cell(1).upper}, direct));
    // Read back: another q would give other bits if it were computed.
    EXPECT_TRUE(same_bits(table.power(1.0, 2.0, {0.25, 0.25}), direct));

    // Another e bypasses the table and leaves it as it was.
    const double e2 = 1.0000000000000002;
    const Enclosure q2 = interval::div({e2, e2}, {4.0, 4.0});
    EXPECT_TRUE(same_bits(table.power(e2, 4.0, q2), cauchy::interval_power(q2, 24)));
    EXPECT_EQ(table.key(), 1.0);
    EXPECT_EQ(table.cell(2).filled, 0u);
    // A radius without a cell is computed directly.
    EXPECT_TRUE(same_bits(table.power(1.0, 3.0, q2), cauchy::interval_power(q2, 24)));
    for (int k = 0; k < CauchyPowerTable::cell_count; ++k) {
        EXPECT_EQ(table.cell(k).filled, k == 1 ? 1u : 0u) << k;
    }
}

TEST(CauchyPowerTable, PowersWidenAtEveryProductAndKeepExactZero) {
    const Enclosure pw = cauchy::interval_power({0.5, 0.5}, 24);
    EXPECT_LT(pw.lower, 0x1.0p-24);
    EXPECT_GT(pw.upper, 0x1.0p-24);
    EXPECT_TRUE(same_bits(cauchy::interval_power({0.0, -0.0}, 24), {0.0, 0.0}));
    EXPECT_TRUE(same_bits(cauchy::interval_power({0.5, 0.5}, 1), interval::mul({1.0, 1.0}, {0.5, 0.5})));

    PowerCell cell;
    const Enclosure q{0.3, 0.30000000000000004};
    EXPECT_TRUE(same_bits(CauchyPowerTable::fill_cell(cell, q), cauchy::interval_power(q, 24)));
    EXPECT_TRUE(same_bits({cell.lower, cell.upper}, cauchy::interval_power(q, 24)));
}

TEST(CauchyPowerTable, ClearedTableBehavesAsANewOne) {
    CauchyPowerTable used;
    const Enclosure q = interval::div({1.0, 1.0}, {2.0, 2.0});
    used.power(1.0, 2.0, q);
    used.power(1.0, 8.0, interval::div({1.0, 1.0}, {8.0, 8.0}));
    used.clear();
    EXPECT_FALSE(used.key_set());
    for (int k = 0; k < CauchyPowerTable::cell_count; ++k) {
        EXPECT_EQ(used.cell(k).filled, 0u) << k;
    }
    // The same sequence on the cleared and on a new table: same results, same state.
    CauchyPowerTable fresh;
    const double e = 0.75;
    for (double rho : {1.0, 2.0, 1.0, 0x1.0p30}) {
        const Enclosure qe = interval::div({e, e}, {rho, rho});
        EXPECT_TRUE(same_bits(used.power(e, rho, qe), fresh.power(e, rho, qe))) << rho;
    }
    EXPECT_EQ(used.key(), fresh.key());
    for (int k = 0; k < CauchyPowerTable::cell_count; ++k) {
        EXPECT_EQ(used.cell(k).filled, fresh.cell(k).filled) << k;
        if (fresh.cell(k).filled != 0) {
            EXPECT_TRUE(same_bits({used.cell(k).lower, used.cell(k).upper}, {fresh.cell(k).lower, fresh.cell(k).upper}));
        }
    }
}

TEST(CauchyPowerTableDeath, RefillingACellStops) {
    PowerCell cell;
    CauchyPowerTable::fill_cell(cell, {0.5, 0.5});
    EXPECT_DEATH(CauchyPowerTable::fill_cell(cell, {0.5, 0.5}), "a Cauchy power cell is filled once");
}

}  // namespace
}  // namespace velmora::dsp
