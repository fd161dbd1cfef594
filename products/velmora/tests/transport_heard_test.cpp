// The clock readout follows the sound as heard: the device holds the frames handed to it for
// the latency it reports (half a second and more under a sound server), so the readout lags
// the handed frames by that much, while a seek and a pause show their place exactly.
#include <chrono>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "fake_output_rig.hpp"

namespace velmora::app {
namespace {

constexpr std::uint32_t kHeardRate = 48000;
constexpr double kHeardLatency = 0.25;
constexpr std::size_t kHeardBlock = 512;  // frames a pump hands over

// A 10 s recording played through a fake device that reports its latency, on a clock the
// test moves.
struct HeardRig : test::FakeOutputRig {
    HeardRig() : FakeOutputRig(std::vector<float>(10 * kHeardRate, 0.1f), kHeardRate, kHeardLatency) {}
    // Hands `blocks` blocks to the device, lets any seek hold pass and polls.
    void hand(int blocks) {
        std::vector<float> buffer(2 * kHeardBlock);
        for (int i = 0; i < blocks; ++i) {
            if (device->last_build()->pump(buffer.data(), buffer.size())) handed += kHeardBlock;
        }
        now += 0.1;
        transport->poll();
    }
    double handed_s() const { return static_cast<double>(handed) / kHeardRate; }

    std::uint64_t handed = 0;  // frames from the last place played from
};

TEST(TransportHeard, ReadoutLagsTheHandedFramesByTheReportedLatency) {
    HeardRig rig;
    ASSERT_TRUE(rig.start());
    // Less handed than the device holds: nothing heard yet, the readout stays at the start.
    rig.hand(10);
    EXPECT_DOUBLE_EQ(rig.transport->playhead(), 0.0) << "handed " << rig.handed_s() << " s";
    for (const int blocks : {100, 200}) {
        rig.hand(blocks);
        std::printf("handed %.4f s, readout %.4f s\n", rig.handed_s(), rig.transport->playhead());
        EXPECT_NEAR(rig.transport->playhead(), rig.handed_s() - kHeardLatency, 1e-9);
    }

    // A seek shows its place at once and holds it until the sound from there arrives.
    rig.apply(cmd::Seek{5.0});
    rig.handed = 5 * kHeardRate;
    EXPECT_DOUBLE_EQ(rig.transport->playhead(), 5.0);
    rig.hand(10);
    EXPECT_DOUBLE_EQ(rig.transport->playhead(), 5.0);
    rig.hand(100);
    EXPECT_NEAR(rig.transport->playhead(), rig.handed_s() - kHeardLatency, 1e-9);

    // A pause stops the readout where it is, and playing goes on from there.
    const double paused = rig.transport->playhead();
    rig.apply(cmd::Pause{});
    EXPECT_DOUBLE_EQ(rig.transport->playhead(), paused);
    rig.hand(20);
    EXPECT_NEAR(rig.transport->playhead(), paused, 1.0 / kHeardRate);
    rig.apply(cmd::Play{});
    rig.handed = static_cast<std::uint64_t>(rig.transport->playhead() * kHeardRate + 0.5);
    rig.hand(10);
    EXPECT_NEAR(rig.transport->playhead(), paused, 1.0 / kHeardRate);
    rig.hand(100);
    EXPECT_NEAR(rig.transport->playhead(), rig.handed_s() - kHeardLatency, 1.0 / kHeardRate);
}

TEST(TransportHeard, AfterALoopWrapsTheReadoutFinishesTheLoopFirst) {
    HeardRig rig;
    ASSERT_TRUE(rig.start());
    rig.apply(cmd::SetLoopRange{1.0, 2.0});
    ASSERT_TRUE(rig.transport->loop().has_value());
    rig.apply(cmd::Seek{1.0});
    rig.handed = kHeardRate;
    rig.hand(80);  // to about 1.85 s
    EXPECT_NEAR(rig.transport->playhead(), rig.handed_s() - kHeardLatency, 1e-9);
    rig.hand(20);  // wrapped: about 0.06 s into the loop again
    const double into_loop = rig.handed_s() - 2.0;
    std::printf("handed %.4f s into the loop again, readout %.4f s\n", into_loop, rig.transport->playhead());
    EXPECT_NEAR(rig.transport->playhead(), 2.0 + into_loop - kHeardLatency, 1e-3);
}

}  // namespace
}  // namespace velmora::app
