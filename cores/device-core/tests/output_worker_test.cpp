/*
 * Drives start_playback from request to running stream against a fake host, and checks the results
 * and error texts. Most tests script a device, start playback, then read the device's build
 * records to see which configuration and buffer size were tried. Some go on to pump audio or raise
 * errors through the last record, which stands for the stream the worker holds. Gates hold back
 * device selection or track preparation to show which of the two counts against the start budget.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "device_fixture.hpp"
#include "velmora/device/output_worker.hpp"

namespace velmora::device {
namespace {

using playback::message;
using test::constant_track;
using test::device_named;

std::shared_ptr<FakeHost> host_with_default(FakeDeviceSpec spec = device_named("Fake Output")) {
    auto host = std::make_shared<FakeHost>();
    host->default_device = std::make_shared<FakeDevice>(std::move(spec));
    return host;
}

// Gives the error text, or "started" on success; in that case the handle goes out of scope here
// and the stream is released with it.
std::string start_error(std::shared_ptr<Host> host, OutputRequest request = {},
                        playback::TrackSources tracks = constant_track(0.1f, 4800), StartOptions options = {}) {
    auto r = start_playback(std::move(host), request, std::move(tracks), {}, 0, options);
    return r ? std::string("started") : message(r.error());
}

TEST(StartPlayback, FailureTableTexts) {
    // The third argument is an empty track list, replacing the constant track used by default.
    EXPECT_EQ(start_error(host_with_default(), {}, {}), "invalid input: playback needs at least one track");
    EXPECT_EQ(start_error(std::make_shared<FakeHost>()), "audio device error: no default output device available");

    auto broken_list = std::make_shared<FakeHost>();
    broken_list->enumerate_error = "bus gone";
    EXPECT_EQ(start_error(broken_list, {"Studio"}), "audio device error: could not enumerate output devices: bus gone");

    auto ten = std::make_shared<FakeHost>();
    // Ten devices are offered, but the expected message names just the first eight.
    for (int i = 0; i < 10; ++i) ten->devices.push_back(std::make_shared<FakeDevice>(device_named("dev" + std::to_string(i))));
    EXPECT_EQ(start_error(ten, {"Studio"}),
              "audio device error: output device not found: Studio; available output devices: "
              "dev0, dev1, dev2, dev3, dev4, dev5, dev6, dev7");
    // With no devices at all, the message leaves out the list of available ones.
    EXPECT_EQ(start_error(std::make_shared<FakeHost>(), {"Studio"}), "audio device error: output device not found: Studio");

    FakeDeviceSpec no_format = device_named("Fake");
    no_format.default_config = std::unexpected(HostError{"busy"});
    EXPECT_EQ(start_error(host_with_default(no_format)),
              "audio device error: could not read the default output format: busy");

    FakeDeviceSpec no_build = device_named("Fake");
    // Both errors are needed for a failure: with the fixed-buffer error alone, the start falls
    // back to the device's own buffer and succeeds.
    no_build.fixed_build_error = "period";
    no_build.default_build_error = "format";
    EXPECT_EQ(start_error(host_with_default(no_build)),
              "audio stream error: output stream failed with fixed buffer (period); default buffer also failed: format");

    FakeDeviceSpec no_play = device_named("Fake");
    no_play.play_error = "suspended";
    EXPECT_EQ(start_error(host_with_default(no_play)), "audio stream error: could not start the output stream: suspended");

    EXPECT_EQ(start_error(host_with_default(), {}, constant_track(0.1f, 0)),
              "invalid input: the playback tracks contained no playable samples");
    playback::TrackSources rateless;
    rateless.push_back({std::nullopt, test::mono_source(std::vector<float>(10, 0.1f), 0)});
    EXPECT_EQ(start_error(host_with_default(), {}, rateless), "unsupported sample rate: 0");
}

TEST(StartPlayback, DeviceChoiceAndLabel) {
    auto host = std::make_shared<FakeHost>();
    FakeDeviceSpec unnamed;
    unnamed.name = std::nullopt;
    // The unnamed device comes first, so the search has to pass over a name that cannot be read
    // before it reaches "Studio".
    host->devices = {std::make_shared<FakeDevice>(unnamed), std::make_shared<FakeDevice>(device_named("Studio"))};
    auto r = start_playback(host, {"Studio", std::nullopt, 2048, false}, constant_track(0.1f, 4800), {}, 0);
    ASSERT_TRUE(r) << message(r.error());
    EXPECT_EQ(r->worker.info().device_label, "Studio");
    // The device that was passed over must not have had a stream built on it, even for a moment.
    EXPECT_EQ(host->devices[0]->builds().size(), 0u);

    auto anonymous = host_with_default(unnamed);
    auto d = start_playback(anonymous, {std::nullopt, std::nullopt, 2048, false}, constant_track(0.1f, 4800), {}, 0);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->worker.info().device_label, "default");
}

TEST(StartPlayback, BufferFrames) {
    struct Case {
        std::uint32_t requested;
        std::optional<BufferSizeRange> range;
        std::uint32_t chosen;
    };
    // Zero asks for the default of 512; without a device range, 8 is raised to 16 and 100000
    // lowered to 16384. With a range the request is held inside it, so 2048 in 256..1024 becomes
    // 1024 and 100 becomes 256. A 0..0 range sets no limit, and the reversed 1024..256 is
    // tolerated and gives 1024 for 2048.
    const Case cases[] = {{0, std::nullopt, 512},      {8, std::nullopt, 16},        {100000, std::nullopt, 16384},
                          {2048, BufferSizeRange{256, 1024}, 1024}, {100, BufferSizeRange{256, 1024}, 256},
                          {2048, BufferSizeRange{0, 0}, 2048},      {2048, BufferSizeRange{1024, 256}, 1024},
                          {100, BufferSizeRange{0, 64}, 64}};
    for (const auto& c : cases) EXPECT_EQ(choose_buffer_frames(c.requested, c.range), c.chosen) << c.requested;
}

TEST(StartPlayback, DefaultBufferFallbackReportsTheChosenSize) {
    FakeDeviceSpec spec = device_named("Fake", OutputConfig{2, 44100, SampleFormat::I16, BufferSizeRange{64, 4096}});
    spec.fixed_build_error = "no such period";
    auto host = host_with_default(spec);
    auto r = start_playback(host, {std::nullopt, std::nullopt, 2048, false}, constant_track(0.1f, 4800, 44100), {}, 0);
    ASSERT_TRUE(r) << message(r.error());
    const auto builds = host->default_device->builds();
    // The first attempt asks for 2048 frames, which 64..4096 allows; after it fails, the second
    // leaves the size to the device. The info still reports 2048.
    ASSERT_EQ(builds.size(), 2u);
    EXPECT_EQ(builds[0]->buffer_frames, 2048u);
    EXPECT_EQ(builds[1]->buffer_frames, std::nullopt);
    EXPECT_EQ(r->worker.info().buffer_frames, 2048u);
    EXPECT_EQ(r->worker.info().sample_rate, 44100u);
    EXPECT_TRUE(builds[1]->playing());
}

TEST(StartPlayback, SampleRateChoice) {
    const OutputConfig defaults{2, 48000, SampleFormat::F32, std::nullopt};
    FakeDeviceSpec spec = device_named("Fake", defaults);
    // The order matters: 22050 also fits the first range, but that one is I16 while the default is
    // F32, so the third range must win. The second has the right format but six channels.
    spec.ranges = std::vector<ConfigRange>{{2, 8000, 32000, SampleFormat::I16, std::nullopt},
                                           {6, 8000, 192000, SampleFormat::F32, std::nullopt},
                                           {2, 8000, 192000, SampleFormat::F32, std::nullopt}};
    struct Case {
        std::uint32_t rate;
        std::uint16_t channels;
        SampleFormat format;
        std::uint32_t used;
        int range_queries;
    };
    // 48000 is already the default rate, so the ranges are not queried. 384000 lies outside all
    // three ranges, so the start falls back to 48000 after one query.
    for (const Case c : {Case{48000, 2, SampleFormat::F32, 48000, 0}, Case{96000, 2, SampleFormat::F32, 96000, 1},
                         Case{22050, 2, SampleFormat::F32, 22050, 1}, Case{384000, 2, SampleFormat::F32, 48000, 1}}) {
        auto host = host_with_default(spec);
        auto r = start_playback(host, {std::nullopt, c.rate, 256, false}, constant_track(0.1f, 4800), {}, 0);
        ASSERT_TRUE(r) << message(r.error());
        const auto b = host->default_device->last_build();
        EXPECT_EQ(b->config.sample_rate, c.used) << c.rate;
        EXPECT_EQ(b->config.channels, c.channels);
        EXPECT_EQ(b->config.format, c.format);
        EXPECT_EQ(host->default_device->range_queries(), c.range_queries);
    }
    // No range with the default's layout: the first that holds the rate.
    spec.ranges = std::vector<ConfigRange>{{1, 8000, 96000, SampleFormat::I32, std::nullopt}};
    auto host = host_with_default(spec);
    auto r = start_playback(host, {std::nullopt, 96000, 256, false}, constant_track(0.1f, 4800), {}, 0);
    ASSERT_TRUE(r);
    // 96000 is the upper end of 8000..96000, so the bounds are inclusive, and the stream takes the
    // range's single channel instead of the default's two.
    EXPECT_EQ(r->worker.info().channels, 1);
    EXPECT_EQ(host->default_device->last_build()->config.format, SampleFormat::I32);
}

// Holds the worker inside device selection until released.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    // The predicate makes a release before the wait count too. The gate stays open once released,
    // so later calls pass straight through.
    void wait() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return open; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
};

TEST(StartPlayback, SlowDeviceSelectionRunsOutOfBudgetAndTheWorkerEndsByItself) {
    auto host = host_with_default();
    auto gate = std::make_shared<Gate>();
    // The lambda shares ownership of the gate, because the worker may still be using it after
    // start_playback has returned.
    host->on_select = [gate] { gate->wait(); };
    std::weak_ptr<FakeHost> watch = host;
    // Moving the host in leaves the test with only the weak pointer, so it expires once the worker
    // has let go of its own reference.
    auto r = start_playback(std::move(host), {}, constant_track(0.1f, 4800), {}, 0,
                            StartOptions{std::chrono::milliseconds(30)});
    ASSERT_FALSE(r);
    EXPECT_EQ(message(r.error()), "audio stream start timed out after 30 ms");
    EXPECT_EQ(message(playback::PlaybackError::start_timed_out(5000)), "audio stream start timed out after 5000 ms");
    gate->release();
    // The detached worker finds nobody waiting and lets go of the host.
    for (int i = 0; i < 2000 && !watch.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(watch.expired());
}

// A source whose audio is not ready until the gate opens, as a long preparation would be.
class GatedSource : public playback::PlaybackSource {
public:
    GatedSource(std::shared_ptr<Gate> gate, pcm::AudioBuffer audio) : gate_(std::move(gate)), audio_(std::move(audio)) {}
    const pcm::AudioBuffer& buffer() const override {
        // Every read waits on the gate, so whichever thread prepares the track is held until the
        // release.
        gate_->wait();
        return audio_;
    }

private:
    std::shared_ptr<Gate> gate_;
    pcm::AudioBuffer audio_;
};

TEST(StartPlayback, TrackPreparationDoesNotCountAgainstTheBudget) {
    auto gate = std::make_shared<Gate>();
    playback::TrackSources slow;
    slow.push_back({std::nullopt, std::make_shared<GatedSource>(
                                      gate, pcm::AudioBuffer{pcm::ChannelLayout::mono(), std::vector<float>(4800, 0.1f), 48000, false})});
    std::thread opener([gate] {
        // 600 ms is four times the 150 ms budget, so the start would time out if preparation were
        // counted.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        gate->release();
    });
    auto r = start_playback(host_with_default(), {std::nullopt, std::nullopt, 512, false}, std::move(slow), {}, 0,
                            StartOptions{std::chrono::milliseconds(150)});
    // Joined before the assertion: a failing ASSERT returns from the test, and destroying a
    // joinable std::thread ends the program.
    opener.join();
    ASSERT_TRUE(r) << message(r.error());
}

TEST(StartPlayback, ReleasingTheHandleStopsAndDropsTheStream) {
    auto host = host_with_default();
    auto r = start_playback(host, {}, constant_track(0.1f, 4800), {}, 0);
    ASSERT_TRUE(r);
    // The test's own reference keeps the record alive after the stream is gone, so it can still be
    // asked below.
    const auto record = host->default_device->last_build();
    EXPECT_TRUE(record->playing());
    std::vector<float> buf(256);
    EXPECT_TRUE(record->pump(buf.data(), buf.size()));
    // Assigning an error destroys the handle held in the result. The record is checked at once,
    // without polling, so the release has to wait until the stream is destroyed.
    r = std::unexpected(playback::PlaybackError{});
    EXPECT_TRUE(record->dropped());
    EXPECT_FALSE(record->pump(buf.data(), buf.size()));
}

TEST(StartPlayback, StreamErrorsOnlySetTheStatus) {
    auto host = host_with_default();
    auto r = start_playback(host, {}, constant_track(0.1f, 4800), {}, 0);
    ASSERT_TRUE(r);
    const auto record = host->default_device->last_build();
    EXPECT_EQ(output_status_message(r->worker.state().status), std::nullopt);
    record->raise_error(StreamErrorKind::Other);
    EXPECT_EQ(output_status_message(r->worker.state().status), "audio output backend reported a stream error");
    // The later error replaces the earlier one in the status.
    record->raise_error(StreamErrorKind::DeviceNotAvailable);
    EXPECT_EQ(output_status_message(r->worker.state().status), "audio output device is no longer available");
    // An error is reported but does not stop the stream; that is left to the owner of the handle.
    EXPECT_TRUE(record->playing());
    EXPECT_EQ(output_status_message(3), "audio output device is consuming samples without a playback clock");
    // Code 4 has no message, while an unrecognised one such as 200 gets the general text.
    EXPECT_EQ(output_status_message(4), std::nullopt);
    EXPECT_EQ(output_status_message(200), "audio output stream reported an unknown error");
}

TEST(StartPlayback, InitialSettingsReachTheRenderer) {
    auto host = host_with_default();
    playback::TransportSettings s;
    s.playing = true;
    // Neither value is usable as given: a NaN speed is taken as 1, and a master gain of 7 is
    // limited to 4.
    s.speed = std::nan("");
    s.master_gain = 7.0f;
    // The ramp must not delay the start: the first sample pumped below is already at full level.
    s.ramp_seconds = 0.5f;
    s.track_gains = {0.5f};
    auto r = start_playback(host, {std::nullopt, std::nullopt, 512, false}, constant_track(0.25f, 48000), s, 0);
    ASSERT_TRUE(r);
    std::vector<float> buf(1024);
    ASSERT_TRUE(host->default_device->last_build()->pump(buf.data(), buf.size()));
    // Gain 0.5 × master 4 on 0.25, speed 1: 0.5 on both channels, 512 frames on.
    EXPECT_FLOAT_EQ(buf[0], 0.5f);
    EXPECT_FLOAT_EQ(buf[1], 0.5f);
    EXPECT_EQ(r->transport->current_frame.load(), 512u);
    // A request for the largest 64-bit value is stored one lower, so that top value does not
    // become a pending position.
    r->transport->request_seek(~std::uint64_t{0});
    EXPECT_EQ(r->transport->pending_seek.load(), ~std::uint64_t{0} - 1);
}

}  // namespace
}  // namespace velmora::device
