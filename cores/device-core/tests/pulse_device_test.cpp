#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <cstdio>
#include <filesystem>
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
