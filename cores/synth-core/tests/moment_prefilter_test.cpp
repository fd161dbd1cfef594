/*
 * Checks the prefilter that turns a stream of eight-moment rows into one value per row, using an 8
 * by 8 table of taps over the last eight rows. The kernel is built once; the point path then takes
 * one row per call and the enclosure path a block of 32, each with its own ring history that
 * carries over between calls. Both paths must agree on the same stream, and a non-finite input
 * must be reported with the history unchanged.
 */
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/synth/phase_reconstruction/moment_prefilter.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::synth::phase_reconstruction {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// Both ends belong to the interval, and a NaN in the value or in a bound gives false.
bool contains(Enclosure e, double v) { return e.lower <= v && v <= e.upper; }

TEST(MomentPrefilter, MatrixIsTheSplineTable) {
    // Two properties help when checking an entry: each column adds up to 5040, the common divisor
    // of the taps, and turning the table by 180 degrees gives the same table.
    const PrefilterMatrix expected{{{1, 0, 0, 0, 0, 0, 0, 0},
                                    {120, 64, 32, 16, 8, 4, 2, 1},
                                    {1191, 946, 716, 520, 368, 256, 176, 120},
                                    {2416, 2416, 2336, 2176, 1952, 1696, 1436, 1191},
                                    {1191, 1436, 1696, 1952, 2176, 2336, 2416, 2416},
                                    {120, 176, 256, 368, 520, 716, 946, 1191},
                                    {1, 2, 4, 8, 16, 32, 64, 120},
                                    {0, 0, 0, 0, 0, 0, 0, 1}}};
    EXPECT_EQ(Prefilter::build_matrix(), expected);
    const PrefilterKernel kernel = Prefilter::build_kernel(false);
    // The point taps lie row after row, so index 8 is row 1, moment 0.
    EXPECT_EQ(kernel.point_taps[8], 120.0 / 5040.0);
    // Zero entries must stay exactly [0, 0]; the other taps only have to enclose their quotient.
    EXPECT_EQ(kernel.enclosure_taps[0][1], (Enclosure{0.0, 0.0}));
    EXPECT_EQ(kernel.enclosure_taps[7][0], (Enclosure{0.0, 0.0}));
    for (std::size_t r = 0; r < 8; ++r) {
        for (std::size_t k = 0; k < 8; ++k) {
            const double exact = static_cast<double>(expected[r][k]) / 5040.0;
            EXPECT_TRUE(contains(kernel.enclosure_taps[r][k], exact)) << r << "," << k;
        }
    }
}

TEST(MomentPrefilter, ConstantWaveformFiltersToOneOnceEightRowsHavePassed) {
    const PrefilterKernel kernel = Prefilter::build_kernel(false);
    PrefilterHistory history;
    PrefilterRow row;
    row.fill(0.125);
    for (int call = 0; call < 12; ++call) {
        const auto y = Prefilter::apply(history, kernel, row);
        ASSERT_TRUE(y.has_value());
        // Eight moments of 0.125 under columns that sum to 1 give 1, but only when all eight rows
        // are filled, from call 7 on. At call 6 just the last tap is missing, and the result is
        // 1/40320 too small.
        if (call >= 7) {
            EXPECT_NEAR(*y, 1.0, 4e-16) << call;
        } else {
            EXPECT_LT(*y, 1.0) << call;
        }
    }
    PrefilterEnclosureHistory enclosures;
    PrefilterBlock block;
    for (PrefilterPanel& p : block) p.moments.fill(Enclosure{0.125, 0.125});
    PrefilterOutputs out;
    ASSERT_TRUE(Prefilter::apply_block(enclosures, kernel, block, out).has_value());
    for (std::size_t n = 7; n < 32; ++n) EXPECT_TRUE(contains(out[n], 1.0)) << n;
    EXPECT_LT(out[6].upper, 1.0);
    // 32 rows are whole turns of the ring, so the index is back where it started.
    EXPECT_EQ(enclosures.index, 0);
}

TEST(MomentPrefilter, ImpulseTravelsTheEightTapsThenLeaves) {
    const PrefilterKernel kernel = Prefilter::build_kernel(false);
    for (std::size_t k = 0; k < 8; ++k) {
        PrefilterHistory history;
        // Starting at slot 5 makes the ring wrap during the run, so a mistake in the wrap would
        // show.
        history.index = 5;  // any starting slot
        PrefilterRow impulse{};
        impulse[k] = 1.0;
        const PrefilterRow zero{};
        for (std::size_t call = 0; call < 10; ++call) {
            const auto y = Prefilter::apply(history, kernel, call == 0 ? impulse : zero);
            ASSERT_TRUE(y.has_value());
            // The impulse row ages by one per call and meets table row 0, then 1, up to 7: moment
            // 0 gives 1/5040, 120/5040, 1191/5040 and so on. From call 8 on it has left the ring.
            // Equality is exact because a tap times 1 plus zeros does not round.
            const double expected = call < 8 ? kernel.point_taps[call * 8 + k] : 0.0;
            EXPECT_EQ(*y, expected) << "moment " << k << " call " << call;
        }
    }
}

TEST(MomentPrefilter, NonFinitePointLeavesTheHistory) {
    const PrefilterKernel kernel = Prefilter::build_kernel(false);
    PrefilterHistory history;
    PrefilterRow row{};
    for (int call = 0; call < 3; ++call) {
        row[0] = call + 1.0;
        ASSERT_TRUE(Prefilter::apply(history, kernel, row).has_value());
    }
    const PrefilterHistory before = history;
    PrefilterRow bad{};
    // One bad moment among zeros is enough to refuse the whole row; neither the index nor the
    // stored rows may move.
    bad[3] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(Prefilter::apply(history, kernel, bad).has_value());
    bad[3] = inf;
    EXPECT_FALSE(Prefilter::apply(history, kernel, bad).has_value());
    EXPECT_EQ(history.index, before.index);
    EXPECT_EQ(history.rows, before.rows);
    // The next call sees the same previous rows as a history that never saw the failure.
    PrefilterHistory twin = before;
    EXPECT_EQ(Prefilter::apply(history, kernel, row), Prefilter::apply(twin, kernel, row));
}

TEST(MomentPrefilter, BlockReportsTheFirstNonFinitePanel) {
    const PrefilterKernel kernel = Prefilter::build_kernel(false);
    struct Case {
        const char* name;
        std::size_t panel;
        std::size_t moment;
        Enclosure value;
        std::uint32_t expected;
    };
    // Each case spoils one bound of one panel, and the error is that panel's index counted from 0.
    // In the last case 31 good panels come first, and the history must still be as it was before
    // the block.
    const Case cases[] = {
        {"infinite upper bound at the 20th record", 19, 2, {0.0, inf}, 19},
        {"infinite lower bound at the first record", 0, 7, {-inf, 0.0}, 0},
        {"the last record", 31, 0, {-inf, inf}, 31},
    };
    for (const Case& c : cases) {
        PrefilterEnclosureHistory history;
        // An index and a row that differ from a fresh history make sure that a reset is not
        // mistaken for an unchanged state.
        history.index = 3;
        history.rows[1].fill(Enclosure{0.5, 0.5});
        const PrefilterEnclosureHistory before = history;
        PrefilterBlock block;
        for (PrefilterPanel& p : block) p.moments.fill(Enclosure{0.1, 0.2});
        block[c.panel].moments[c.moment] = c.value;
        PrefilterOutputs out{};
        const auto result = Prefilter::apply_block(history, kernel, block, out);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), c.expected) << c.name;
        EXPECT_EQ(history.rows, before.rows) << c.name;
        EXPECT_EQ(history.index, before.index) << c.name;
    }
}

