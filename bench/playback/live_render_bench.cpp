#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "velmora/fx/pitch_shifter.hpp"
#include "velmora/playback/buffer_player.hpp"

namespace {

using namespace velmora;
using namespace velmora::playback;

constexpr std::uint32_t rate = 48000;
constexpr std::size_t block = 2048;  // the buffer size the player asks of the device

// Five stereo recordings of ten seconds, as read in place at the output rate.
std::vector<PlaybackTrack> five_stereo_tracks() {
    TrackSources sources;
    for (int t = 0; t < 5; ++t) {
        std::vector<float> s(2 * 10 * rate);
        for (std::size_t i = 0; i < s.size(); ++i) s[i] = 0.1f * std::sin(0.003f * static_cast<float>((t + 1) * i));
        sources.push_back({std::nullopt, make_playback_source(pcm::AudioBuffer{pcm::ChannelLayout::stereo(), std::move(s), rate, false})});
    }
    return std::move(*BufferPlayer::build_tracks(std::move(sources), rate));
}

// One device block: settings, mix of five tracks at the given speed (with a loop), then the
// two pitch shifters at the compensating shift. Reported per output frame; target ≤ 200 ns.
void BM_LiveRenderWithPitchShift(benchmark::State& state) {
    const double speed = static_cast<double>(state.range(0)) / 100.0;
    TransportSettings s;
    s.playing = true;
    s.mode_word = 1;
    s.speed = speed;
    s.loop_active = true;
    s.loop_start = rate;
    s.loop_end = 9 * rate;
    s.ramp_seconds = 0.004f;
    s.track_gains = {1.0f, 0.8f, 0.6f, 0.4f, 0.7f};
    auto start = BufferPlayer::create(rate, five_stereo_tracks(), s, 0);
    fx::PitchShifter left_shifter(static_cast<float>(rate));
    fx::PitchShifter right_shifter(static_cast<float>(rate));
    const auto semitones = static_cast<float>(-12.0 * std::log2(speed));
    std::vector<float> l(block);
    std::vector<float> r(block);
    for (auto _ : state) {
        left_shifter.set_semitones(semitones);
        right_shifter.set_semitones(semitones);
        start.player.render(l, r);
        for (std::size_t i = 0; i < block; ++i) l[i] = left_shifter.process(l[i]);
        for (std::size_t i = 0; i < block; ++i) r[i] = right_shifter.process(r[i]);
        benchmark::DoNotOptimize(l.data());
        benchmark::DoNotOptimize(r.data());
    }
    const double frames = static_cast<double>(state.iterations()) * static_cast<double>(block);
    // Seconds per output frame; printed with an SI prefix ("95n" is 95 ns).
    state.counters["per_frame"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LiveRenderWithPitchShift)->Arg(50)->Arg(100)->Arg(150)->Unit(benchmark::kMicrosecond);

// The mix alone, without the shifters.
void BM_LiveRenderMixOnly(benchmark::State& state) {
    TransportSettings s;
    s.playing = true;
    s.mode_word = 1;
    s.speed = 1.25;
    s.loop_active = true;
    s.loop_start = rate;
    s.loop_end = 9 * rate;
    s.ramp_seconds = 0.004f;
    auto start = BufferPlayer::create(rate, five_stereo_tracks(), s, 0);
    std::vector<float> l(block);
    std::vector<float> r(block);
    for (auto _ : state) {
        start.player.render(l, r);
        benchmark::DoNotOptimize(l.data());
    }
    state.counters["per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * block,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LiveRenderMixOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
