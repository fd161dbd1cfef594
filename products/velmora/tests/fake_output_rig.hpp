#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "velmora/app/state/transport.hpp"
#include "velmora/device/fake_host.hpp"

namespace velmora::app::test {

// The transport over the device services with a fake stereo float device: a mono recording
// opened as the document's original, a clock the test moves, and the stream's callbacks pumped
// by the test.
struct FakeOutputRig {
    FakeOutputRig(std::vector<float> recording, std::uint32_t rate, double latency_s) {
        device::FakeDeviceSpec spec;
        spec.default_config = device::OutputConfig{2, rate, device::SampleFormat::F32, std::nullopt};
        spec.latency_s = latency_s;
        device = std::make_shared<device::FakeDevice>(spec);
        host->default_device = device;
        TransportServices s = device_transport_services(host, {});
        s.now = [this] { return now; };
        transport = std::make_unique<Transport>(std::move(s), engine::Repaint{});
        project::Project p = project::Project::create("Take");
        p.end_tick = p.clock.tick_at_seconds(static_cast<double>(recording.size()) / rate);
        pcm::RecordingSet recordings;
        recordings.original = pcm::WaveformOverview::from_audio(
            pcm::AudioBuffer{pcm::ChannelLayout::mono(), std::move(recording), rate, false});
        session.emplace(std::move(p), std::move(recordings));
        transport->reset(*session, project::Patch::Acoustic);
    }
    void apply(const WorkspaceCommand& c) { transport->apply_command(c, *session); }
    // Plays and polls (on real jobs) until the live player is in.
    bool start() {
        apply(cmd::Play{});
        for (int i = 0; i < 3000 && !transport->has_live_player(); ++i) {
            transport->poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return transport->has_live_player();
    }

    double now = 100.0;
    std::shared_ptr<device::FakeHost> host = std::make_shared<device::FakeHost>();
    std::shared_ptr<device::FakeDevice> device;
    std::unique_ptr<Transport> transport;
    std::optional<engine::Session> session;
};

}  // namespace velmora::app::test
