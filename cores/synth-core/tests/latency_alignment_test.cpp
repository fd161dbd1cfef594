/*
 * Checks how a track's own latency and a common target latency become a delay line, what that line
 * takes from a memory budget, and how the common latency is chosen. Equal latencies need no line,
 * a whole difference gives a plain ring, and a fractional one gives a ring read through a 64-tap
 * kernel. The same invalid pair makes `build` stop the process and `admit` return an error. The
 * usual order is to compute the common latency of the tracks, then build one alignment per track
 * against it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "velmora/dsp/delay.hpp"
#include "velmora/synth/latency/latency_alignment.hpp"

namespace velmora::synth {
namespace {

const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

// Wraps a storage error the way admission reports it, so that the table can compare whole errors.
AdmissionError layout(dsp::StorageError e) { return AdmissionError::from_layout(e); }

TEST(LatencyAlignment, TurnsOwnAndTargetLatencyIntoALine) {
    struct Row {
        float own;
        float target;
        AlignmentKind kind;
        std::uint64_t length;  // ring frames
        std::uint64_t delay;   // the integer part read ahead of the kernel
        float fraction;
    };
    // A fractional row splits its difference around the kernel's centre, which already delays by
    // 31 frames plus the fraction. For 40.25 the integer part is 40 - 31 = 9 and the ring needs 9
    // + 64 = 73 frames. The last row is the extreme case: 65567.5 gives 65536 and 65600.
    const Row rows[] = {
        {0.0f, 0.0f, AlignmentKind::None, 0, 0, 0.0f},
        {65536.0f, 65536.0f, AlignmentKind::None, 0, 0, 0.0f},
        {0.0f, 100.0f, AlignmentKind::Integer, 100, 100, 0.0f},
        {0.0f, 65536.0f, AlignmentKind::Integer, 65536, 65536, 0.0f},
        {0.0f, 40.25f, AlignmentKind::Fractional, 73, 9, 0.25f},
        {10.0f, 42.5f, AlignmentKind::Fractional, 65, 1, 0.5f},
        {0.0f, 42.5f, AlignmentKind::Fractional, 75, 11, 0.5f},
        {0.5f, 65568.0f, AlignmentKind::Fractional, 65600, 65536, 0.5f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.own << " -> " << row.target);
        const LatencyAlignment a = LatencyAlignment::build(row.own, row.target);
        EXPECT_EQ(a.kind(), row.kind);
        EXPECT_EQ(a.own_latency(), row.own);
        EXPECT_EQ(a.target_latency(), row.target);
        // `build` is given no budget, so even a real line carries no reservation.
        EXPECT_FALSE(a.reservation().has_value());
        ASSERT_EQ(a.line().has_value(), row.kind != AlignmentKind::None);
        if (!a.line()) continue;
        EXPECT_EQ(a.line()->length(), row.length);
        EXPECT_EQ(a.line()->delay(), row.delay);
        if (row.kind == AlignmentKind::Fractional) {
            EXPECT_EQ(a.line()->mode(), DelayMode::Fractional);
            EXPECT_EQ(a.line()->kernel(), dsp::fractional_delay::kaiser_sinc_kernel(row.fraction));
        }
    }
}

TEST(LatencyAlignment, AdmitRefusesWhatCannotBeBuiltAndReservesTheLine) {
    struct Row {
        float own;
        float target;
        std::optional<AdmissionError> error;
        dsp::StorageSize reserved;
    };
    // A frame is two floats, 8 bytes, so 100 frames reserve 800 bytes and the 73 frames of a 40.25
    // delay reserve 584, each in one allocation. An own latency above 65536 or above the target is
    // an invalid shape. At 2^60 frames the byte count reaches 2^63, which is reported as a
    // capacity overflow instead.
    const Row rows[] = {
        {0.0f, 100.0f, std::nullopt, {800, 1}},
        {0.0f, 40.25f, std::nullopt, {584, 1}},
        {3.0f, 3.0f, std::nullopt, {0, 0}},
        {10.0f, 10.5f, layout(dsp::StorageError::InvalidShape), {}},  // a fraction under 32 frames
        {0.0f, 31.5f, layout(dsp::StorageError::InvalidShape), {}},
        {-1.0f, 10.0f, layout(dsp::StorageError::InvalidShape), {}},
        {nan, 10.0f, layout(dsp::StorageError::InvalidShape), {}},
        {65537.0f, 70000.0f, layout(dsp::StorageError::InvalidShape), {}},
        {-inf, 0.0f, layout(dsp::StorageError::InvalidShape), {}},
        {5.0f, 4.0f, layout(dsp::StorageError::InvalidShape), {}},
        {5.0f, nan, layout(dsp::StorageError::InvalidShape), {}},
        {5.0f, inf, layout(dsp::StorageError::InvalidShape), {}},
        {0.0f, 0x1.0p60f, layout(dsp::StorageError::CapacityOverflow), {}},
        {0.0f, 1e30f, layout(dsp::StorageError::CapacityOverflow), {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.own << " -> " << row.target);
        // Each row gets a fresh budget, so the usage read below belongs to that row alone. The
        // budget is const and still counts what is reserved through it.
        const dsp::SynthesisMemoryBudget budget({1000, 4});
        auto a = LatencyAlignment::admit(row.own, row.target, &budget);
        if (row.error) {
            ASSERT_FALSE(a);
            EXPECT_EQ(a.error(), *row.error);
            // A refusal must leave nothing reserved behind.
            EXPECT_EQ(budget.in_use(), (dsp::StorageSize{}));
            continue;
        }
        ASSERT_TRUE(a);
        EXPECT_EQ(budget.in_use(), row.reserved);
        // The row with equal latencies succeeds without a line, so it holds no reservation at all.
        EXPECT_EQ(a->reservation().has_value(), row.reserved.allocations != 0);
        a = std::unexpected(AdmissionError{});  // dropping the alignment gives its share back
        EXPECT_EQ(budget.in_use(), (dsp::StorageSize{}));
    }
}

TEST(LatencyAlignment, ABudgetRefusalComesBackWithItsFields) {
    const dsp::SynthesisMemoryBudget budget({1000, 4});
    auto first = LatencyAlignment::admit(0.0f, 100.0f, &budget);
    ASSERT_TRUE(first);
    // The first line is still alive and holds 800 bytes; another 584 would make 1384, over the
    // limit of 1000.
    auto second = LatencyAlignment::admit(0.0f, 40.25f, &budget);
    ASSERT_FALSE(second);
    // `required` is the refused request alone, not the sum, and `retained` is what was in use when
    // it was refused.
    EXPECT_EQ(debug_form(second.error()),
              "LimitExceeded { required: StorageSize { bytes: 584, allocations: 1 }, retained: StorageSize { bytes: "
              "800, allocations: 1 }, limits: ResourceLimits { maximum_bytes: 1000, maximum_allocations: 4 } }");
    // Just under 2^60 frames the length is addressable, and the budget refuses it before any
    // allocation.
    auto huge = LatencyAlignment::admit(0.0f, 0x1.fffffep59f, &budget);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().code, AdmissionErrorCode::LimitExceeded);
    // The largest float below 2^60 is 2^60 - 2^36, because floats in that range are 2^36 apart.
    // Eight bytes a frame keeps the product just under 2^63.
    EXPECT_EQ(huge.error().required, (dsp::StorageSize{((std::uint64_t{1} << 60) - (std::uint64_t{1} << 36)) * 8, 1}));

    // Without a budget the same line is built unaccounted.
    auto free_line = LatencyAlignment::admit(0.0f, 40.25f, nullptr);
    ASSERT_TRUE(free_line);
    EXPECT_FALSE(free_line->reservation().has_value());
    // Only the first line is still counted: the two refusals and the unaccounted line left the
    // usage as it was.
    EXPECT_EQ(budget.in_use(), (dsp::StorageSize{800, 1}));
}

TEST(LatencyAlignment, DelaysEachTrackToTheCommonLatency) {
    // Latencies 0 and 10.5 meet at 42.5: the delays are 42.5 and 32 frames.
    const std::vector<float> own = {0.0f, 10.5f};
    const float target = LatencyPlan::common_latency(own);
    EXPECT_EQ(target, 42.5f);
    LatencyAlignment first = LatencyAlignment::build(own[0], target);
    LatencyAlignment second = LatencyAlignment::build(own[1], target);
    EXPECT_EQ(first.kind(), AlignmentKind::Fractional);
    EXPECT_EQ(second.kind(), AlignmentKind::Integer);
    EXPECT_EQ(second.line()->length(), 32u);

    // A frame through the integer line comes out 32 frames later; the line is silent after.
    int arrived = -1;
    // An integer line copies samples unchanged, so the impulse can be found by exact comparison.
    // `arrived` keeps the last match, so a repeated impulse would show up as a later frame.
    for (int t = 0; t < 70; ++t) {
        if (second.process({t == 0 ? 1.0f : 0.0f, 0.0f}).left == 1.0f) arrived = t;
    }
    EXPECT_EQ(arrived, 32);
    EXPECT_TRUE(second.is_silent());

    LatencyAlignment none = LatencyAlignment::build(7.0f, 7.0f);
    // Without a line the frame passes straight through, and nothing is held, so the alignment
    // counts as silent even just after a sounding frame.
    EXPECT_EQ(none.process({0.25f, -1.0f}), (StereoFrame{0.25f, -1.0f}));
    EXPECT_TRUE(none.is_silent());
}

TEST(LatencyPlan, CommonLatencyAddsAMarginOnlyForFractionalDifferences) {
    struct Row {
        std::vector<float> own;
        float common;
    };
    // The result is the largest latency, plus 32 when a track differs from it by a fraction. For
    // 0.25 and 0.75 that is 32.75, so the first track is delayed by 32.5 frames, long enough for
    // the kernel. An empty list gives 0.
    const Row rows[] = {
        {{}, 0.0f},
        {{0.0f}, 0.0f},
        {{0.0f, 65536.0f}, 65536.0f},
        {{3.0f, 10.0f, 7.0f}, 10.0f},
        {{0.0f, 10.5f}, 42.5f},
        {{0.25f, 0.75f}, 32.75f},
        {{1.5f, 2.5f}, 2.5f},  // whole differences need no margin
        {{65535.5f, 65536.0f}, 65568.0f},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(LatencyPlan::common_latency(row.own), row.common) << ::testing::PrintToString(row.own);
    }
}

class LatencyStopsDeathTest : public ::testing::Test {
protected:
    // The threadsafe style runs the test binary again for each death check instead of continuing
    // in a forked copy of this process.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(LatencyStopsDeathTest, InvalidLatenciesStopWithTheirTexts) {
    // The anchors demand the complete message and its newline, with no other output around it.
    EXPECT_DEATH((void)LatencyAlignment::build(-1.0f, 0.0f), "^valid addressable track alignment\n$");
    EXPECT_DEATH((void)LatencyAlignment::build(nan, 0.0f), "^valid addressable track alignment\n$");
    EXPECT_DEATH((void)LatencyAlignment::build(10.0f, 10.5f), "^valid addressable track alignment\n$");
    const std::vector<float> negative = {0.0f, -1.0f};
    EXPECT_DEATH((void)LatencyPlan::common_latency(negative), "^invalid instrument latency: -1\n$");
    const std::vector<float> not_a_number = {nan};
    EXPECT_DEATH((void)LatencyPlan::common_latency(not_a_number), "^invalid instrument latency: NaN\n$");
    const std::vector<float> over = {65536.5f};
    // 65536 itself is accepted, so this is just past the upper limit. The dot is escaped because
    // the text is a regular expression.
    EXPECT_DEATH((void)LatencyPlan::common_latency(over), "^invalid instrument latency: 65536\\.5\n$");
    const std::vector<float> infinite = {inf};
    EXPECT_DEATH((void)LatencyPlan::common_latency(infinite), "^invalid instrument latency: inf\n$");
}

}  // namespace
}  // namespace velmora::synth
