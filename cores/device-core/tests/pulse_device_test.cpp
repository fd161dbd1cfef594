#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "device_fixture.hpp"
#include "velmora/device/output_worker.hpp"
#include "velmora/testing/setup_skip.hpp"
#include "velmora/testing/temp_dir.hpp"

extern char** environ;

#if defined(__SANITIZE_ADDRESS__)
// ALSA unloads its plugins when a stream closes, so the leak check at exit could not name the
// plugins' own lasting allocations. Under the sanitizer this program keeps every library loaded
// and the suppressions of the sanitizer run name them.
extern "C" int dlclose(void*) { return 0; }
#endif

namespace velmora::device {
namespace {

// A private PulseAudio daemon with a null sink; PortAudio reaches it through ALSA's pulse device.
class PrivatePulse {
public:
    explicit PrivatePulse(const std::filesystem::path& dir) : socket_(dir / "native") {
        setenv("HOME", dir.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + socket_.string()).c_str(), 1);
        const std::string native = "module-native-protocol-unix socket=" + socket_.string();
        std::vector<std::string> args{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=30", "--use-pid-file=no",
                                      "--disable-shm=yes", "--log-target=stderr", "-L", "module-null-sink", "-L", native};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Neither output stays tied to the test's pipes, and the daemon ends itself once idle: a test
        // that dies before its destructor runs leaves neither a waiting runner nor a daemon.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, (dir / "pulse.log").c_str(), O_WRONLY | O_CREAT, 0600);
        if (posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; i < 100 && pid_ > 0 && !std::filesystem::exists(socket_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~PrivatePulse() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool running() const { return pid_ > 0 && std::filesystem::exists(socket_); }

private:
    std::filesystem::path socket_;
    pid_t pid_ = -1;
};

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
