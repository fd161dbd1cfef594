// The multiband compressor, the rotary speaker and the stereo phaser in seconds per sample
// (stereo, 48 kHz, noise with level steps every 100 ms between -36 and -3 dBFS, at their
// defaults) beside their peers: calf's multiband compressor; tap_rotspeak and calf's rotary
// speaker; swh's lfo_phaser and calf's phaser. Target: at or below the peers.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "fx_probe.hpp"
#include "peer_bench.hpp"
#include "plugin_host.hpp"
#include "velmora/fx/modulation/rotary_speaker.hpp"
#include "velmora/fx/modulation/stereo_phaser.hpp"
#include "velmora/fx/multiband/multiband.hpp"

namespace {

using namespace velmora::fx;
using velmora::bench::PluginHost;

constexpr double rate = 48000.0;
// One second at `rate`; it sizes the buffers and sets the sample count reported for the peers.
constexpr std::size_t frames = 48000;

velmora::bench::StereoBuffers& buffers() { return velmora::bench::level_step_buffers(frames, 31, 32); }

template <typename F>
void run_frames(benchmark::State& state, F&& frame) {
    velmora::bench::run_frames(state, buffers(), std::forward<F>(frame));
}

void run_peer(benchmark::State& state, std::expected<PluginHost, std::string> host) {
    // The `expected` is passed on untested, so a plugin that fails to load is left to the shared
    // helper. The count is 2 · 48,000 = 96,000 samples, both channels together.
    velmora::bench::run_peer(state, std::move(host), buffers(), 2.0 * frames);
}

// Read by position: five leading values, then three rows of nine starting at indices 5, 14 and 23,
// 32 in total. A value added to one row shifts everything after it.
const std::vector<double> multiband_defaults{180, 2800, 1, 1, 0,
                                             -24, 2.5, 24, 160, 6, 12, 0, 0.8, 18,
                                             -22, 2, 12, 110, 6, 12, 0, 0.8, 12,
                                             -26, 2.5, 4, 75, 6, 12, 0, 0.65, 6};

void BM_Multiband(benchmark::State& state) {
    // Created outside the measured loop and captured by reference, so its state carries over from
    // frame to frame and setup is not timed.
    Multiband m = Multiband::create(48000.0f, multiband_defaults);
    run_frames(state, [&](float l, float r) { return m.process(l, r); });
}
BENCHMARK(BM_Multiband);

void BM_Peer_CalfMultibandCompressor(benchmark::State& state) {
    // Every band on (calf bypasses them by default).
    run_peer(state, PluginHost::lv2("http://calf.sourceforge.net/plugins/MultibandCompressor", rate,
                                    {{"bypass0", 0.0f}, {"bypass1", 0.0f}, {"bypass2", 0.0f}, {"bypass3", 0.0f}}));
}
BENCHMARK(BM_Peer_CalfMultibandCompressor);

void BM_RotarySpeaker(benchmark::State& state) {
    // 6.65 at index 5 and 5.95 at index 9 are the horn and rotor frequencies given to tap_rotspeak
    // below; keep the two lists in step.
    const std::vector<double> v{1, 0, 1, 1, 0.88, 6.65, 270, 480, 0.68, 5.95, 1250, 1900, 800, 0.62, 100, 0.82,
                                14000, 0};
    // The layout is planned from the sample rate first, and `create` then combines it with the
    // values, so both steps need the same rate as the buffers.
    RotarySpeaker s = RotarySpeaker::create(*RotaryLayout::plan(48000.0f), v);
    run_frames(state, [&](float l, float r) { return s.process(l, r); });
}
BENCHMARK(BM_RotarySpeaker);

void BM_Peer_TapRotspeak(benchmark::State& state) {
    run_peer(state, PluginHost::ladspa("/usr/lib/ladspa/tap_rotspeak.so", "tap_rotspeak", rate,
                                       {{"Rotor Frequency [Hz]", 5.95f}, {"Horn Frequency [Hz]", 6.65f}}));
}
BENCHMARK(BM_Peer_TapRotspeak);

void BM_Peer_CalfRotarySpeaker(benchmark::State& state) {
    // The empty list sets no controls, so unlike tap_rotspeak this peer is not matched to the
    // speeds above.
    run_peer(state, PluginHost::lv2("http://calf.sourceforge.net/plugins/RotarySpeaker", rate, {}));
}
BENCHMARK(BM_Peer_CalfRotarySpeaker);

void BM_StereoPhaser(benchmark::State& state) {
    // The first three values, 0.45, 0.65 and 0.35, are the rate, depth and feedback handed to
    // swh's phaser.
    const std::vector<double> v{0.45, 0.65, 0.35, 0.5, 1, 870, 0.18, 0, 0.45, 78, 0, 6400, 0, 0, 0, 165};
    StereoPhaser p = StereoPhaser::create(48000.0f, v);
    // The third argument stays at 120.0 for all frames, so the cost of a change in it is not part
    // of this figure.
    run_frames(state, [&](float l, float r) { return p.process(l, r, 120.0); });
}
BENCHMARK(BM_StereoPhaser);

void BM_Peer_SwhLfoPhaser(benchmark::State& state) {
    run_peer(state, PluginHost::ladspa("/usr/lib/ladspa/phasers_1217.so", "lfoPhaser", rate,
                                       {{"LFO rate (Hz)", 0.45f}, {"LFO depth", 0.65f}, {"Feedback", 0.35f}}));
}
BENCHMARK(BM_Peer_SwhLfoPhaser);

void BM_Peer_CalfPhaser(benchmark::State& state) {
    run_peer(state, PluginHost::lv2("http://calf.sourceforge.net/plugins/Phaser", rate,
                                    {{"stages", static_cast<float>(state.range(0))}}));
}
// Registers two runs; `state.range(0)` is 6 in the first and 12 in the second, which shows how the
// peer's cost grows with its stage count.
BENCHMARK(BM_Peer_CalfPhaser)->Arg(6)->Arg(12);

}  // namespace
