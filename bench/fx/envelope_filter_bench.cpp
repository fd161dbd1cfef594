// The envelope filter in seconds per sample (stereo, 48 kHz, a plucked bass-like line of
// decaying notes over noise) beside calf's envelope filter. Target: at or below the peer.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "fx_probe.hpp"
#include "peer_bench.hpp"
#include "plugin_host.hpp"
#include "velmora/fx/modulation/envelope_filter.hpp"

namespace {

using velmora::bench::PluginHost;
namespace probe = velmora::fx::probe;

constexpr double rate = 48000.0;
constexpr std::size_t frames = 48000;

// Built on the first call and shared afterwards, so generating the signal costs nothing in later
// calls and both benchmarks get the same input. The reference is mutable because the runs need the
// output vectors.
velmora::bench::StereoBuffers& buffers() {
    static velmora::bench::StereoBuffers b = [] {
        velmora::bench::StereoBuffers s;
        s.out_l.resize(frames);
        s.out_r.resize(frames);
        const auto hiss = probe::noise(frames, 41, 0.05);
        const double notes[] = {55.0, 82.4, 73.4, 98.0};
        for (std::size_t i = 0; i < frames; ++i) {
            // Time restarts every 6000 frames, or 0.125 s, so each note starts at sine phase zero
            // with full amplitude. The envelope falls from 0.7 to about 0.33 (0.7 · e^-0.75)
            // before the next note. The 48,000 frames hold eight notes, the four pitches twice:
            // frame 24,000 is back at 55 Hz.
            const double t = static_cast<double>(i % 6000) / rate;
            const double f = notes[(i / 6000) % 4];
            const double x = 0.7 * std::exp(-t * 6.0) * std::sin(2.0 * std::numbers::pi * f * t) + hiss[i];
            s.in_l.push_back(static_cast<float>(x));
            // The channels differ in level but not in waveform.
            s.in_r.push_back(static_cast<float>(0.9 * x));
        }
        return s;
    }();
    return b;
}

void BM_EnvelopeFilter(benchmark::State& state) {
    // Values go by position; 115, 1.9, 0.84, 3.2 and 160 reappear as the peer's lower, res, mix,
    // attack and release, so edit both lists together.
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

}  // namespace
