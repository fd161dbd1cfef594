#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "device_fixture.hpp"
#include "velmora/device/output_worker.hpp"
#include "velmora/testing/private_pulse.hpp"
#include "velmora/testing/setup_skip.hpp"
#include "velmora/testing/temp_dir.hpp"

#if defined(__SANITIZE_ADDRESS__)
// ALSA unloads its plugins when a stream closes, so the leak check at exit could not name the
// plugins' own lasting allocations. Under the sanitizer this program keeps every library loaded
// and the suppressions of the sanitizer run name them.
extern "C" int dlclose(void*) { return 0; }
#endif

namespace velmora::device {
namespace {

using velmora::testing::PrivatePulse;

TEST(PulseDevice, PlaysTwoSecondsInRealTimeThroughPortAudio) {
    velmora::testing::TempDir dir;
    PrivatePulse pulse(dir.path());
    if (!pulse.running()) VELMORA_SKIP_UNLESS_CI("PulseAudio (it could not start, so there is no real output device)");
    auto host = portaudio_host();
    ASSERT_TRUE(host) << host.error().text;
    auto parts = start_playback(*host, {"pulse", std::nullopt, 2048, true}, test::constant_track(0.1f, 48000 * 10),
                                playback::TransportSettings{.mode_word = 1, .playing = true}, 0);
    ASSERT_TRUE(parts) << playback::message(parts.error());
    const auto rate = parts->worker.info().sample_rate;
    // The pulse plugin takes the first buffers at once and then waits about a second before the
    // sink starts pulling: real time is measured once the playhead is past a quarter second and
    // has moved by at least half of real time over a tenth of a second (within 8 s in all).
    auto& frame = parts->transport->current_frame;
    for (int i = 0; i < 800 && frame.load() < rate / 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int i = 0; i < 80; ++i) {
        const auto before = frame.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (frame.load() - before >= rate / 20) break;
    }
    const auto at_start = frame.load();
    const auto clock_start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto at_end = frame.load();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - clock_start).count();
    const double speed = static_cast<double>(at_end - at_start) / (elapsed * rate);
    std::printf("pulse: %u Hz, %.3f of real time over %.2f s\n", rate, speed, elapsed);
    EXPECT_EQ(output_status_message(parts->worker.state().status), std::nullopt);
    // Paced by the sink: about real time (a shared machine's scheduling and a 2048-frame buffer
    // of slack at either end), never the unthrottled speed of a device that does not wait.
    EXPECT_GT(speed, 0.6);
    EXPECT_LT(speed, 1.4);
    parts = std::unexpected(playback::PlaybackError{});  // stops with no error
}

}  // namespace
}  // namespace velmora::device
