#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <thread>

#include "device_fixture.hpp"
#include "velmora/device/output_worker.hpp"
#include "velmora/testing/alloc_counter.hpp"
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

// What the stream's own thread did inside the data callback, counted there.
struct CallbackCounts {
    std::atomic<std::uint64_t> calls{0}, allocations{0}, frees{0}, locks{0}, waits{0};
    std::atomic<std::thread::id> thread{};
};

// The real device, with the data callback wrapped in the counters.
class CountingDevice : public OutputDevice {
public:
    CountingDevice(std::shared_ptr<OutputDevice> inner, std::shared_ptr<CallbackCounts> counts)
        : inner_(std::move(inner)), counts_(std::move(counts)) {}
    std::expected<std::string, HostError> name() const override { return inner_->name(); }
    std::expected<OutputConfig, HostError> default_output_config() const override {
        return inner_->default_output_config();
    }
    std::expected<std::vector<ConfigRange>, HostError> supported_output_configs() const override {
        return inner_->supported_output_configs();
    }
    std::expected<std::unique_ptr<OutputStream>, HostError> build_output_stream(const OutputConfig& config,
                                                                                std::optional<std::uint32_t> frames,
                                                                                DataCallback data,
                                                                                ErrorCallback error) override {
        auto counted = [data = std::move(data), counts = counts_](void* buffer, std::size_t samples) {
            const velmora::testing::AllocationCounter allocations;
            const velmora::testing::LockCounter locks;
            data(buffer, samples);
            counts->allocations += allocations.allocations();
            counts->frees += allocations.frees();
            counts->locks += locks.locks();
            counts->waits += locks.waits();
            counts->thread = std::this_thread::get_id();
            ++counts->calls;
        };
        return inner_->build_output_stream(config, frames, std::move(counted), std::move(error));
    }

private:
    std::shared_ptr<OutputDevice> inner_;
    std::shared_ptr<CallbackCounts> counts_;
};

class CountingHost : public Host {
public:
    CountingHost(std::shared_ptr<Host> inner, std::shared_ptr<CallbackCounts> counts)
        : inner_(std::move(inner)), counts_(std::move(counts)) {}
    std::shared_ptr<OutputDevice> default_output_device() override {
        auto device = inner_->default_output_device();
        return device ? std::make_shared<CountingDevice>(std::move(device), counts_) : nullptr;
    }
    std::expected<std::vector<std::shared_ptr<OutputDevice>>, HostError> output_devices() override {
        auto devices = inner_->output_devices();
        if (!devices) return devices;
        for (auto& d : *devices) d = std::make_shared<CountingDevice>(std::move(d), counts_);
        return devices;
    }

private:
    std::shared_ptr<Host> inner_;
    std::shared_ptr<CallbackCounts> counts_;
};

