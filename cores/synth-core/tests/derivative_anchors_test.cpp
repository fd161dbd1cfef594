/*
 * Exercises a table that keeps one Taylor expansion per frame and the batch function that computes
 * such expansions. A batch is stored for a frame at an anchor, then asked for at another position;
 * the answer is a batch of intervals or nothing. Slots belong to the address of the magnitudes
 * object, not to its contents, so a shift must be given the same object as the store. Most tests
 * use made-up batches to pin down the slot rules, while the sine test sends a computed batch
 * through store and shift and compares it with exact values.
 */
#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "velmora/dsp/periodic.hpp"
#include "velmora/synth/phase_reconstruction/mixture_integrator.hpp"
#include "velmora/synth/testing/wavetable_fixture.hpp"
#include "velmora/synth/wavetable/derivative_anchors.hpp"
#include "velmora/synth/wavetable/mixture_plan.hpp"

namespace velmora::synth::phase_reconstruction {
namespace {

// Entry i is [i, i + 0.5], so entry 3 is [3, 3.5]. All entries differ, and a moved or altered one
// breaks an equality check.
TaylorBatch numbered() {
    TaylorBatch b;
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = {static_cast<double>(i), static_cast<double>(i) + 0.5};
    return b;
}

// Only bounds 0 and 24 vary; the others stay 1.0. The silent frame below is therefore zero at
// these two ends only, and zeros are still expected from it.
FrameMagnitudes magnitudes(double first, double last) {
    FrameMagnitudes m;
    m.bounds.fill(1.0);
    m.bounds[0] = first;
    m.bounds[24] = last;
    return m;
}

TEST(DerivativeAnchorTableTest, StoreAndShiftEdges) {
    DerivativeAnchorTable table;
    const FrameMagnitudes frame = magnitudes(1.0, 3.0);
    ASSERT_TRUE(DerivativeAnchorTable::store(table, frame, 0.25, 0.25, numbered()));
    {  // A shift to the anchor itself: the stored coefficients and [−L, L], nothing widened.
        TaylorBatch expected = numbered();
        // The stored entry 24 was [24, 24.5]. It does not come back: the shift builds this entry
        // from the frame's own last bound, here 3.
        expected[24] = {-3.0, 3.0};
        EXPECT_EQ(DerivativeAnchorTable::shift(table, frame, 0.25, 0.25), expected);
    }
    {  // A silent frame gives zeros once it has a slot, nothing without one.
        const FrameMagnitudes silent = magnitudes(0.0, 0.0);
        EXPECT_FALSE(DerivativeAnchorTable::shift(table, silent, 0.5, 0.5).has_value());
        ASSERT_TRUE(DerivativeAnchorTable::store(table, silent, 0.0, 0.0, numbered()));
        EXPECT_EQ(DerivativeAnchorTable::shift(table, silent, 0.5, 0.75), TaylorBatch{});
        EXPECT_FALSE(DerivativeAnchorTable::shift(table, silent, 0.5, std::nan("")).has_value());
    }
    {  // A negative magnitude bound, even the smallest subnormal, is never stored; −0 is.
        FrameMagnitudes negative = magnitudes(1.0, 1.0);
        negative.bounds[7] = -std::numeric_limits<double>::denorm_min();
        EXPECT_FALSE(DerivativeAnchorTable::store(table, negative, 0.0, 0.0, numbered()));
        // −0.0 compares equal to zero, so a check by comparison accepts it where a check of the
        // sign bit would not.
        negative.bounds[7] = -0.0;
        EXPECT_TRUE(DerivativeAnchorTable::store(table, negative, 0.0, 0.0, numbered()));
        TaylorBatch open = numbered();
        // One infinite end in one interval is enough to refuse the whole batch.
        open[3].upper = std::numeric_limits<double>::infinity();
        EXPECT_FALSE(DerivativeAnchorTable::store(table, frame, 0.0, 0.0, open));
        EXPECT_FALSE(DerivativeAnchorTable::store(table, frame, std::nan(""), 0.0, numbered()));
    }
}

TEST(DerivativeAnchorTableTest, RoundRobinAfterFourFrames) {
    DerivativeAnchorTable table;
    std::array<FrameMagnitudes, 5> frames;
    frames.fill(magnitudes(1.0, 1.0));
    for (std::size_t k = 0; k < 4; ++k) ASSERT_TRUE(DerivativeAnchorTable::store(table, frames[k], 0.0, 0.0, numbered()));
    // Four stores moved the index 0, 1, 2, 3 and back to 0.
    EXPECT_EQ(table.next, 0u);
    // The same frame again keeps its slot; a fifth frame takes slot 0.
    ASSERT_TRUE(DerivativeAnchorTable::store(table, frames[2], 0.5, 0.5, numbered()));
    EXPECT_EQ(table.slots[2].anchor, 0.5);
    EXPECT_EQ(table.next, 0u);
    ASSERT_TRUE(DerivativeAnchorTable::store(table, frames[4], 0.0, 0.0, numbered()));
    EXPECT_EQ(table.slots[0].owner, &frames[4]);
    EXPECT_EQ(table.next, 1u);
    // The fifth store evicted this frame, although frames[4] has equal contents.
    EXPECT_FALSE(DerivativeAnchorTable::shift(table, frames[0], 0.0, 0.0).has_value());
}

// The shifted expansion of a sine about x must hold its exact Taylor coefficients there.
TEST(DerivativeAnchorTableTest, ShiftedSineContainsTheTaylorCoefficients) {
    const auto source = testing::make_template({testing::sine_wave()}, {1});
    const TemplateLevel& level = source->levels[0];
    const std::array<const dsp::PeriodicSeries*, 4> frames{&level.series[0], nullptr, nullptr, nullptr};
    const TaylorBatchSet at_anchor = taylor_batches(frames, 1, 0.125, 0.125);
    ASSERT_EQ(at_anchor[0].present, 1u);
    DerivativeAnchorTable table;
    ASSERT_TRUE(DerivativeAnchorTable::store(table, level.records[0], 0.125, 0.125, at_anchor[0].batch));
    for (double x : {0.125, 0.126, 0.13, 0.1, 0.2}) {
        const auto shifted = DerivativeAnchorTable::shift(table, level.records[0], x, x);
        ASSERT_TRUE(shifted.has_value()) << x;
        long double scale = 1.0L;
        // Entry 24 is left out because it holds a bound, not a coefficient at x.
        for (std::size_t i = 0; i < 24; ++i) {
            // Coefficient i is (2π)^i / i! · sin(2πx + iπ/2), since each derivative adds a quarter
            // turn. At x = 0.125 the first two are about 0.707 and 4.443.
            const long double exact =
                scale * std::sin(2.0L * std::numbers::pi_v<long double> * x + i * std::numbers::pi_v<long double> / 2);
            EXPECT_LE((*shifted)[i].lower, exact) << x << " " << i;
            EXPECT_GE((*shifted)[i].upper, exact) << x << " " << i;
            scale *= 2.0L * std::numbers::pi_v<long double> / (i + 1);
        }
        // Near the anchor the expansion stays useful.
        if (std::fabs(x - 0.125) <= 0.005) {
            // The points 0.1 and 0.2 lie farther out and are checked for containment only, as an
            // enclosure may widen with distance.
            EXPECT_LT((*shifted)[0].upper - (*shifted)[0].lower, 1e-6) << x;
        }
    }
}

TEST(TaylorBatchesTest, CountsAndPhases) {
    const auto source = testing::make_template({testing::sine_wave(), testing::saw_wave(8)}, {8});
    const TemplateLevel& level = source->levels[0];
    const std::array<const dsp::PeriodicSeries*, 4> frames{&level.series[0], &level.series[1], &level.series[0],
                                                           &level.series[1]};
    EXPECT_EQ(taylor_batches({}, 0, 0.0, 0.0), TaylorBatchSet{});  // nothing is read
    for (std::uint64_t n = 1; n <= 4; ++n) {
        const TaylorBatchSet set = taylor_batches(frames, n, 0.3, 0.3);
        for (std::uint64_t k = 0; k < 4; ++k) EXPECT_EQ(set[k].present, k < n ? 1u : 0u) << n << " " << k;
        // The same frame gives the same batch whatever the set size.
        EXPECT_EQ(set[0], taylor_batches(frames, 1, 0.3, 0.3)[0]) << n;
        EXPECT_EQ(taylor_batches(frames, n, 0.3, std::numeric_limits<double>::infinity()), TaylorBatchSet{}) << n;
    }
}

TEST(TaylorBatchesDeathTest, MissingFrameStops) {
    // A count of 2 promises two frames, but all pointers are null. The same empty array is fine
    // with a count of 0.
    EXPECT_DEATH(taylor_batches({}, 2, 0.0, 0.0), "every batched frame is present");
}

}  // namespace
}  // namespace velmora::synth::phase_reconstruction
