// The envelope filter in seconds per sample (stereo, 48 kHz, a plucked bass-like line of
// decaying notes over noise) beside calf's envelope filter; the resonance suppressor's mean and
// worst frame over 10 s of noise with ringing tones, beside the 20.8 µs frame period (its
// analysis is spread over the frames). Targets: at or below the peer; the worst frame under
// 10 % of the period.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

#include "fx_probe.hpp"
#include "peer_bench.hpp"
#include "plugin_host.hpp"
#include "velmora/fx/modulation/envelope_filter.hpp"
#include "velmora/fx/resonance/resonance.hpp"

namespace {

using velmora::bench::PluginHost;
namespace probe = velmora::fx::probe;

constexpr double rate = 48000.0;
constexpr std::size_t frames = 48000;

velmora::bench::StereoBuffers& buffers() {
    static velmora::bench::StereoBuffers b = [] {
        velmora::bench::StereoBuffers s;
        s.out_l.resize(frames);
        s.out_r.resize(frames);
        const auto hiss = probe::noise(frames, 41, 0.05);
        const double notes[] = {55.0, 82.4, 73.4, 98.0};
        for (std::size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i % 6000) / rate;
            const double f = notes[(i / 6000) % 4];
            const double x = 0.7 * std::exp(-t * 6.0) * std::sin(2.0 * std::numbers::pi * f * t) + hiss[i];
            s.in_l.push_back(static_cast<float>(x));
            s.in_r.push_back(static_cast<float>(0.9 * x));
        }
        return s;
    }();
    return b;
}

void BM_EnvelopeFilter(benchmark::State& state) {
    const std::vector<double> v{115, 3.75, 1.9, 0.84, -0.3, 0, 145, -1, -24, 3.2, 160, 0.6, 1, 45, 3600, 0.26, 16, 0};
    velmora::fx::EnvelopeFilter e = velmora::fx::EnvelopeFilter::create(48000.0f, v);
    velmora::bench::run_processor(state, e, buffers());
}
BENCHMARK(BM_EnvelopeFilter);

void BM_Peer_CalfEnvelopeFilter(benchmark::State& state) {
    velmora::bench::run_peer(state,
                             PluginHost::lv2("http://calf.sourceforge.net/plugins/EnvelopeFilter", rate,
                                             {{"mix", 0.84f}, {"res", 1.9f}, {"attack", 3.2f}, {"release", 160.0f},
                                              {"lower", 115.0f}, {"upper", 1540.0f}}),
                             buffers(), 2.0 * frames);
}
BENCHMARK(BM_Peer_CalfEnvelopeFilter);

// 2 s of frames, each timed on its own, over five passes from a reset (the processor is
// deterministic, so each pass runs the same work): a frame's time is its fastest pass, which
// keeps preemption by other processes out of the worst frame; the raw worst is reported too.
void BM_Resonance_ProcessFrame(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    constexpr std::size_t total = 96000, passes = 5;
    const auto noise = probe::noise(total, 43, 0.1);
    std::vector<float> in(total);
    for (std::size_t i = 0; i < total; ++i) {
        const double t = static_cast<double>(i) / rate;
        in[i] = static_cast<float>(noise[i] + 0.2 * std::sin(2.0 * std::numbers::pi * 3000.0 * t) +
                                   0.1 * std::sin(2.0 * std::numbers::pi * 4700.0 * t));
    }
    const std::vector<double> v{1400, 5800, 10, 9, -48, 14, 18, 7, 100, 1, 0};
    velmora::fx::Resonance r = velmora::fx::Resonance::create(velmora::fx::AnalysisLayout::at_rate(48000.0f), v);
    std::vector<double> fastest(total), raw_worst(1, 0.0);
    double sum_ns = 0.0;
    for (auto _ : state) {
        std::fill(fastest.begin(), fastest.end(), 1e300);
        raw_worst[0] = 0.0;
        sum_ns = 0.0;
        for (std::size_t pass = 0; pass < passes; ++pass) {
            r.reset();
            for (std::size_t n = 0; n < total; ++n) {
                const auto t0 = clock::now();
                const auto y = r.process(in[n], -in[n]);
                const auto t1 = clock::now();
                benchmark::DoNotOptimize(y);
                const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
                fastest[n] = std::min(fastest[n], ns);
                raw_worst[0] = std::max(raw_worst[0], ns);
                sum_ns += ns;
            }
        }
    }
    const double period_ns = 1e9 / rate;
    const double worst_ns = *std::max_element(fastest.begin(), fastest.end());
    state.counters["mean_frame_ns"] = sum_ns / (total * passes);
    state.counters["worst_frame_ns"] = worst_ns;
    state.counters["worst_share_of_period_pct"] = 100.0 * worst_ns / period_ns;
    state.counters["raw_worst_frame_ns"] = raw_worst[0];
}
BENCHMARK(BM_Resonance_ProcessFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