// The real PortAudio stream's thread runs the render: nothing is allocated, freed, locked or
// waited for inside the callback, while the control side seeks and changes the speed.
TEST(PulseDevice, TheRealCallbackThreadAllocatesAndLocksNothing) {
    velmora::testing::TempDir dir;
    PrivatePulse pulse(dir.path());
    if (!pulse.running()) VELMORA_SKIP_UNLESS_CI("PulseAudio (it could not start, so there is no real output device)");
    auto real = portaudio_host();
    ASSERT_TRUE(real) << real.error().text;
    auto counts = std::make_shared<CallbackCounts>();
    auto parts = start_playback(std::make_shared<CountingHost>(*real, counts), {"pulse", std::nullopt, 1024, true},
                                test::constant_track(0.1f, 48000 * 20),
                                playback::TransportSettings{.mode_word = 1, .playing = true}, 0);
    ASSERT_TRUE(parts) << playback::message(parts.error());
    for (int i = 0; i < 800 && counts->calls.load() < 40; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int n = 0; n < 20; ++n) {
        parts->transport->request_seek(static_cast<std::uint64_t>(n) * 4800);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (int i = 0; i < 800 && counts->calls.load() < 80; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    parts = std::unexpected(playback::PlaybackError{});  // stops the stream
    std::printf("pulse callback: %llu calls on the stream thread\n", static_cast<unsigned long long>(counts->calls.load()));
    ASSERT_GE(counts->calls.load(), 80u);
    EXPECT_NE(counts->thread.load(), std::this_thread::get_id());
    EXPECT_EQ(counts->allocations.load(), 0u);
    EXPECT_EQ(counts->frees.load(), 0u);
    if (velmora::testing::LockCounter::counting()) {
        EXPECT_EQ(counts->locks.load(), 0u);
        EXPECT_EQ(counts->waits.load(), 0u);
    }
}

// Records the null sink's monitor into `file` as 16-bit stereo at 48 kHz while it lives.
class MonitorRecording {
public:
    explicit MonitorRecording(const std::filesystem::path& file) : file_(file) {
        std::vector<std::string> args{"parec", "-d", "null.monitor", "--raw", "--format=s16le", "--channels=2",
                                      "--rate=48000", "--latency-msec=20"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawnp(&pid_, "parec", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    MonitorRecording(const MonitorRecording&) = delete;
    MonitorRecording& operator=(const MonitorRecording&) = delete;
    ~MonitorRecording() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool running() const { return pid_ > 0; }

    // Seconds of sound (frames with a sample off zero) recorded so far.
    double sounding_seconds() const {
        std::ifstream in(file_, std::ios::binary);
        std::array<std::int16_t, 2> frame{};
        std::uint64_t sounding = 0;
        while (in.read(reinterpret_cast<char*>(frame.data()), sizeof frame)) sounding += frame[0] != 0 || frame[1] != 0;
        return static_cast<double>(sounding) / 48000.0;
    }

private:
    std::filesystem::path file_;
    pid_t pid_ = -1;
};

// Paced by the sink: what the playhead has passed the sink has played, and what the sink has
// played the playhead has passed, each within the buffers between them. Each side is read after
// the other, so a slow or busy machine only widens the margin the check already allows.
TEST(PulseDevice, PlayheadFollowsWhatTheSinkPlaysThroughPortAudio) {
    velmora::testing::TempDir dir;
    PrivatePulse pulse(dir.path());
    if (!pulse.running()) VELMORA_SKIP_UNLESS_CI("PulseAudio (it could not start, so there is no real output device)");
    MonitorRecording monitor(dir.path() / "monitor.raw");
    if (!monitor.running()) VELMORA_SKIP_UNLESS_CI("parec (pulseaudio-utils)");
    auto host = portaudio_host();
    ASSERT_TRUE(host) << host.error().text;
    auto parts = start_playback(*host, {"pulse", std::nullopt, 2048, true}, test::constant_track(0.1f, 48000 * 10),
                                playback::TransportSettings{.mode_word = 1, .playing = true}, 0);
    ASSERT_TRUE(parts) << playback::message(parts.error());
    const double rate = parts->worker.info().sample_rate;
    auto& frame = parts->transport->current_frame;
    // The pulse plugin takes up to about a second ahead of the sink, beside the 2048-frame buffer;
    // the monitor's own latency is 20 ms.
    const double slack_s = 1.0 + 2048.0 / rate + 0.1;
    const auto played = [&] { return static_cast<double>(frame.load()) / rate; };
    // Three seconds in, an output that did not wait for the sink would have passed the whole
    // ten-second track while the sink played three.
    while (played() < 3.0 && monitor.sounding_seconds() < 3.0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int round = 0; round < 4; ++round) {
        const double head = played();
        const double heard = monitor.sounding_seconds();
        std::printf("played %.3f s, the sink %.3f s\n", head, heard);
        EXPECT_LE(head, heard + slack_s) << "the playhead ran ahead of the sink";
        const double heard_before = monitor.sounding_seconds();
        EXPECT_GE(played() + slack_s, heard_before) << "the playhead fell behind the sink";
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_LT(played(), 9.0) << "the track ran out while the sink played a few seconds";
    EXPECT_EQ(output_status_message(parts->worker.state().status), std::nullopt);
    parts = std::unexpected(playback::PlaybackError{});  // stops with no error
}

}  // namespace
}  // namespace velmora::device
