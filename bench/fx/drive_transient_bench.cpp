// The four-times oversampler, saturation, harmonic drive and transient shaper in seconds per
// sample (stereo, 48 kHz, noise with level steps every 100 ms between -36 and -3 dBFS, at their
// defaults), beside their peers in the same run: libsoxr converting the same signal to 192 kHz
// and back (HQ; a different job, so an order-of-magnitude reference only); swh's valve
// saturation and calf's saturator; swh's transient mangler and calf's transient designer. The
// harmonic drive (six oversamplers per frame) has no peer. Target: at or below the peers.
#include <benchmark/benchmark.h>

#include <soxr.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "peer_bench.hpp"
#include "plugin_host.hpp"
#include "velmora/fx/distortion/harmonic_drive.hpp"
#include "velmora/fx/distortion/saturation.hpp"
#include "velmora/fx/dynamics/transient_shaper.hpp"
#include "velmora/fx/oversample/oversampler.hpp"

namespace {

using namespace velmora::fx;
using velmora::bench::PluginHost;

constexpr double rate = 48000.0;
constexpr std::size_t frames = 48000;

velmora::bench::StereoBuffers& buffers() { return velmora::bench::level_step_buffers(frames, 41, 42); }

template <typename F>
void run_frames(benchmark::State& state, F&& frame) {
    velmora::bench::run_frames(state, buffers(), std::forward<F>(frame));
}

void run_peer(benchmark::State& state, std::expected<PluginHost, std::string> host) {
    velmora::bench::run_peer(state, std::move(host), buffers(), 2.0 * frames);
}

void BM_Oversampler_UpDown(benchmark::State& state) {
    std::array<Oversampler, 2> o{Oversampler::create(), Oversampler::create()};
    run_frames(state, [&](float l, float r) {
        std::array<float, 2> y{l, r};
        Oversampler::step_channels<2>({&o[0], &o[1]}, y, [](float t) { return t; });
        return y;
    });
}
BENCHMARK(BM_Oversampler_UpDown);

// One stream up to 192 kHz and one back down, fed in 256-frame blocks of interleaved stereo.
void BM_Peer_Soxr4xUpDown(benchmark::State& state) {
    velmora::bench::StereoBuffers& b = buffers();
    std::vector<float> in(2 * frames), up(2 * 4 * 512), down(2 * (frames + 512));
    for (std::size_t i = 0; i < frames; ++i) {
        in[2 * i] = b.in_l[i];
        in[2 * i + 1] = b.in_r[i];
    }
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t rt = soxr_runtime_spec(1);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_error_t err = nullptr;
    soxr_t to4 = soxr_create(rate, 4 * rate, 2, &err, &io, &q, &rt);
    soxr_t to1 = soxr_create(4 * rate, rate, 2, &err, &io, &q, &rt);
    if (err != nullptr) {
        state.SkipWithError(err);
        return;
    }
    for (auto _ : state) {
        std::size_t out = 0;
        for (std::size_t p = 0; p < frames; p += 256) {
            const std::size_t n = std::min<std::size_t>(256, frames - p);
            std::size_t used = 0, made = 0, used_down = 0, made_down = 0;
            soxr_process(to4, in.data() + 2 * p, n, &used, up.data(), 4 * 512, &made);
            soxr_process(to1, up.data(), made, &used_down, down.data() + 2 * out, std::min<std::size_t>(512, frames + 512 - out), &made_down);
            out += made_down;
        }
        benchmark::DoNotOptimize(down.data());
        benchmark::ClobberMemory();
    }
    soxr_delete(to4);
    soxr_delete(to1);
    velmora::bench::per_sample(state, 2.0 * frames);
}
BENCHMARK(BM_Peer_Soxr4xUpDown);

void BM_Saturation(benchmark::State& state) {
    Saturation s = Saturation::create(48000.0f, std::vector<double>{7, 0, 0.25, 15, 18000, 0.45, 0, 1});
    run_frames(state, [&](float l, float r) { return s.process(l, r); });
}
BENCHMARK(BM_Saturation);

void BM_Peer_SwhValve(benchmark::State& state) {
    run_peer(state, PluginHost::ladspa("/usr/lib/ladspa/valve_1209.so", "valve", rate,
                                       {{"Distortion level", 0.5f}, {"Distortion character", 0.5f}}));
}
BENCHMARK(BM_Peer_SwhValve);

void BM_Peer_CalfSaturator(benchmark::State& state) {
    run_peer(state, PluginHost::lv2("http://calf.sourceforge.net/plugins/Saturator", rate, {}));
}
BENCHMARK(BM_Peer_CalfSaturator);

void BM_HarmonicDrive(benchmark::State& state) {
    HarmonicDrive h = HarmonicDrive::create(
        48000.0f, std::vector<double>{180, 2800, 1, 0, 0.55, 0, 3, 0, 0.22, 0, 0.3, 8, 1, 0.45, 0, 0.4, 4, 2, 0.2, 0, 0.2});
    run_frames(state, [&](float l, float r) { return h.process(l, r); });
}
BENCHMARK(BM_HarmonicDrive);

void BM_TransientShaper(benchmark::State& state) {
    TransientShaper t = TransientShaper::create(48000.0f, std::vector<double>{4, 0, 1.8, 45, 1, 0, 0, 1});
    run_frames(state, [&](float l, float r) { return t.process(l, r); });
}
BENCHMARK(BM_TransientShaper);

void BM_Peer_SwhTransientMangler(benchmark::State& state) {
    run_peer(state, PluginHost::ladspa("/usr/lib/ladspa/transient_1206.so", "transient", rate,
                                       {{"Attack speed", 0.5f}, {"Sustain time", 0.0f}}));
}
BENCHMARK(BM_Peer_SwhTransientMangler);

void BM_Peer_CalfTransientDesigner(benchmark::State& state) {
    run_peer(state, PluginHost::lv2("http://calf.sourceforge.net/plugins/TransientDesigner", rate,
                                    {{"attack_boost", 4.0f}}));
}
BENCHMARK(BM_Peer_CalfTransientDesigner);

}  // namespace
