// Modulation and pitch processors in seconds per sample (stereo, 48 kHz, noise), each beside its
// peers in the same run: the flanger beside swh's flanger and tap_chorusflanger, the stereo chorus
// at four voices beside swh's multivoice chorus (four voices). Target: at or below the peers.
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "fx_probe.hpp"
#include "peer_bench.hpp"
#include "plugin_host.hpp"
#include "velmora/fx/modulation/flanger.hpp"
#include "velmora/fx/modulation/stereo_chorus.hpp"

namespace {

using namespace velmora::fx;
using velmora::bench::PluginHost;

constexpr double rate = 48000.0;
constexpr std::size_t frames = 4096;

velmora::bench::StereoBuffers& buffers() {
    static velmora::bench::StereoBuffers b = [] {
        velmora::bench::StereoBuffers s;
        s.out_l.resize(frames);
        s.out_r.resize(frames);
        const auto l = probe::noise(frames, 31, 0.5), r = probe::noise(frames, 32, 0.5);
        s.in_l.assign(l.begin(), l.end());
        s.in_r.assign(r.begin(), r.end());
        return s;
    }();
    return b;
}

template <typename Processor>
void run_frames(benchmark::State& state, Processor& p) {
    velmora::bench::StereoBuffers& b = buffers();
    for (auto _ : state) {
        for (std::size_t i = 0; i < frames; ++i) {
            const auto [l, r] = p.process(b.in_l[i], b.in_r[i]);
            b.out_l[i] = l;
            b.out_r[i] = r;
        }
        benchmark::DoNotOptimize(b.out_l.data());
        benchmark::ClobberMemory();
    }
    velmora::bench::per_sample(state, 2.0 * frames);
}

void peer(benchmark::State& state, std::expected<PluginHost, std::string> host) {
    velmora::bench::run_peer(state, std::move(host), buffers(), 2.0 * frames);
}

void BM_Flanger(benchmark::State& state) {
    Flanger f = Flanger::create(FlangerLayout::at(rate), std::array<double, 8>{0.24, 3.8, 2.9, 0.5, 7000, 90, 0, 0.5});
    run_frames(state, f);
}
BENCHMARK(BM_Flanger);

void BM_Peer_SwhFlanger(benchmark::State& state) {
    peer(state, PluginHost::ladspa("/usr/lib/ladspa/flanger_1191.so", "flanger", rate,
                                   {{"Delay base (ms)", 3.8f}, {"Max slowdown (ms)", 2.9f}, {"Feedback", 0.5f}}));
}
BENCHMARK(BM_Peer_SwhFlanger);

void BM_Peer_TapChorusFlanger(benchmark::State& state) {
    peer(state, PluginHost::ladspa("/usr/lib/ladspa/tap_chorusflanger.so", "tap_chorusflanger", rate, {}));
}
BENCHMARK(BM_Peer_TapChorusFlanger);

void BM_StereoChorus4(benchmark::State& state) {
    StereoChorusSettings s;
    s.voices = 4;
    StereoChorus c = StereoChorus::create(StereoChorusLayout::at(rate), s);
    run_frames(state, c);
}
BENCHMARK(BM_StereoChorus4);

void BM_Peer_SwhMultivoiceChorus4(benchmark::State& state) {
    peer(state, PluginHost::ladspa("/usr/lib/ladspa/multivoice_chorus_1201.so", "multivoiceChorus", rate,
                                   {{"Number of voices", 4.0f}}));
}
BENCHMARK(BM_Peer_SwhMultivoiceChorus4);

}  // namespace
