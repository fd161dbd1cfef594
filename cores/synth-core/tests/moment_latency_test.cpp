/*
 * Checks the delay line that holds panel values and their enclosures back by 28 panels, and the
 * row counts of the prefilter histories. A numbered stream goes through the line in blocks of 32,
 * with one record carrying the held panels from call to call, so the blocks must arrive in stream
 * order. Both parts must refuse non-finite input without touching the state they were given.
 */
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "velmora/synth/phase_reconstruction/moment_latency.hpp"
#include "velmora/synth/phase_reconstruction/moment_prefilter.hpp"

namespace velmora::synth::phase_reconstruction {
namespace {

using ValueBlock = std::array<double, 32>;
using EnclosureBlock = std::array<Enclosure, 32>;

// Panel n of the stream carries n + 1 (0 marks the line's zeroed start).
void numbered_block(std::size_t block, ValueBlock& values, EnclosureBlock& enclosures) {
    for (std::size_t i = 0; i < 32; ++i) {
        const double v = static_cast<double>(32 * block + i + 1);
        values[i] = v;
        enclosures[i] = {v - 0.5, v + 0.5};
    }
}

TEST(MomentLatencyLine, DelaysThePanelStreamByTwentyEightPanels) {
    LatencyRecord record;
    for (std::size_t block = 0; block < 3; ++block) {
        ValueBlock v{};
        EnclosureBlock e{};
        numbered_block(block, v, e);
        const auto out = MomentLatency::align(record, v, e);
        ASSERT_TRUE(out.has_value());
        for (std::size_t i = 0; i < 32; ++i) {
            const std::size_t panel = 32 * block + i;
            // Block 0 gives zeros in lanes 0 to 27 and panel 0's value 1 in lane 28; lane 0 of
            // block 1 is panel 32 and gives 5.
            const double expected = panel < 28 ? 0.0 : static_cast<double>(panel - 28 + 1);
            EXPECT_EQ(out->values[i], expected) << panel;
            EXPECT_EQ(out->enclosures[i].lower, panel < 28 ? 0.0 : expected - 0.5) << panel;
        }
    }
}

TEST(MomentLatencyLine, ANonFinitePanelFailsWhenItLeavesTheLineAndKeepsTheRecord) {
    struct Case {
        const char* name;
        bool enclosure;
        std::size_t lane_in;  // lane of the bad panel in the first block
    };
    // The bad lane must be 4 or higher: lanes 0 to 3 would come out within the first block, and
    // that call would already fail.
    for (const Case k : {Case{"point", false, 29}, Case{"enclosure", true, 31}}) {
        SCOPED_TRACE(k.name);
        LatencyRecord record;
        ValueBlock v{};
        EnclosureBlock e{};
        numbered_block(0, v, e);
        if (k.enclosure) e[k.lane_in].upper = std::numeric_limits<double>::infinity();
        else v[k.lane_in] = std::numeric_limits<double>::quiet_NaN();
        ASSERT_TRUE(MomentLatency::align(record, v, e).has_value());  // still held in the line
        const LatencyRecord held = record;
        numbered_block(1, v, e);
        const auto out = MomentLatency::align(record, v, e);
        ASSERT_FALSE(out.has_value());
        // The lane is the one where the panel leaves, not where it entered: 29 + 28 = 57 is lane
        // 25 of the second block, hence 29 - 4.
        EXPECT_EQ(out.error(), (LatencyFailure{k.enclosure, {modular::DecimatorStage::Input,
                                                             static_cast<std::uint8_t>(k.lane_in - 4)}}));
        EXPECT_EQ(std::memcmp(&record, &held, sizeof record), 0);  // bitwise: the NaN stays held
    }
}

TEST(MomentPrefilterCounts, CountOnlyTheRowsTheHistoriesTake) {
    const PrefilterKernel kernel = Prefilter::build_kernel(false);
    PrefilterState point;
    PrefilterClosingState closing;
    PrefilterBlock block{};
    for (PrefilterPanel& p : block) {
        p.points.fill(0.125);
        p.moments.fill(Enclosure{0.125, 0.125});
    }
    PrefilterOutputs out{};
    for (const PrefilterPanel& p : block) ASSERT_TRUE(Prefilter::apply(point, kernel, p.points).has_value());
    ASSERT_TRUE(Prefilter::finish(closing, kernel, block, out).has_value());
    EXPECT_EQ(point.count, 32u);
    EXPECT_EQ(closing.count, 32u);

    PrefilterRow bad{};
    bad[3] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(Prefilter::apply(point, kernel, bad).has_value());
    EXPECT_EQ(point.count, 32u);
    // Panels 0 to 18 are good, yet the count must stay at 32 and not reach 51: a failing block
    // adds none of its rows.
    block[19].moments[2].upper = std::numeric_limits<double>::infinity();
    const auto failed = Prefilter::finish(closing, kernel, block, out);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), 19u);
    EXPECT_EQ(closing.count, 32u);
}

}  // namespace
}  // namespace velmora::synth::phase_reconstruction
