// What the device receives when the transport plays, pauses and stops: on a constant recording
// every step of the output comes from a gain, so a hard cut shows as a step of the whole level,
// and a muted channel that leaks shows as sound where there should be none.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "fake_output_rig.hpp"
#include "velmora/playback/buffer_player.hpp"

namespace velmora::app {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kBlock = 512;
constexpr float kLevel = 0.5f;

struct PlayStopRig : test::FakeOutputRig {
    PlayStopRig() : FakeOutputRig(std::vector<float>(8 * kRate, kLevel), kRate, 0.0) {}
    // Pumps `blocks` blocks of the current stream into `heard` (left and right interleaved);
    // false once the stream is gone.
    bool pump(int blocks) {
        std::vector<float> buffer(2 * kBlock);
        for (int b = 0; b < blocks; ++b) {
            if (!device->last_build()->pump(buffer.data(), buffer.size())) return false;
            heard.insert(heard.end(), buffer.begin(), buffer.end());
        }
        return true;
    }
    float largest_step() const {
        float step = 0.0f;
        for (std::size_t i = 2; i < heard.size(); ++i) step = std::max(step, std::fabs(heard[i] - heard[i - 2]));
        return step;
    }

    std::vector<float> heard;
};

TEST(TransportPlayStop, WithEveryChannelMutedTheFirstSamplesAreSilent) {
    PlayStopRig rig;
    // Original, Synth and Click muted, the click switched on.
    for (const std::uint8_t c : {channel::original, channel::score, channel::click})
        if (!rig.transport->state().muted[c]) rig.apply(cmd::ToggleMute{c});
    rig.apply(cmd::ToggleMetronome{});
    ASSERT_EQ(rig.transport->state().muted, (std::array<bool, 5>{true, true, true, true, true}));
    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(rig.pump(20));
    EXPECT_TRUE(rig.transport->playing());
    EXPECT_EQ(*std::max_element(rig.heard.begin(), rig.heard.end()), 0.0f);
    EXPECT_EQ(*std::min_element(rig.heard.begin(), rig.heard.end()), 0.0f);
    rig.apply(cmd::Stop{});
}

TEST(TransportPlayStop, PlayPauseAndStopStepNoMoreThanTheGainSmootherAllows) {
    PlayStopRig rig;
    ASSERT_TRUE(rig.start());
    const float c = playback::GainSmoother::coefficient_for(kRate);
    ASSERT_TRUE(rig.pump(30));
    EXPECT_EQ(rig.heard[0], kLevel * c) << "the first sample is the smoother's first step";
    EXPECT_EQ(rig.heard.back(), kLevel);
    rig.apply(cmd::Pause{});
    ASSERT_TRUE(rig.pump(30));
    EXPECT_EQ(rig.heard.back(), 0.0f);
    rig.apply(cmd::Play{});
    ASSERT_TRUE(rig.pump(30));
    EXPECT_EQ(rig.heard.back(), kLevel);

    // Stopped, the output goes once its fade has gone silent.
    rig.apply(cmd::Stop{});
    EXPECT_FALSE(rig.transport->has_live_player());
    const std::size_t stopped_at = rig.heard.size();
    for (int i = 0; i < 3000 && rig.pump(1); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(rig.device->last_build()->dropped());
    ASSERT_GT(rig.heard.size(), stopped_at);
    EXPECT_GT(rig.heard[stopped_at], 0.9f * kLevel) << "the stop fades from full level";
    EXPECT_EQ(rig.heard.back(), 0.0f);

    EXPECT_LE(rig.largest_step(), kLevel * c * 1.0001f);
}

}  // namespace
}  // namespace velmora::app
