/*
 * Tests two nodes that play a prepared stereo sample: a player with one read position and a
 * granular node that launches overlapping grains. Both turn flat arrays of controls and inputs
 * into settings and render one frame per call, so the tests follow positions and launches by
 * counting calls. The helpers give neutral arrays, and each test changes only the slots it is
 * about. Where no gate is wired, note_start marks the next render as a rising gate.
 */
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/synth/modular/nodes/sample_nodes.hpp"

namespace velmora::synth::modular {
namespace {

using PlayerControls = std::array<float, 15>;
using PlayerInputs = std::array<float, 10>;
using GrainControls = std::array<float, 27>;
using GrainInputs = std::array<float, 12>;

// The default of 4801 frames puts the last frame at index 4800, so one step moves the reported
// position by 1/4800. The first sample is sin(0) = 0, and the right channel is half the left.
std::shared_ptr<const PreparedSample> tone(std::size_t frames = 4801) {
    std::vector<float> l(frames), r(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        l[i] = static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
        r[i] = 0.5f * l[i];
    }
    return *PreparedSample::create(std::move(l), std::move(r), 48000.0);
}

// Ratio 1, level 1, speed 1, region 0..1, start 0, one shot, overlap 0, cosine, restart on.
PlayerControls player_controls() { return {1, 0, 0, 1, 1, 0, 1, 0, 0, 0, 1, 1, 0, 0, 1}; }
// Slot 0 is the pitch in hertz, 5 the gate, 7 an overlap added to the control, 8 the gain and 9
// the freeze switch. The gain must be 1 here, since 0 silences the node.
PlayerInputs player_inputs() { return {440, 0, 0, 0, 0, 0, 0, 0, 1, 0}; }

// Renders a single frame and advances the node. Outputs 0 and 1 are the channels, 2 the position
// as a fraction and 3 the finished flag.
std::array<float, 4> play(SamplePlayerAdapter& node, const PlayerControls& c, const PlayerInputs& in) {
    std::array<float, 4> out{};
    node.render(in, c, out);
    return out;
}

TEST(SamplePlayerAdapter, ReverseSpeedStartsThreeQuartersInAndPlaysBackwards) {
    SamplePlayerAdapter node = SamplePlayerAdapter::make(tone(), 48000.0, 440.0f);
    PlayerControls c = player_controls();
    c[4] = -1.0f;
    c[7] = 0.25f;
    const auto first = play(node, c, player_inputs());
    const auto second = play(node, c, player_inputs());
    // In reverse the start offset is counted from the region's end: 1 - 0.25 = 0.75. The output
    // reports the position before the step, so the first call shows the start itself.
    EXPECT_FLOAT_EQ(first[2], 0.75f);
    EXPECT_FLOAT_EQ(second[2], 0.75f - 1.0f / 4800.0f);
}

TEST(SamplePlayerAdapter, PitchFollowsTheTuningLawOverTheRoot) {
    SamplePlayerAdapter node = SamplePlayerAdapter::make(tone(), 48000.0, 220.0f);
    PlayerControls c = player_controls();
    c[1] = 12.0f;  // an octave up on 440 over a 220 root: four frames a frame
    // This call reports position 0 and then steps; only the next one shows the step of 880 / 220 =
    // 4 frames.
    play(node, c, player_inputs());
    EXPECT_FLOAT_EQ(play(node, c, player_inputs())[2], 4.0f / 4800.0f);
}

TEST(SamplePlayerAdapter, SettingsMapping) {
    struct Case {
        float mode_control;
        std::uint8_t mode;
    };
    // The mode control is cut towards zero and limited to 0..2: 1.7 gives 1, 300 gives 2, and both
    // -1 and NaN give 0.
    for (const Case m : {Case{1.7f, 1}, Case{0.9f, 0}, Case{2.0f, 2}, Case{300.0f, 2}, Case{-1.0f, 0},
                         Case{std::numeric_limits<float>::quiet_NaN(), 0}}) {
        PlayerControls c = player_controls();
        c[8] = m.mode_control;
        EXPECT_EQ(SamplePlayerAdapter::settings_from(c, player_inputs()).mode, m.mode) << m.mode_control;
    }
    PlayerControls c = player_controls();
    c[9] = 100.0f;
    PlayerInputs in = player_inputs();
    in[7] = 25.0f;
    in[9] = 1.0f;
    const SamplePlayerSettings s = SamplePlayerAdapter::settings_from(c, in);
    // The overlap is the control plus the input, 100 + 25.
    EXPECT_EQ(s.loop_overlap_ms, 125.0f);
    EXPECT_EQ(s.freeze, 1);
}

TEST(SamplePlayerAdapter, GainInputZeroSilencesWhateverTheLevel) {
    SamplePlayerAdapter node = SamplePlayerAdapter::make(tone(), 48000.0, 440.0f);
    PlayerControls c = player_controls();
    c[3] = 4.0f;
    PlayerInputs silent = player_inputs();
    silent[8] = 0.0f;
    double loud = 0.0;
    // Silent and audible frames alternate, so the gain input has to act within its own frame. The
    // sum over the odd frames shows that playback really runs and that the zeros are not just a
    // quiet sample.
    for (int f = 0; f < 200; ++f) {
        const auto out = play(node, c, f % 2 == 0 ? silent : player_inputs());
        if (f % 2 == 0) {
            EXPECT_EQ(out[0], 0.0f) << f;
            EXPECT_EQ(out[1], 0.0f) << f;
        } else {
            loud += std::fabs(out[0]);
        }
    }
    EXPECT_GT(loud, 1.0);
}

TEST(SamplePlayerAdapter, FinishedPendingNoteStartAndReset) {
    SamplePlayerAdapter node = SamplePlayerAdapter::make(tone(101), 48000.0, 440.0f);
    const PlayerControls c = player_controls();
    std::array<float, 4> out{};
    // With 101 frames and a step of 1, these 100 calls read frames 0 to 99, so the sample is not
    // finished yet.
    for (int f = 0; f < 100; ++f) out = play(node, c, player_inputs());
    EXPECT_EQ(out[3], 0.0f);
    out = play(node, c, player_inputs());  // the step past the last frame ends it
    EXPECT_EQ(out[3], 1.0f);
    EXPECT_EQ(play(node, c, player_inputs())[3], 1.0f);
    node.note_start();  // the gate port is unrouted: the next render counts as a rising gate
    out = play(node, c, player_inputs());
    EXPECT_EQ(out[3], 0.0f);
    EXPECT_EQ(out[2], 0.0f);
    // One step of 1 over the last index 100 gives 0.01.
    EXPECT_EQ(play(node, c, player_inputs())[2], 0.01f);

    node.reset();
    out = play(node, c, player_inputs());
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[2], 0.0f);
    PlayerInputs gate = player_inputs();
    gate[5] = 1.0f;
    // The rising gate restarts at 0, so the next call shows 0.01. Without the restart it would
    // show 0.02, because the render after the reset has already moved on by one frame.
    play(node, c, gate);
    EXPECT_EQ(play(node, c, gate)[2], 0.01f);
}

// Ratio 1, level 1, speed 1, scan 0.5, region 0..1, density 40, 100 ms, Hann, restart on.
GrainControls grain_controls() {
    // Slots not set below stay 0. The two 0.5 values in slots 19 and 20 come back as the last two
    // fields of the window plans further down.
    GrainControls c{};
    c[0] = 1;
    c[3] = 1;
    c[4] = 1;
    c[5] = 0.5f;
    c[7] = 1;
    c[8] = 40;
    c[9] = 100;
    c[19] = 0.5f;
    c[20] = 0.5f;
    c[22] = 1;
    c[26] = 1;
    return c;
}
// Slot 7 is the gate and slot 11 the gain.
GrainInputs grain_inputs() { return {440, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}; }

TEST(GranularAdapter, SettingsMapping) {
    struct Case {
        float seed;
        std::uint32_t seed32;
    };
    // The seed is limited before it becomes an integer, because converting an out-of-range float
    // is undefined in C++. Negative values and NaN give 0, 5e9 gives the largest 32-bit value, and
    // 16777215 is kept exactly.
    for (const Case s : {Case{-5, 0}, Case{5e9f, 0xFFFFFFFFu}, Case{16777215, 16777215u}, Case{0.75f, 0u},
                         Case{std::numeric_limits<float>::quiet_NaN(), 0u}}) {
        GrainControls c = grain_controls();
        c[25] = s.seed;
        EXPECT_EQ(GranularAdapter::settings_from(c, grain_inputs()).seed, s.seed32) << s.seed;
    }
    GrainControls c = grain_controls();
    c[18] = 7.0f;
    c[24] = 1.9f;
    GrainInputs in = grain_inputs();
    in[4] = 0.25f;
    in[10] = 1.0f;
    c[26] = -2.0f;
    // Window 7 is limited to 3 and boundary 1.9 is cut to 1. The scan position comes to 0.5 + 0.25
    // * -2 = 0.
    const GranularSettings s = GranularAdapter::settings_from(c, in);
    EXPECT_EQ(s.window_kind(), 3);
    EXPECT_EQ(s.boundary_mode(), 1);
    EXPECT_TRUE(s.freeze());
    EXPECT_EQ(s[GranularSettings::ScanPosition], 0.0f);
}

TEST(GranularAdapter, WindowCachePlans) {
    struct Case {
        const char* name;
        std::uint64_t grains;
        float density, duration_spread, launch_spread, shape;
        GrainWindowPlan plan;
    };
    const GrainWindowPlan none{};
    // A plan describes one window by its length in frames, its kind and two shape values. The
    // length is 100 ms at 48000, or 4800 frames. A duration spread gives grains of different
    // lengths, so one stored window cannot serve them and no plan is made, while a launch spread
    // alone leaves the length fixed.
    const Case cases[] = {
        {"triangle", 8, 0, 0, 0, 1, none},
        {"Hann, density 0", 8, 0, 0, 0, 0, {4800, 0, 0.5f, 0.5f}},
        {"Hann, the memo cannot hold it", 8, 40, 0, 0, 0, {4800, 0, 0.5f, 0.5f}},
        {"dense grains fit the memo", 64, 1000, 0, 0, 0, none},
        {"duration spread", 8, 40, 0.5f, 0, 0, none},
        {"launch spread, Gaussian", 8, 40, 0, 0.5f, 2, {4800, 2, 0.5f, 0.5f}},
    };
    for (const Case& k : cases) {
        GrainControls c = grain_controls();
        c[8] = k.density;
        c[15] = k.duration_spread;
        c[16] = k.launch_spread;
        c[18] = k.shape;
        EXPECT_EQ(GranularAdapter::prepare(k.grains, c, 48000.0), k.plan) << k.name;
    }
}

TEST(GranularAdapterDeathTest, GrainCapacityOutsideItsRangeStops) {
    // 64 grains are accepted in the table above, so 65 is the first count beyond the limit.
    EXPECT_DEATH(GranularAdapter::prepare(65, grain_controls(), 48000.0), "compiled grain capacity is valid");
}

// Each call makes a new cloud from the same arguments, so a node and its twin have the same shape
// when a checkpoint passes between them.
GranularAdapter granular() {
    GrainStoragePlan plan;
    plan.capacity = 16;
    return {GrainCloud::create(tone(48000), 48000.0, plan, 9), 440.0, {}};
}

TEST(GranularAdapter, LaunchCountsPendingNoteStartAndCheckpoint) {
    GranularAdapter node = granular();
    const GrainControls c = grain_controls();
    std::array<float, 5> out{};
    node.render(grain_inputs(), c, out);
    EXPECT_EQ(out[2], 0.0f);  // gate low: nothing launched
    EXPECT_EQ(out[4], 0.5f);
    node.note_start();
    node.render(grain_inputs(), c, out);
    EXPECT_EQ(out[2], 1.0f);
    EXPECT_EQ(out[3], 1.0f);
    // Output 3 is set only on the frame that launches a grain, so it drops back at once.
    node.render(grain_inputs(), c, out);
    EXPECT_EQ(out[3], 0.0f);

    GrainInputs gate = grain_inputs();
    gate[7] = 1.0f;
    for (int f = 0; f < 6000; ++f) node.render(gate, c, out);
    // A restart at the rising gate launches at once, then one every 1200 frames: 0, 1200, … 4800.
    EXPECT_EQ(out[2], 5.0f);
    // The twin has never rendered. The checkpoint covers the cloud, and the window cache, which
    // lies outside it, is assigned separately.
    GranularAdapter twin = granular();
    GrainCloud::copy_checkpoint(twin.cloud, node.cloud);
    twin.cache = node.cache;
    std::array<float, 5> other{};
    // These 3000 frames span the launches due at 6000, 7200 and 8400, so the twin must have taken
    // over the launch timing as well as the grains already sounding.
    for (int f = 0; f < 3000; ++f) {
        node.render(gate, c, out);
        twin.render(gate, c, other);
        ASSERT_EQ(out, other) << f;
    }
    GrainInputs silent = gate;
    silent[11] = 0.0f;
    node.render(silent, c, out);
    EXPECT_EQ(out[0], 0.0f);
    node.reset();
    EXPECT_EQ(node.cloud.active_grains(), 0u);
    EXPECT_EQ(node.cloud.threshold(), 1.0);
}

}  // namespace
}  // namespace velmora::synth::modular
