/*
 * Tests the batched evaluation of Taylor coefficient enclosures, orders 0 to 24, for one to four
 * periodic waveforms over a phase interval. The edge tests compare batches with single-waveform
 * runs bit for bit, which shows that sharing work between waveforms does not alter a result. They
 * also cover absent results, zero waveforms, clamping and broken invariants. A randomized test
 * then checks containment against high-precision reference values. The evaluators with suffixes d,
 * a, c and b take one, two, three and four waveforms.
 */
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/enclosure_checks.hpp"
#include "support/mpfr_oracle.hpp"
#include "support/parallel_cases.hpp"
#include "support/periodic_fixtures.hpp"
#include "velmora/dsp/taylor_batch.hpp"

namespace velmora::dsp {
namespace {

using checks::describe;
using checks::same_bits;
using taylor_batch::Waveforms;

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// An absent result counts as not zero, so a failed evaluation cannot pass as a silent waveform.
bool all_zero(const TaylorCoefficients& t) {
    if (!t) {
        return false;
    }
    for (const Enclosure& e : *t) {
        if (!interval::is_exact_zero(e)) {
            return false;
        }
    }
    return true;
}

// Two absent results are equal, and one absent result never equals a present one. Entries are
// compared by bits, so 0 and −0 differ. The loop tests `x` first because an absent value has no
// size to read.
bool same_terms(const TaylorCoefficients& x, const TaylorCoefficients& y) {
    if (x.has_value() != y.has_value()) {
        return false;
    }
    for (std::size_t n = 0; x && n < x->size(); ++n) {
        if (!same_bits((*x)[n], (*y)[n])) {
            return false;
        }
    }
    return true;
}

// Both live waveforms contain a zero coefficient between nonzero ones, at harmonic 2 in `three`
// and harmonic 3 in `five`, so skipped harmonics occur in most of the tests. The table has 8 rows,
// more than either waveform needs.
class TaylorBatchEdges : public testing::Test {
protected:
    std::shared_ptr<const HarmonicRows> rows = fixtures::harmonic_rows(8);
    PeriodicSeries zero = fixtures::zero_series();
    PeriodicSeries three = fixtures::series({{0.25, -0.125}, {0, 0}, {0.0625, 0.5}}, rows);
    PeriodicSeries five = fixtures::series({{0.5, 0}, {0.125, 0.25}, {-0.0, 0.0}, {0.1, -0.2}, {0.03, 0.04}}, rows);
};

// A phase bound that is NaN or infinite takes precedence over the zero flag: even a zero waveform
// gives no result. Both the lower and the upper bound are tried.
TEST_F(TaylorBatchEdges, NonFinitePhaseMakesEveryResultAbsent) {
    for (double a : {nan, inf, -inf}) {
        const auto r = taylor_batch::evaluate_a(Waveforms<2>{zero, three}, a, 0.5);
        EXPECT_FALSE(r[0]);
        EXPECT_FALSE(r[1]);
        EXPECT_FALSE(taylor_batch::evaluate_d(Waveforms<1>{zero}, 0.0, a)[0]);
    }
}

TEST_F(TaylorBatchEdges, ZeroWaveformsAndEmptyLists) {
    const auto zeros = taylor_batch::evaluate_c(Waveforms<3>{zero, zero, zero}, 0.1, 0.2);
    for (const auto& r : zeros) {
        EXPECT_TRUE(all_zero(r));
    }
    // An empty coefficient list built by `series` goes through evaluation and must give the same
    // exact zeros as the dedicated zero waveform.
    PeriodicSeries empty = fixtures::series({}, rows);
    EXPECT_TRUE(all_zero(taylor_batch::evaluate_d(Waveforms<1>{empty}, 0.3, 0.3)[0]));
    // (0, 0) coefficients are skipped before any term is formed, so the accumulators keep their
    // positive zeros bit for bit (a formed term would have been negated to −0).
    PeriodicSeries silent = fixtures::series({{0, 0}, {-0.0, 0}, {0, -0.0}}, rows);
    const auto r = taylor_batch::evaluate_a(Waveforms<2>{silent, empty}, 0.3, 0.31);
    ASSERT_TRUE(r[0] && r[1]);
    for (std::size_t n = 0; n < 25; ++n) {
        EXPECT_TRUE(same_bits((*r[0])[n], {0, 0})) << n << " " << describe((*r[0])[n]);
        EXPECT_TRUE(same_bits((*r[1])[n], {0, 0})) << n << " " << describe((*r[1])[n]);
    }
    PeriodicSeries gaps = fixtures::series({{0.25, 0.5}, {0, 0}, {-0.5, 0.125}}, rows);
    PeriodicSeries trailing = fixtures::series({{0.25, 0.5}, {0, 0}, {-0.5, 0.125}, {-0.0, 0}, {0, 0}}, rows);
    // With equal order bounds the final clamp is the same for both, so the comparison depends only
    // on whether trailing zero coefficients change the sums.
    trailing.order_bounds = gaps.order_bounds;
    EXPECT_TRUE(same_terms(taylor_batch::evaluate_d(Waveforms<1>{gaps}, 0.3, 0.31)[0],
                           taylor_batch::evaluate_d(Waveforms<1>{trailing}, 0.3, 0.31)[0]));
    EXPECT_TRUE(all_zero(taylor_batch::load_prepared(zero, {0, 0})));
    // The same second argument gives zeros for the zero waveform and no result for a live one.
    EXPECT_FALSE(taylor_batch::load_prepared(three, {0, 0}));
}

// The slope pair, count and table come from the live waveform; the zero one gets zeros.
TEST_F(TaylorBatchEdges, MixedZeroFlags) {
    PeriodicSeries wide = three;
    wide.slope = {inf, inf};  // ignored: it belongs to a zero waveform
    wide.is_zero = true;
    // The zero-flagged waveform stands first, so code that took the slope from the first slot
    // would use the infinite pair and spoil the result of `five`.
    const auto mixed = taylor_batch::evaluate_a(Waveforms<2>{wide, five}, 0.2, 0.2001);
    const auto alone = taylor_batch::evaluate_d(Waveforms<1>{five}, 0.2, 0.2001);
    EXPECT_TRUE(all_zero(mixed[0]));
    EXPECT_TRUE(same_terms(mixed[1], alone[0]));
}

// Lengths 3 and 5 in one batch: harmonics 4 and 5 reach only the longer waveform, and the shared
// power and box sequence gives each waveform the bits it has on its own.
TEST_F(TaylorBatchEdges, DifferentLengthsShareOnePowerSequence) {
    auto short_rows = fixtures::harmonic_rows(3);
    PeriodicSeries three_short = three;
    three_short.rows = short_rows;  // never used: the longer waveform's table wins
    // The same coefficients appear in slots 0 and 3 with different tables, and `five` sits between
    // them as the longest. Both copies must match the lone run of `three`, so neither slot
    // position nor the attached table matters.
    const auto both = taylor_batch::evaluate_b(Waveforms<4>{three_short, zero, five, three}, 0.37, 0.375);
    const auto just_three = taylor_batch::evaluate_d(Waveforms<1>{three}, 0.37, 0.375);
    const auto just_five = taylor_batch::evaluate_d(Waveforms<1>{five}, 0.37, 0.375);
    ASSERT_TRUE(both[0] && both[2] && both[3]);
    EXPECT_TRUE(same_terms(both[0], just_three[0]));
    EXPECT_TRUE(all_zero(both[1]));
    EXPECT_TRUE(same_terms(both[2], just_five[0]));
    EXPECT_TRUE(same_terms(both[3], just_three[0]));
}

TEST_F(TaylorBatchEdges, WideIntervalsGiveTheWholeSquare) {
    PeriodicSeries loose = three;
    // Infinite order bounds switch off the clamp, so the test sees the enclosure that the wide
    // interval itself produces.
    loose.order_bounds.fill(inf);
    const auto r = taylor_batch::evaluate_d(Waveforms<1>{loose}, 0.0, 0.75);
    ASSERT_TRUE(r[0]);
    // c_1 over the whole square [−1, 1]²: order 0 holds ±2·(|re| + |im|) of the first harmonic.
    EXPECT_LE((*r[0])[0].lower, -2 * (0.25 + 0.125 + 0.0625 + 0.5));
    // The magnitudes add up to 0.9375, so order 0 has to reach at least from −1.875 to 1.875.
    EXPECT_GE((*r[0])[0].upper, 2 * (0.25 + 0.125 + 0.0625 + 0.5));
}

TEST_F(TaylorBatchEdges, OverflowAtOrderTwentyFourIsAbsentOnItsOwn) {
    // (16π)^24/24! for harmonic 8; at phase 0 the even orders carry 2·x·(16π)^n/n!, and the one
    // of order 24 passes the largest double while order 22 stays below it.
    double factor = 1.0;
    // Dividing at every step builds (16π)^24/24! without forming the large power or factorial
    // first.
    for (int n = 1; n <= 24; ++n) {
        factor *= 16.0 * M_PI / n;
    }
    // Going from order 22 to 24 multiplies by (16π)²/(23·24), about 4.58. Order 24 therefore
    // reaches 1.5 times the largest double, while order 22 is only about a third of it.
    const double x = std::numeric_limits<double>::max() / factor * 0.75;  // 2·x·factor = 1.5·max
    std::vector<ComplexPoint> c(8);
    c[7] = {x, 0.0};
    PeriodicSeries huge = fixtures::series(c, rows);
    huge.order_bounds.fill(1.0);  // the clamp alone would be finite

    TaylorTerms acc{};
    // At phase 0 every power of the unit value is 1, so a ball close to one can take the place of
    // the eighth power in this direct check of a single harmonic.
    const UnitBall near_one = UnitBall::mul(*periodic::argument_ball(huge.slope, 0.0, 0.0), {1, 0, 0});
    periodic::harmonic_terms(c[7], UnitBall::to_box(near_one), rows->rows[7], acc);
    EXPECT_TRUE(std::isfinite(acc[22].lower) && std::isfinite(acc[22].upper)) << describe(acc[22]);
    EXPECT_TRUE(std::isfinite(acc[23].lower) && std::isfinite(acc[23].upper)) << describe(acc[23]);
    EXPECT_FALSE(std::isfinite(acc[24].upper)) << describe(acc[24]);

    const auto r = taylor_batch::evaluate_a(Waveforms<2>{huge, three}, 0.0, 0.0);
    // The finite order bounds must not turn the overflow into a plausible clamped result; the
    // whole waveform becomes absent while its neighbour keeps its bits.
    EXPECT_FALSE(r[0]);
    EXPECT_TRUE(same_terms(r[1], taylor_batch::evaluate_d(Waveforms<1>{three}, 0.0, 0.0)[0]));
}

TEST_F(TaylorBatchEdges, ResultsAreClampedIntoTheOrderBounds) {
    PeriodicSeries tight = five;
    for (std::size_t n = 0; n < 25; ++n) {
        // A bound of 0 forces an even order to exactly [0, 0], whatever the sum was; infinite
        // bounds leave the odd orders unrestricted.
        tight.order_bounds[n] = n % 2 == 0 ? 0.0 : inf;
    }
    const auto r = taylor_batch::evaluate_d(Waveforms<1>{tight}, 0.2, 0.2);
    ASSERT_TRUE(r[0]);
    for (std::size_t n = 0; n < 25; n += 2) {
        EXPECT_TRUE(interval::is_exact_zero((*r[0])[n])) << n << " " << describe((*r[0])[n]);
    }
}

// Puts `five` in the last slot of each batch size, behind zero, equal or shorter waveforms, and
// expects the bits of the lone run at a negative phase.
TEST_F(TaylorBatchEdges, FourBatchSizesAgree) {
    const auto one = taylor_batch::evaluate_d(Waveforms<1>{five}, -3.1, -3.0999);
    EXPECT_TRUE(same_terms(taylor_batch::evaluate_a(Waveforms<2>{five, five}, -3.1, -3.0999)[1], one[0]));
    EXPECT_TRUE(same_terms(taylor_batch::evaluate_c(Waveforms<3>{zero, zero, five}, -3.1, -3.0999)[2], one[0]));
    EXPECT_TRUE(same_terms(taylor_batch::evaluate_b(Waveforms<4>{zero, three, zero, five}, -3.1, -3.0999)[3], one[0]));
}

TEST(TaylorBatchEdgesDeathTest, BrokenInvariantsStop) {
    const PeriodicSeries five = fixtures::series({{0.5, 0}, {0.125, 0.25}, {0, 0}, {0.1, -0.2}, {0.03, 0.04}},
                                                 fixtures::harmonic_rows(5));
    taylor_batch::Accumulators<2> acc{};
    EXPECT_DEATH(taylor_batch::kernel_a(Waveforms<2>{five, five}, acc, 2), "finishing index");
    PeriodicSeries short_table = five;
    // The waveform has five harmonics but the table only four rows, so evaluation must stop rather
    // than read past the table.
    short_table.rows = fixtures::harmonic_rows(4);
    EXPECT_DEATH(taylor_batch::evaluate_d(Waveforms<1>{short_table}, 0.0, 0.01), "factor table");
}

// Random trigonometric polynomials, one to four per batch with up to 32 harmonics: every entry
// holds the MPFR Taylor coefficient at the interval's centre. 100 blocks of 100 batches.
TEST(TaylorBatchContainment, EveryEntryHoldsTheTaylorCoefficientAtTheCentre) {
    const auto rows = fixtures::harmonic_rows(32);
    const checks::CaseReport report = checks::run_blocks(100, [&rows](std::size_t block) {
        checks::CaseReport r;
        // Seeding from the block number makes a failing block repeatable, regardless of the order
        // in which blocks run.
        std::mt19937_64 random(1216 + block);
        std::uniform_real_distribution<double> unit(-1.0, 1.0);
        for (int i = 0; i < 100; ++i) {
            const std::size_t size = 1 + random() % 4;
            std::vector<PeriodicSeries> waveforms;
            std::vector<std::vector<ComplexPoint>> lists;
            for (std::size_t j = 0; j < size; ++j) {
                // Lengths run from 0 to 32, matching the 32 table rows. A quarter of the
                // coefficients keep their initial value, and a third of the others get a zero
                // imaginary part.
                std::vector<ComplexPoint> c(random() % 33);
                for (ComplexPoint& p : c) {
                    if (random() % 4 != 0) {
                        p = {unit(random), random() % 3 == 0 ? 0.0 : unit(random)};
                    }
                }
                // The oracle needs the plain coefficients, so they are copied before the next line
                // moves the list into the waveform.
                lists.push_back(c);
                waveforms.push_back(fixtures::series(std::move(c), rows));
            }
            const double a = unit(random) * std::ldexp(1.0, static_cast<int>(random() % 30));
            // One interval in four is a single point; the others are narrower than 2^-8. At large
            // phases the width can vanish when it is added to `a`, which gives a point as well.
            const double width = random() % 4 == 0 ? 0.0 : std::ldexp(std::fabs(unit(random)), -8 - static_cast<int>(random() % 40));
            const double b = a + width;
            std::array<TaylorCoefficients, 4> got{};
            const auto& w = waveforms;
            // Each size goes to its own evaluator. Smaller results are copied to the front of
            // `got`, and the unused slots are not read below.
            switch (size) {
            case 1: std::copy_n(taylor_batch::evaluate_d(Waveforms<1>{w[0]}, a, b).begin(), 1, got.begin()); break;
            case 2: std::copy_n(taylor_batch::evaluate_a(Waveforms<2>{w[0], w[1]}, a, b).begin(), 2, got.begin()); break;
            case 3: std::copy_n(taylor_batch::evaluate_c(Waveforms<3>{w[0], w[1], w[2]}, a, b).begin(), 3, got.begin()); break;
            default: got = taylor_batch::evaluate_b(Waveforms<4>{w[0], w[1], w[2], w[3]}, a, b); break;
            }
            const auto want = oracle::taylor_coefficients(lists, 0.5 * a + 0.5 * b);
            for (std::size_t j = 0; j < size; ++j) {
                std::ostringstream where;
                where << std::hexfloat << "block " << block << " batch " << i << " waveform " << j << " over [" << a
                      << ", " << b << "]";
                // The inputs are finite and moderate, so an absent result is a failure here, not
                // an accepted way out.
                if (!got[j]) {
                    r.fail(where.str() + " is absent");
                    continue;
                }
                for (std::size_t n = 0; n < 25; ++n) {
                    const Enclosure e = (*got[j])[n];
                    // The reference is itself a bracket, `down` to `up`, and the enclosure must
                    // cover all of it. Negating the whole condition makes a NaN bound fail too.
                    if (!(e.lower <= want[j][n].down && e.upper >= want[j][n].up)) {
                        r.fail(where.str() + " order " + std::to_string(n) + " " + describe(e) + " misses it");
                    }
                }
            }
        }
        return r;
    });
    // Failures are gathered in the reports and raised here once all blocks are done; only the
    // first few are printed, but all are counted.
    for (const std::string& f : report.first_failures) {
        ADD_FAILURE() << f;
    }
    EXPECT_EQ(report.failures, 0);
}

}  // namespace
}  // namespace velmora::dsp
