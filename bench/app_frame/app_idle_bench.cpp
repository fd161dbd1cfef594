// Frames the window program runs by itself: none during 10 s of idle once it has settled,
// and about 50 a second while it plays (the program's own player and playback observer on
// a scripted output device whose callbacks a thread pumps in real time). The shell runs a
// frame only when a repaint is due, as the window loop does; the headless clock follows
// the wall clock.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "app_rig.hpp"
#include "velmora/device/fake_host.hpp"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kNotes = 2'000;
constexpr double kWindowS = 10.0;

// Runs the frames that fall due within `seconds` of wall time; their count.
int due_frames(bench::AppRig& rig, double seconds, Clock::time_point& synced) {
    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    int frames = 0;
    const auto& signal = rig.shell.context().repaint_signal();
    while (Clock::now() < end) {
        const Clock::time_point now = Clock::now();
        rig.shell.clock().advance(std::chrono::duration<double>(now - synced).count());
        synced = now;
        const double wait = signal->seconds_until_due(rig.shell.clock().now_seconds());
        if (wait <= 0.0) {
            rig.frame();
            ++frames;
        } else {
            std::this_thread::sleep_for(std::chrono::duration<double>(std::min(wait, 0.001)));
        }
    }
    return frames;
}

// Settles: runs due frames until no job runs (the sound is rendered once a document is in)
// and a whole second passes without a frame (at most 30 s).
void settle(bench::AppRig& rig, Clock::time_point& synced) {
    for (int i = 0; i < 30; ++i) {
        const bool busy = rig.app->transport().rendering() || !rig.app->job().idle();
        if (due_frames(rig, 1.0, synced) == 0 && !busy) return;
    }
}

void BM_IdleAndPlaybackFrames(benchmark::State& state) {
    auto host = std::make_shared<device::FakeHost>();
    host->default_device = std::make_shared<device::FakeDevice>(device::FakeDeviceSpec{});
    bench::AppRig rig(kNotes, host, 0.0);
    Clock::time_point synced = Clock::now();
    for (auto _ : state) {
        rig.frame();
        settle(rig, synced);
        state.counters["idle_frames_10s"] = due_frames(rig, kWindowS, synced);

        rig.shell.frame([&](gui::Context& ctx) { rig.app->apply_command(app::cmd::Play{}, ctx); });
        // The output thread: 480 frames every 10 ms, as a sound card would ask.
        std::atomic<bool> stop{false};
        std::thread output([&] {
            std::vector<float> buffer(480 * 2);
            while (!stop.load()) {
                if (const auto stream = host->default_device->last_build()) stream->pump(buffer.data(), buffer.size());
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        const Clock::time_point started = Clock::now();
        while (!rig.app->transport().has_live_player() && Clock::now() - started < std::chrono::seconds(30))
            due_frames(rig, 0.05, synced);
        state.counters["start_s"] = std::chrono::duration<double>(Clock::now() - started).count();
        state.counters["playing"] = rig.app->transport().playing() ? 1 : 0;
        const double before = rig.app->transport().playhead();
        const int frames = due_frames(rig, kWindowS, synced);
        state.counters["playback_fps"] = frames / kWindowS;
        state.counters["playhead_moved_s"] = rig.app->transport().playhead() - before;
        rig.shell.frame([&](gui::Context& ctx) { rig.app->apply_command(app::cmd::Stop{}, ctx); });
        stop.store(true);
        output.join();
    }
}
BENCHMARK(BM_IdleAndPlaybackFrames)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
