/*
 * Drives the output stage with short signals and compares its output frame by frame, mostly for
 * exact equality. Each call hands in one frame of up to four sub-samples per channel, of which the
 * oversampling settings 0, 1 and 2 use one, two and four, and gets back one left and one right
 * sample. A stage carries state between calls: filter and gain history, a tail counter and whether
 * its channels are still linked. Where no plain formula gives the expected value, a second stage
 * with simpler or identical input supplies it.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "velmora/synth/modular/nodes/node_resources.hpp"
#include "velmora/synth/modular/program.hpp"
#include "velmora/synth/modular/runtime/output.hpp"
#include "output_fixture.hpp"

namespace velmora::synth::modular {
namespace {

using Lanes = std::array<float, 4>;

using testing::make_output_stage;
using testing::shared_return_filters;

OutputStage make_stage(bool graph, std::uint8_t oversampling, std::uint32_t length) {
    return make_output_stage(graph, oversampling, length);
}

// Graph stages take the gain history length, legacy stages the tap count.
struct Form {
    bool graph;
    std::uint8_t oversampling;
    std::uint32_t length;
};

const Form forms[] = {{false, 0, 79}, {false, 1, 79}, {false, 2, 79}, {true, 0, 0},
                      {true, 1, 0},   {true, 1, 7},   {true, 2, 0},   {true, 2, 12}};

TEST(OutputStage, FactorOnePassesTheFirstLaneThroughTimesTheGains) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float left, right, gain, fade;
    };
    // 1e6 must come out as 500000, so the stage neither clips nor limits. The NaN sits in the left
    // channel only, and the right one must still give 1. Comparing -0 with 0 counts as equal, so
    // the last row does not check the sign.
    const Case cases[] = {{0.5f, -0.25f, 0.8f, 1.0f}, {1e6f, 3.0f, 1.0f, 0.5f}, {nan, 1.0f, 1.0f, 1.0f},
                          {-0.0f, 0.0f, 2.0f, 1.0f}};
    for (bool graph : {false, true}) {
        OutputStage stage = make_stage(graph, 0, graph ? 0 : 79);
        EXPECT_EQ(stage.kind(), graph ? OutputKind::GraphReturn : OutputKind::Legacy);
        for (const Case& c : cases) {
            // At factor 1 only lane 0 holds a sample. The 9s and 7s in the other lanes would show
            // in the result if a stage read them.
            const auto out = stage.process(Lanes{c.left, 9.0f, 9.0f, 9.0f}, Lanes{c.right, 7.0f, 7.0f, 7.0f}, c.gain, c.fade);
            const float want_l = c.left * c.gain * c.fade, want_r = c.right * c.gain * c.fade;
            if (std::isnan(want_l)) {
                EXPECT_TRUE(std::isnan(out[0])) << graph;
            } else {
                EXPECT_EQ(out[0], want_l) << graph << " " << c.left;
            }
            EXPECT_EQ(out[1], want_r) << graph << " " << c.right;
        }
    }
}

TEST(OutputStage, TheFormFollowsTheResourcesAndMustMatchTheLayout) {
    ModularProgram program;
    program.oversampling = 1;
    EXPECT_DEATH(OutputStage::create(program, shared_return_filters(), OutputLayout{false, 79, 0, 0}),
                 "resources and output layout share one program");
    EXPECT_DEATH(OutputStage::create(program, PreparedResources{}, OutputLayout{true, 8, 0, 0}),
                 "resources and output layout share one program");
    EXPECT_DEATH(make_stage(false, 1, 129), "output decimation taps fit the history ring");
    OutputStage graph = make_stage(true, 1, 4);
    OutputStage legacy = make_stage(false, 1, 79);
    EXPECT_DEATH(graph.copy_from(legacy), "same program and resources bind return law");
}

TEST(OutputStage, LatencyOfTheSharedTaps) {
    const PreparedResources r = shared_return_filters();
    const auto& taps = r.return_plan->return_plan->taps;
    // The 79-tap lowpass spans 78 samples, the half-band 46 at the faster rate.
    EXPECT_EQ(OutputStage::filter_latency(taps, 0), 0u);
    EXPECT_EQ(OutputStage::filter_latency(taps, 1), 78u);
    // The lowpass runs at half the input rate here, so its 78 samples count double: 156 + 46 = 202
    // samples at the fastest rate.
    EXPECT_EQ(OutputStage::filter_latency(taps, 2), 2u * 78u + 46u);
    // With every stored tap at zero, factor 4 still reports 23, half of the half-band's 46, so
    // this part does not come from the table.
    phase_reconstruction::OutputDecimatorTaps silent{};
    EXPECT_EQ(OutputStage::filter_latency(silent, 2), 23u);
    // The lowpass taps start at index 24, so this is its tap 40 and the latency is 40. Index 14 is
    // a half-band tap that lies 28 samples in, twice its index, which gives 80 + 28 = 108 at
    // factor 4.
    silent[24 + 40] = 1.0;
    silent[14] = 1.0;
    EXPECT_EQ(OutputStage::filter_latency(silent, 1), 40u);
    EXPECT_EQ(OutputStage::filter_latency(silent, 2), 80u + 28u);
}

// Identical channels filter once; the first differing frame splits them, and each channel then
// matches a stage that only ever saw that channel's signal.
TEST(OutputStage, LinkedUntilTheFirstDifferenceThenSplitWithOneHistory) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    constexpr int frames = 400, split_at = 150;
    for (const Form& f : forms) {
        OutputStage stereo = make_stage(f.graph, f.oversampling, f.length);
        // The references get the same signal on both sides, so they stay linked throughout and
        // output 0 is the plain single-channel result.
        OutputStage only_left = make_stage(f.graph, f.oversampling, f.length);
        OutputStage only_right = make_stage(f.graph, f.oversampling, f.length);
        for (int n = 0; n < frames; ++n) {
            Lanes l{}, r{};
            for (std::size_t k = 0; k < 4; ++k) l[k] = r[k] = u(rng);
            // One differing sub-sample, after which the channels agree again.
            if (n == split_at) r[f.oversampling == 0 ? 0 : 1] += 0.5f;
            // The gain drops to 0 at frame 300, so the last 100 frames also compare how the split
            // channels ring out.
            const float gain = n < 300 ? 0.9f : 0.0f;
            const auto out = stereo.process(l, r, gain, 0.75f);
            const auto want_l = only_left.process(l, l, gain, 0.75f);
            const auto want_r = only_right.process(r, r, gain, 0.75f);
            ASSERT_EQ(out[0], want_l[0]) << f.graph << int(f.oversampling) << " frame " << n;
            ASSERT_EQ(out[1], want_r[0]) << f.graph << int(f.oversampling) << " frame " << n;
            if (n < split_at) {
                ASSERT_EQ(out[0], out[1]);
            }
            // The legacy pass-through never filters, so it never needs to split.
            const bool linked = n < split_at || (!f.graph && f.oversampling == 0);
            // One differing frame is enough: a filtering stage stays split from frame 150 on
            // although the inputs agree again, and only the reset below links it.
            ASSERT_EQ(stereo.linked(), linked) << f.graph << int(f.oversampling) << " frame " << n;
        }
        stereo.reset();
        EXPECT_TRUE(stereo.linked());
    }
}

// After the gain falls to 0 the stage reports its tail for exactly the tail length; the output
// is silent from the first frame after it.
TEST(OutputStage, TheTailLastsItsLength) {
    struct Case {
        std::uint8_t oversampling;
        std::uint32_t history;
        std::uint64_t tail;
    };
    // The tail is (filter latency + history) / factor, rounded down: (78 + 9) / 2 gives 43 and
    // (202 + 13) / 4 gives 53. Factor 1 has no filter, so only the history of 6 remains.
    const Case cases[] = {{0, 0, 0}, {0, 6, 6}, {1, 0, 39}, {1, 9, 43}, {2, 0, 50}, {2, 13, 53}};
    for (const Case& c : cases) {
        OutputStage stage = make_stage(true, c.oversampling, c.history);
        // 200 frames are more than the longest tail of 53, so the histories are full of ones
        // before the gain falls.
        for (int n = 0; n < 200; ++n) stage.process(Lanes{1, 1, 1, 1}, Lanes{1, 1, 1, 1}, 1.0f, 1.0f);
        EXPECT_EQ(stage.tail_counter(), c.tail);
        std::uint64_t ringing = 0;
        float last_in_tail = 0.0f;
        for (int n = 0; n < 300; ++n) {
            // Read before process, which counts the tail down; read afterwards, the last tail
            // frame would be taken for a silent one.
            const bool active = stage.tail_counter() != 0;
            const auto out = stage.process(Lanes{1, 1, 1, 1}, Lanes{1, 1, 1, 1}, 0.0f, 1.0f);
            if (active) {
                ++ringing;
                last_in_tail = out[0];
            } else {
                ASSERT_EQ(out[0], 0.0f) << int(c.oversampling) << " " << c.history << " frame " << n;
            }
        }
        EXPECT_EQ(ringing, c.tail) << int(c.oversampling) << " " << c.history;
        if (c.tail != 0) {
            EXPECT_NE(last_in_tail, 0.0f) << int(c.oversampling) << " " << c.history;
        }
    }
}

TEST(OutputStage, TheGainHistoryDelaysTheGainBySubSamples) {
    // 2:1 with a three-sample history: a gain step reaches the filter three sub-samples late.
    OutputStage delayed = make_stage(true, 1, 3);
    OutputStage direct = make_stage(true, 1, 0);
    std::vector<float> gains(60, 0.0f);
    for (std::size_t n = 20; n < gains.size(); ++n) gains[n] = 1.0f;
    std::vector<float> a, b;
    for (std::size_t n = 0; n < gains.size(); ++n) {
        // The delayed stage gets a signal that is constant, so only the gain's timing shows.
        a.push_back(delayed.process(Lanes{1, 1, 0, 0}, Lanes{1, 1, 0, 0}, gains[n], 1.0f)[0]);
        // The reference sees the gain it would apply: 0 for the first three sub-samples after the step.
        const std::size_t sub = 2 * n;
        // The step in frame 20 starts at sub-sample 40, so the delayed gain arrives at 43. Frame
        // 21 covers 42 and 43 and therefore gets g0 = 0 and g1 = 1.
        const float g0 = sub >= 43 ? 1.0f : 0.0f, g1 = sub + 1 >= 43 ? 1.0f : 0.0f;
        b.push_back(direct.process(Lanes{g0, g1, 0, 0}, Lanes{g0, g1, 0, 0}, 1.0f, 1.0f)[0]);
    }
    for (std::size_t n = 0; n < a.size(); ++n) ASSERT_EQ(a[n], b[n]) << n;
}

TEST(OutputStage, ACheckpointCopyContinuesTheSameOutput) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (const Form& f : forms) {
        OutputStage live = make_stage(f.graph, f.oversampling, f.length);
        OutputStage twin = make_stage(f.graph, f.oversampling, f.length);
        for (int n = 0; n < 90; ++n) {
            const Lanes l{u(rng), u(rng), u(rng), u(rng)}, r{u(rng), u(rng), u(rng), u(rng)};
            // The first 40 frames are linked and the next 50 are not, so in the filtering forms
            // the copy has to carry the split and both histories.
            live.process(l, n < 40 ? l : r, 0.5f, 1.0f);
        }
        twin.copy_from(live);
        EXPECT_EQ(twin.linked(), live.linked());
        for (int n = 0; n < 50; ++n) {
            const Lanes l{u(rng), u(rng), u(rng), u(rng)}, r{u(rng), u(rng), u(rng), u(rng)};
            const auto a = live.process(l, r, 0.5f, 1.0f);
            const auto b = twin.process(l, r, 0.5f, 1.0f);
            ASSERT_EQ(a, b) << f.graph << int(f.oversampling) << " " << n;
        }
    }
}

}  // namespace
}  // namespace velmora::synth::modular
