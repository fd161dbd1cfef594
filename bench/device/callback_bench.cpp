// Device callback time per 2048-frame buffer with five stereo tracks, through the fake host:
// 60 s of output at 48 kHz, speed 1.25 (pitch shifters active), 16-bit stereo device.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "velmora/device/fake_host.hpp"
#include "velmora/device/player.hpp"
#include "velmora/pcm/audio_buffer.hpp"

namespace {

using namespace velmora;

// Plays five synthetic stereo clips through a player on a fake output device and times every
// buffer pull on its own, so the result is a distribution and not just a mean. The player is
// created first; the stream is then taken from the device and pumped by hand, without real-time
// pacing. The body runs once, so the library's own time covers all the pumps, while the
// percentiles go out as counters and in the printed line.
void BM_CallbackFiveTracks(benchmark::State& state) {
    constexpr std::uint32_t rate = 48000;
    constexpr std::size_t frames = 2048;
    auto host = std::make_shared<device::FakeHost>();
    host->default_device = std::make_shared<device::FakeDevice>(device::FakeDeviceSpec{
        "Fake", device::OutputConfig{2, rate, device::SampleFormat::I16, std::nullopt}, std::vector<device::ConfigRange>{},
        std::nullopt, std::nullopt, std::nullopt});
    std::vector<device::ChannelClip> clips;
    for (int t = 0; t < 5; ++t) {
        std::vector<float> s(2 * rate * 70);
        // The index runs over interleaved samples, so left and right take neighbouring points of
        // one sine. Five tracks of amplitude 0.2 sum to at most 1.0.
        for (std::size_t i = 0; i < s.size(); ++i) s[i] = 0.2f * std::sin(0.001f * static_cast<float>(i) * static_cast<float>(t + 1));
        clips.push_back({static_cast<device::MixerChannel>(t),
                         playback::make_playback_source(pcm::AudioBuffer{pcm::ChannelLayout::stereo(), std::move(s), rate, false})});
    }
    device::TransportState t = device::TransportState::make_default();
    t.muted = {};
    t.metronome = true;
    t.playing = true;
    t.speed = 1.25;
    auto player = device::Player::create(clips, 0.0, t, {host, {}, {}});
    if (!player) {
        state.SkipWithError(player.error().c_str());
        return;
    }
    auto stream = host->default_device->last_build();
    std::vector<std::int16_t> buf(2 * frames);
    // 2048 frames at 48 kHz last about 42,667 us, so the 5 % target printed below is about 2,133
    // us.
    const double period_us = 1e6 * frames / rate;
    for (auto _ : state) {
        std::vector<double> us;
        // 2,880,000 frames / 2048 is 1406.25; integer division gives 1406 pumps and drops the last
        // quarter buffer.
        const std::size_t buffers = 60 * rate / frames;
        us.reserve(buffers);
        for (std::size_t b = 0; b < buffers; ++b) {
            const auto t0 = std::chrono::steady_clock::now();
            stream->pump(buf.data(), buf.size());
            // The elapsed time is computed before push_back runs, so storing the value is not part
            // of the measurement.
            us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
        std::sort(us.begin(), us.end());
        // Both picks need the sorted order: with 1406 values the indices are 1391 here and 703 for
        // the median.
        const double p99 = us[us.size() * 99 / 100];
        state.counters["p99_us"] = p99;
        state.counters["median_us"] = us[us.size() / 2];
        state.counters["p99_pct_of_period"] = 100.0 * p99 / period_us;
        (*player)->seek_seconds(0.0);
    }
    std::printf("callback p99 %.1f us per %zu frames = %.2f %% of the %.1f us period (target <= 5 %%)\n",
                state.counters["p99_us"].value, frames, state.counters["p99_pct_of_period"].value, period_us);
    player->reset();
}
BENCHMARK(BM_CallbackFiveTracks)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