// The enclosure path encloses the point path over a stream of blocks, and the packed
// accumulation gives the same bits as the scalar one.
TEST(MomentPrefilter, EnclosureBlocksContainThePointStreamOnEveryPath) {
    const PrefilterKernel scalar = Prefilter::build_kernel(false);
    const bool avx2 = dsp::kernel_tier_supported(dsp::KernelTier::Avx2);
    // Without AVX2 this is a second scalar kernel, and the comparison of the two paths holds
    // trivially.
    const PrefilterKernel packed = Prefilter::build_kernel(avx2);
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    PrefilterHistory points;
    PrefilterEnclosureHistory a, b;
    for (int blocks = 0; blocks < 20; ++blocks) {
        PrefilterBlock block;
        std::array<double, 32> y{};
        for (std::size_t n = 0; n < 32; ++n) {
            for (std::size_t k = 0; k < 8; ++k) {
                block[n].points[k] = value(rng);
                // The intervals start with zero width, so the width of the output comes from the
                // taps and the rounding alone.
                block[n].moments[k] = {block[n].points[k], block[n].points[k]};
            }
            y[n] = Prefilter::apply(points, scalar, block[n].points).value();
        }
        // The points are a whole block ahead of the enclosures here, yet the indices agree because
        // 32 rows bring the ring round to the same slot.
        ASSERT_EQ(points.index, a.index);
        PrefilterOutputs out_a, out_b;
        ASSERT_TRUE(Prefilter::apply_block(a, scalar, block, out_a).has_value());
        ASSERT_TRUE(Prefilter::apply_block(b, packed, block, out_b).has_value());
        // The bounds are compared without a tolerance: packing may change the speed but not the
        // result.
        EXPECT_EQ(out_a, out_b);
        for (std::size_t n = 0; n < 32; ++n) {
            EXPECT_TRUE(contains(out_a[n], y[n])) << blocks << "," << n;
            EXPECT_LT(out_a[n].upper - out_a[n].lower, 1e-13);  // about a hundred one-step widenings
        }
    }
}

TEST(MomentPrefilter, AppliesWithoutAllocating) {
    const PrefilterKernel kernel = Prefilter::build_kernel();
    PrefilterHistory points;
    PrefilterEnclosureHistory enclosures;
    PrefilterBlock block{};
    PrefilterOutputs out;
    const PrefilterRow row{0.125, 0.125, 0.125, 0.125, 0.125, 0.125, 0.125, 0.125};
    // The kernel, histories and buffers are set up before the counter starts, so only the filter
    // calls are counted; the loop holds no test assertions, which could allocate themselves.
    const velmora::testing::AllocationCounter scope;
    for (int s = 0; s < 1000; ++s) {
        for (int p = 0; p < 32; ++p) (void)Prefilter::apply(points, kernel, row);
        (void)Prefilter::apply_block(enclosures, kernel, block, out);
    }
    EXPECT_EQ(scope.allocations(), 0u);
}

}  // namespace
}  // namespace velmora::synth::phase_reconstruction
