// Studio dynamics in seconds per sample (stereo, 48 kHz, loud noise): the limiter with each
// true-peak kernel tier forced, beside x42-dpl (true-peak mode) and swh's fast lookahead
// limiter; the expander beside swh's gate (also on level steps that cross its threshold); the
// de-esser beside tap_deesser and calf's deesser. Targets: the limiter at or below x42-dpl and
// above 50 times real time on one core (`real_time_factor`); the others at or below their peers.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "fx_probe.hpp"
#include "peer_bench.hpp"
#include "plugin_host.hpp"
#include "velmora/base/testing/forced_kernel_tier.hpp"
#include "velmora/fx/dynamics/de_esser.hpp"
#include "velmora/fx/dynamics/expander.hpp"
#include "velmora/fx/loudness/limiter.hpp"
#include "velmora/dsp/kernel_tier.hpp"

namespace {

using namespace velmora::fx;
using velmora::bench::PluginHost;

// One iteration is counted as one pass over `frames`, so with both constants at 48000 it stands
// for exactly one second of audio. Changing either constant shifts that ratio, which
// `real_time_factor` divides out, and the section length in `make_buffers`, which is written as a
// plain frame count.
constexpr double rate = 48000.0;
constexpr std::size_t frames = 48000;

// Loud noise near full scale; with `steps`, 100 ms sections alternate between -12 and -60 dBFS.
velmora::bench::StereoBuffers make_buffers(bool steps) {
    velmora::bench::StereoBuffers b;
    b.out_l.resize(frames);
    b.out_r.resize(frames);
    const auto l = probe::noise(frames, 31, 0.9), r = probe::noise(frames, 32, 0.9);
    // Sections are 4800 frames long, so frames 0 to 4799 are scaled by 0.25 (-12 dB) and 4800 to
    // 9599 by 0.001 (-60 dB). The second holds ten sections, starting loud and ending quiet, and
    // the two gains lie on either side of the gate's -40 dB threshold.
    for (std::size_t i = 0; i < frames; ++i) {
        const double g = steps ? ((i / 4800) % 2 == 0 ? 0.25 : 0.001) : 1.0;
        b.in_l.push_back(static_cast<float>(g * l[i]));
        // The right channel shares 70 % of the left and adds 30 % of a second noise, so the
        // channels are related but not equal. The weights sum to 1, which keeps the mix within the
        // larger peak of the two sources.
        b.in_r.push_back(static_cast<float>(g * (0.7 * l[i] + 0.3 * r[i])));
    }
    return b;
}

// Built on the first call and then shared, so benchmarks on loud noise start from one signal.
// Callers evaluate this as an argument, which keeps the noise generation out of the timed loop.
velmora::bench::StereoBuffers& loud() {
    static velmora::bench::StereoBuffers b = make_buffers(false);
    return b;
}

velmora::bench::StereoBuffers& stepped() {
    static velmora::bench::StereoBuffers b = make_buffers(true);
    return b;
}

// Frames per second of processing over the frame rate.
void real_time_factor(benchmark::State& state) {
    // The library multiplies the value by the iteration count and divides by the elapsed time.
    // With 1.0 s of audio per iteration, 1000 iterations in 2 s give a factor of 500.
    state.counters["real_time_factor"] =
        benchmark::Counter(static_cast<double>(frames) / rate, benchmark::Counter::kIsIterationInvariantRate);
}

template <typename Processor>
void run_frames(benchmark::State& state, Processor& p, velmora::bench::StereoBuffers& b) {
    velmora::bench::run_processor(state, p, b);
    real_time_factor(state);
}

// The `expected` is handed on unopened, so a plugin that failed to load is dealt with by the
// shared helper, not here. The count is 2.0 * 48000 = 96000 because the time is reported per
// sample and each frame has two.
void run_peer(benchmark::State& state, std::expected<PluginHost, std::string> host, velmora::bench::StereoBuffers& b) {
    velmora::bench::run_peer(state, std::move(host), b, 2.0 * frames);
    real_time_factor(state);
}

// Arg: 0 portable, 1 AVX2, 2 AVX-512.
void BM_Limiter(benchmark::State& state) {
    // The benchmark argument is cast straight to the enum, so the `Arg` values below must follow
    // the enumerators' numeric values.
    const auto tier = static_cast<velmora::dsp::KernelTier>(state.range(0));
    // The tier is forced before the limiter is created, so both its set-up and its processing run
    // under the chosen tier. After `SkipWithError` the library accepts a return without entering
    // the loop.
    if (!velmora::base::force_kernel_tier(tier)) {
        state.SkipWithError((std::string("tier not supported here: ") + velmora::dsp::kernel_tier_name(tier)).c_str());
        return;
    }
    state.SetLabel(velmora::dsp::kernel_tier_name(tier));
    Limiter limiter = Limiter::create(48000.0f, std::vector<double>{0, -1, 75, 0, 0.35, 0.65, 1, 1});
    run_frames(state, limiter, loud());
    // The forced tier is not tied to this function's scope, so without this call the next
    // benchmarks could run under it.
    velmora::base::reset_kernel_tier();
}
BENCHMARK(BM_Limiter)->Arg(0)->Arg(1)->Arg(2);

void BM_Peer_X42DplTruePeak(benchmark::State& state) {
    run_peer(state,
             PluginHost::lv2("http://gareus.org/oss/lv2/dpl#stereo", rate,
                             {{"threshold", -1.0f}, {"release", 0.075f}, {"truepeak", 1.0f}}),
             loud());
}
BENCHMARK(BM_Peer_X42DplTruePeak);

void BM_Peer_SwhFastLookaheadLimiter(benchmark::State& state) {
    run_peer(state,
             PluginHost::ladspa("/usr/lib/ladspa/fast_lookahead_limiter_1913.so", "fastLookaheadLimiter", rate,
                                {{"Limit (dB)", -1.0f}, {"Release time (s)", 0.075f}}),
             loud());
}
BENCHMARK(BM_Peer_SwhFastLookaheadLimiter);

// The values are matched by position, so their order matters. Both expander benchmarks take this
// list, which leaves the input signal as the only difference between them.
std::vector<double> expander_values() { return {-40, 3, 6, 30, 4, 0.8, 25, 90, 12, 0.25, 10, 80, 0, 1, 0, 1}; }

void BM_Expander(benchmark::State& state) {
    Expander x = Expander::create(48000.0f, 0, expander_values());
    run_frames(state, x, loud());
}
BENCHMARK(BM_Expander);

void BM_Expander_LevelSteps(benchmark::State& state) {
    Expander x = Expander::create(48000.0f, 0, expander_values());
    run_frames(state, x, stepped());
}
BENCHMARK(BM_Expander_LevelSteps);

// Each call loads a new host, so the loud and the stepped run do not share gate state. The numbers
// -40, 0.8, 25 and 90 also stand in `expander_values`; change them together to keep the comparison
// alike.
std::expected<PluginHost, std::string> swh_gate() {
    return PluginHost::ladspa("/usr/lib/ladspa/gate_1410.so", "gate", rate,
                              {{"LF key filter (Hz)", 80.0f},
                               {"HF key filter (Hz)", 20000.0f},
                               {"Threshold (dB)", -40.0f},
                               {"Attack (ms)", 0.8f},
                               {"Hold (ms)", 25.0f},
                               {"Decay (ms)", 90.0f},
                               {"Range (dB)", -30.0f}});
}

void BM_Peer_SwhGate(benchmark::State& state) { run_peer(state, swh_gate(), loud()); }
BENCHMARK(BM_Peer_SwhGate);

void BM_Peer_SwhGate_LevelSteps(benchmark::State& state) { run_peer(state, swh_gate(), stepped()); }
BENCHMARK(BM_Peer_SwhGate_LevelSteps);

void BM_DeEsser(benchmark::State& state) {
    DeEsser d = DeEsser::create(48000.0f, std::vector<double>{7000, 1.8, -25, 5, 10, 1.5, 60, 6, 3, 1, 1, 1, 0});
    run_frames(state, d, loud());
}
BENCHMARK(BM_DeEsser);

void BM_Peer_TapDeesser(benchmark::State& state) {
    run_peer(state,
             PluginHost::ladspa("/usr/lib/ladspa/tap_deesser.so", "tap_deesser", rate,
                                {{"Threshold Level [dB]", -25.0f}, {"Frequency [Hz]", 7000.0f}}),
             loud());
}
BENCHMARK(BM_Peer_TapDeesser);

// The threshold here is a linear amplitude: 10^(-25 / 20) is about 0.056, the same level as the
// -25 dB given to tap_deesser. The frequency is 7000 Hz in both peers.
void BM_Peer_CalfDeesser(benchmark::State& state) {
    run_peer(state,
             PluginHost::lv2("http://calf.sourceforge.net/plugins/Deesser", rate,
                             {{"mode", 1.0f}, {"threshold", 0.056f}, {"ratio", 5.0f}, {"f1_freq", 7000.0f}}),
             loud());
}
BENCHMARK(BM_Peer_CalfDeesser);

}  // namespace
