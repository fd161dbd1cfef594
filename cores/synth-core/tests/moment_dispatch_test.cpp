/*
 * Drives a wavetable node one frame at a time through the binary32 and the binary64 dispatcher,
 * with either oscillator numerics. One helper builds a node runtime, and two others render a
 * single frame and hand back the sample, the result and the statistics. The runtime carries its
 * state from frame to frame, so two runtimes agree only after the same number of frames or after a
 * checkpoint copy.
 */
#include <array>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "moment_test_support.hpp"
#include "velmora/synth/modular/nodes/node_dispatch.hpp"

namespace velmora::synth::modular {
namespace {

constexpr float dispatch_test_rate = 48000.0f;

// Ratio 1, level 0.5, the other controls 0.
const std::vector<float> dispatch_test_controls = {1.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f};
constexpr std::array<float, 5> dispatch_test_inputs = {1000.0f, 0.0f, 0.0f, 0.0f, 0.0f};

// The default design rate, 32 × 48000 = 1536000, is the one the phase check accepts; passing 32 ×
// 44100 = 1411200 yields a runtime whose Moment20 read fails. The moment resources and the plain
// four-point table are supplied for both numerics, so the node's source_law is all that differs
// between them.
NodeRuntime wavetable_runtime(OscillatorNumerics numerics, double design_rate = 32.0 * dispatch_test_rate) {
    CompiledNode node;
    node.source_law = numerics;
    const MomentResources resources{moment_test::tables(), moment_test::prefilter(),
                                    MomentBank{moment_test::sine_bank(design_rate), std::nullopt}};
    auto bank = std::make_shared<WavetableBank>(WavetableBank{{{{std::vector<float>{0.0f, 1.0f, 0.0f, -1.0f}}, 1}}});
    NodeRuntime r;
    r.state = wavetable_node_state(node, dispatch_test_rate, dispatch_test_controls, bank, resources);
    r.controls = dispatch_test_controls;
    return r;
}

// The sample is copied out on failure too, so a caller can check what a failed frame leaves
// behind.
DispatchResult dispatch_wavetable(NodeRuntime& r, float& out, RenderStatistics& stats) {
    std::array<float, 1> outputs{};
    const DispatchResult result =
        Binary32Dispatch::render_node(r, dispatch_test_inputs, false, {}, false, dispatch_test_rate, outputs, stats);
    out = outputs[0];
    return result;
}

TEST(MomentDispatch, TheBinary32DispatcherRendersBothNumericsOfTheWavetable) {
    for (const OscillatorNumerics numerics : {OscillatorNumerics::LegacyPoint, OscillatorNumerics::Moment20}) {
        SCOPED_TRACE(debug_form(numerics));
        NodeRuntime r = wavetable_runtime(numerics);
        RenderStatistics stats;
        float peak = 0.0f;
        for (std::size_t n = 0; n < 200; ++n) {
            float y = 0.0f;
            ASSERT_TRUE(dispatch_wavetable(r, y, stats).has_value()) << n;
            // The first 100 frames are left out of the peak, so start-up does not count; the rest
            // must reach the level control of 0.5 within 0.01.
            if (n >= 100) peak = std::max(peak, std::abs(y));
        }
        EXPECT_NEAR(peak, 0.5f, 0.01f);
        // The first counter rises by one for each Moment20 frame and stays at 0 for LegacyPoint,
        // which shows which read was taken.
        EXPECT_EQ(stats.counters[0], numerics == OscillatorNumerics::Moment20 ? 200u : 0u);
    }
}

TEST(MomentDispatch, AFailedSampleEndsTheNodeWithItsWholeCause) {
    NodeRuntime r = wavetable_runtime(OscillatorNumerics::Moment20, 32.0 * 44100.0);
    RenderStatistics stats;
    float y = 1.0f;
    const DispatchResult result = dispatch_wavetable(r, y, stats);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().failure, DispatchFailure::SourceRead);
    // The mismatch carries the required rate first, 1536000, then the bank's own, 1411200.
    const SourceRenderError expected =
        render_fault::Phase{phase_fault::LookupRateMismatch{32.0 * dispatch_test_rate, 32.0 * 44100.0}};
    EXPECT_EQ(result.error().source, std::optional<SourceRenderError>(expected));
    EXPECT_EQ(y, 0.0f);  // outputs stay cleared
}

TEST(MomentDispatch, CheckpointTwinsRenderTheSameNextSample) {
    // The twin has rendered nothing when the checkpoint arrives, while the live node is 30 frames
    // in. Their next samples can match exactly only if the copy, from the first argument into the
    // second, carries all the state that sample depends on.
    NodeRuntime live = wavetable_runtime(OscillatorNumerics::Moment20);
    NodeRuntime twin = wavetable_runtime(OscillatorNumerics::Moment20);
    RenderStatistics stats;
    float a = 0.0f, b = 0.0f;
    for (std::size_t n = 0; n < 30; ++n) ASSERT_TRUE(dispatch_wavetable(live, a, stats).has_value());
    NodeState::copy_checkpoint(live.state, twin.state);
    ASSERT_TRUE(dispatch_wavetable(live, a, stats).has_value());
    ASSERT_TRUE(dispatch_wavetable(twin, b, stats).has_value());
    EXPECT_EQ(a, b);
}

DispatchResult dispatch_wide(NodeRuntime& r, double& out, RenderStatistics& stats, bool checked) {
    const std::array<double, 5> in = {1000.0, 0.0, 0.0, 0.0, 0.0};
    // The output starts at -1, so a 0 after a failed frame means the dispatcher itself cleared it.
    std::array<double, 1> outputs{-1.0};
    std::array<float, 8> scratch_in{}, scratch_out{};
    const DispatchResult result = WideDispatch::render_node(r, in, false, {}, false, dispatch_test_rate, outputs,
                                                            scratch_in, scratch_out, stats, checked);
    out = outputs[0];
    return result;
}

// A checked binary64 frame reads the wavetable as the binary32 dispatcher does, statistics
// included, for both numerics; a failed read comes back whole with the output cleared.
TEST(MomentDispatch, TheCheckedWideDispatcherTakesTheCheckedRead) {
    for (const OscillatorNumerics numerics : {OscillatorNumerics::LegacyPoint, OscillatorNumerics::Moment20}) {
        SCOPED_TRACE(debug_form(numerics));
        NodeRuntime narrow = wavetable_runtime(numerics);
        NodeRuntime wide = wavetable_runtime(numerics);
        // Separate statistics let the counters of the two dispatchers be compared after the same
        // 50 frames.
        RenderStatistics narrow_stats, wide_stats;
        for (std::size_t n = 0; n < 50; ++n) {
            float expected = 0.0f;
            double y = 0.0;
            ASSERT_TRUE(dispatch_wavetable(narrow, expected, narrow_stats).has_value());
            ASSERT_TRUE(dispatch_wide(wide, y, wide_stats, true).has_value()) << n;
            // Exact equality is meant: widening a float to double loses nothing, so the wide
            // result must be the very binary32 sample.
            ASSERT_EQ(y, static_cast<double>(expected)) << n;
        }
        EXPECT_EQ(wide_stats.counters, narrow_stats.counters);
        EXPECT_EQ(wide_stats.counters[0], numerics == OscillatorNumerics::Moment20 ? 50u : 0u);
    }
    NodeRuntime mismatched = wavetable_runtime(OscillatorNumerics::Moment20, 32.0 * 44100.0);
    RenderStatistics stats;
    double y = 1.0;
    const DispatchResult result = dispatch_wide(mismatched, y, stats, true);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().failure, DispatchFailure::SourceRead);
    const SourceRenderError expected =
        render_fault::Phase{phase_fault::LookupRateMismatch{32.0 * dispatch_test_rate, 32.0 * 44100.0}};
    EXPECT_EQ(result.error().source, std::optional<SourceRenderError>(expected));
    EXPECT_EQ(y, 0.0);
}

// Without the checked flag, Moment20 ends the process instead of returning an error. The statement
// runs in a child process, and its error output must match the message.
TEST(MomentDispatchDeath, TheUncheckedWideDispatcherRefusesMoment20) {
    NodeRuntime r = wavetable_runtime(OscillatorNumerics::Moment20);
    RenderStatistics stats;
    double y = 0.0;
    EXPECT_DEATH((void)dispatch_wide(r, y, stats, false), "Moment20 uses checked graph rendering");
}

}  // namespace
}  // namespace velmora::synth::modular
