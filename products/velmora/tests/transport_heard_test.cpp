// The clock readout follows the sound as heard: the device holds the frames handed to it for
// the latency it reports (half a second and more under a sound server), so the readout lags
// the handed frames by that much, while a seek and a pause show their place exactly.
#include <chrono>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "velmora/app/state/transport.hpp"
#include "velmora/device/fake_host.hpp"

namespace velmora::app {
namespace {

constexpr std::uint32_t kHeardRate = 48000;
constexpr double kHeardLatency = 0.25;
constexpr std::size_t kHeardBlock = 512;  // frames a pump hands over

// A 10 s recording played through a fake device that reports its latency, on a clock the
// test moves.
struct HeardRig {
    HeardRig() {
        device::FakeDeviceSpec spec;
        spec.default_config = device::OutputConfig{2, kHeardRate, device::SampleFormat::F32, std::nullopt};
        spec.latency_s = kHeardLatency;
        device = std::make_shared<device::FakeDevice>(spec);
        host->default_device = device;
        TransportServices s = device_transport_services(host, {});
        s.now = [this] { return now; };
        transport = std::make_unique<Transport>(std::move(s), engine::Repaint{});
        project::Project p = project::Project::create("Take");
        p.end_tick = p.clock.tick_at_seconds(10.0);
        pcm::RecordingSet recordings;
        recordings.original = pcm::WaveformOverview::from_audio(
            pcm::AudioBuffer{pcm::ChannelLayout::mono(), std::vector<float>(10 * kHeardRate, 0.1f), kHeardRate, false});
        session.emplace(std::move(p), std::move(recordings));
        transport->reset(*session, project::Patch::Acoustic);
    }
    void apply(const WorkspaceCommand& c) { transport->apply_command(c, *session); }
    // Polls (on real jobs) until the live player is in.
    bool start() {
        apply(cmd::Play{});
        for (int i = 0; i < 3000 && !transport->has_live_player(); ++i) {
            transport->poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return transport->has_live_player();
    }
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

    double now = 100.0;
    std::shared_ptr<device::FakeHost> host = std::make_shared<device::FakeHost>();
    std::shared_ptr<device::FakeDevice> device;
    std::unique_ptr<Transport> transport;
    std::optional<engine::Session> session;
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
