// UI-thread cost of the transport's Stop and Patch change with real players on a scripted
// output device, and how often the playhead moves while playing.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "velmora/app/state/transport.hpp"
#include "velmora/device/fake_host.hpp"
#include "velmora/playback/playback_source.hpp"

namespace velmora::app {
namespace {

using Clock = std::chrono::steady_clock;

// A device whose callbacks a thread pulls in real time: 480 frames every 10 ms.
struct PacedDevice {
    std::shared_ptr<device::FakeHost> host = std::make_shared<device::FakeHost>();
    std::atomic<bool> running{true};
    std::thread pump;
    PacedDevice() {
        device::FakeDeviceSpec spec;
        host->default_device = std::make_shared<device::FakeDevice>(spec);
        pump = std::thread([this] {
            std::vector<float> buffer(2 * 480);
            auto next = Clock::now();
            while (running) {
                if (auto stream = host->default_device->last_build()) stream->pump(buffer.data(), buffer.size());
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
        });
    }
    ~PacedDevice() {
        running = false;
        pump.join();
    }
};

engine::Session long_session() {
    engine::Session session(project::Project::create("Bench"), {});
    (void)session.apply_edit(engine::edit::AddNote{60, 0, 960 * 600});
    return session;
}

struct Rig {
    PacedDevice device;
    std::atomic<std::uint64_t> repaints{0};
    engine::Session session = long_session();
    std::unique_ptr<Transport> transport;
    Rig() {
        TransportServices s = device_transport_services(device.host, [this] { ++repaints; });
        s.render = [](const RenderRequest&, const CancelFlag&, engine::JobProgress&)
            -> engine::JobResult<PlaybackSources> {
            PlaybackSources sources;
            sources.clips.push_back({device::MixerChannel::Score,
                                     playback::make_playback_source(pcm::AudioBuffer{
                                         pcm::ChannelLayout::mono(), std::vector<float>(48000 * 60, 0.1f), 48000, false})});
            return sources;
        };
        transport = std::make_unique<Transport>(std::move(s), [this] { ++repaints; });
        transport->reset(session, project::Patch::Acoustic);
    }
    void apply(const WorkspaceCommand& c) { transport->apply_command(c, session); }
    // Polls as the frames do until no job runs.
    void settle() {
        for (int i = 0; i < 5000 && (transport->rendering() || transport->starting_player()); ++i) {
            transport->poll();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        transport->poll();
    }
    template <class F>
    static double seconds_of(F f) {
        const auto start = Clock::now();
        f();
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
};

void BM_Stop(benchmark::State& state) {
    Rig rig;
    for (auto _ : state) {
        rig.apply(cmd::Play{});
        rig.settle();
        state.SetIterationTime(Rig::seconds_of([&] { rig.apply(cmd::Stop{}); }));
    }
}
BENCHMARK(BM_Stop)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

// arg 0: while playing (the new sound is rendered, the player keeps going); 1: while stopped
// (the live player is retired on its own thread).
void BM_PatchChange(benchmark::State& state) {
    Rig rig;
    const bool stopped = state.range(0) == 1;
    int n = 0;
    for (auto _ : state) {
        rig.apply(cmd::Play{});
        rig.settle();
        if (stopped) rig.apply(cmd::Pause{});
        const project::Patch patch = ++n % 2 ? project::Patch::Electric : project::Patch::Acoustic;
        state.SetIterationTime(Rig::seconds_of([&] { rig.transport->set_sound(rig.session, patch); }));
        rig.settle();
    }
}
BENCHMARK(BM_PatchChange)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(30);

// Frames polled every 5 ms for a second of playback: how often the playhead moved and how often
// the observer asked for a repaint.
void BM_PlayheadRate(benchmark::State& state) {
    Rig rig;
    rig.apply(cmd::Play{});
    rig.settle();
    double moves = 0.0, repaints = 0.0, seconds = 0.0;
    for (auto _ : state) {
        const std::uint64_t before = rig.repaints.load();
        double last = rig.transport->playhead();
        const auto start = Clock::now();
        while (Clock::now() - start < std::chrono::seconds(1)) {
            rig.transport->poll();
            if (rig.transport->playhead() != last) ++moves;
            last = rig.transport->playhead();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        repaints += static_cast<double>(rig.repaints.load() - before);
    }
    state.counters["playhead_hz"] = moves / seconds;
    state.counters["repaint_hz"] = repaints / seconds;
}
BENCHMARK(BM_PlayheadRate)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora::app

BENCHMARK_MAIN();
