// Dynamics in seconds per sample (stereo, 48 kHz, noise with level steps every 100 ms between
// -36 and -3 dBFS): the graph compressor and the stereo bus beside swh's SC4 and
// tap_dynamics_st; ChannelStrip::process_frame over 10^6 frames with new settings every 256
// frames, its worst and mean frame beside the 20.8 µs frame period. Targets: at or below the
// peers; the strip's mean frame under 1 % of the period (one core per track).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "fx_probe.hpp"
#include "peer_bench.hpp"
#include "plugin_host.hpp"
#include "velmora/fx/dynamics/channel_strip.hpp"
#include "velmora/fx/dynamics/compressor_band.hpp"
#include "velmora/fx/dynamics/stereo_bus.hpp"

namespace {

using namespace velmora::fx;
using velmora::bench::PluginControl;
using velmora::bench::PluginHost;

constexpr double rate = 48000.0;
// One second at `rate`. The strip benchmark wraps its index at this length, so its 10^6 frames
// read the buffers 20 times in full and then the first 40,000 frames again.
constexpr std::size_t frames = 48000;

velmora::bench::StereoBuffers& buffers() { return velmora::bench::level_step_buffers(frames, 21, 22); }

template <typename F>
void run_frames(benchmark::State& state, F&& frame) {
    velmora::bench::run_frames(state, buffers(), std::forward<F>(frame));
}

// Parameters go by position: `blend` sits at index 10 and `link` at index 14 of 16 values. The
// first four, -24, 4, 10 and 120, are also the threshold, ratio, attack and release given to SC4
// below; change them together or the figures stop being comparable.
std::vector<double> compressor_values(double link, double blend) {
    return {-24, 4, 10, 120, 6, 0, 1, 0, 0, 12, blend, 0, 0, 0, link, 0};
}

void BM_GraphCompressor_Linked(benchmark::State& state) {
    CompressorNode node = Compressor::compile(48000.0f, compressor_values(1, 0));
    run_frames(state, [&](float l, float r) { return node.process(l, r); });
}
BENCHMARK(BM_GraphCompressor_Linked);

void BM_GraphCompressor_HalfLinkRmsSidechain(benchmark::State& state) {
    // Starts from the shared values with link and blend at 0.5, then replaces the 1 at index 6 and
    // the zeros at 7 and 8. The indices follow the order in `compressor_values`, so inserting a
    // value there would shift these overrides.
    auto v = compressor_values(0.5, 0.5);
    v[6] = 0.7;
    v[7] = 80;
    v[8] = 12000;
    CompressorNode node = Compressor::compile(48000.0f, v);
    run_frames(state, [&](float l, float r) { return node.process(l, r); });
}
BENCHMARK(BM_GraphCompressor_HalfLinkRmsSidechain);

void BM_StereoBus_Compressor(benchmark::State& state) {
    // Indices 1 to 6 repeat the first six entries of `compressor_values`, shifted by the leading
    // 1, so bus and graph compressor run at equal settings.
    StereoBus bus = StereoBus::create(48000.0f, std::vector<double>{1, -24, 4, 10, 120, 6, 0, 0.95, 60});
    run_frames(state, [&](float l, float r) { return bus.compress_frame(l, r); });
}
BENCHMARK(BM_StereoBus_Compressor);

void BM_StereoBus_GuardOnly(benchmark::State& state) {
    // Differs from the run above in the leading 0 and in 0.5 for 0.95 at index 7; the call per
    // frame is the same.
    StereoBus bus = StereoBus::create(48000.0f, std::vector<double>{0, -24, 4, 10, 120, 6, 0, 0.5, 60});
    run_frames(state, [&](float l, float r) { return bus.compress_frame(l, r); });
}
BENCHMARK(BM_StereoBus_GuardOnly);

void run_peer(benchmark::State& state, std::expected<PluginHost, std::string> host) {
    // The sample count covers both channels: 2 · 48000 = 96,000 per pass.
    velmora::bench::run_peer(state, std::move(host), buffers(), 2.0 * frames);
}

void BM_Peer_SwhSc4(benchmark::State& state) {
    run_peer(state, PluginHost::ladspa("/usr/lib/ladspa/sc4_1882.so", "sc4", rate,
                                       {{"RMS/peak", 0.0f},
                                        {"Attack time (ms)", 10.0f},
                                        {"Release time (ms)", 120.0f},
                                        {"Threshold level (dB)", -24.0f},
                                        {"Ratio (1:n)", 4.0f},
                                        {"Knee radius (dB)", 3.0f}}));
}
BENCHMARK(BM_Peer_SwhSc4);

void BM_Peer_TapDynamicsSt(benchmark::State& state) {
    run_peer(state, PluginHost::ladspa("/usr/lib/ladspa/tap_dynamics_st.so", "tap_dynamics_st", rate,
                                       {{"Attack [ms]", 10.0f}, {"Release [ms]", 120.0f}, {"Function", 2.0f}}));
}
BENCHMARK(BM_Peer_TapDynamicsSt);

// 10^6 frames, each timed on its own, with new settings every 256 frames.
void BM_ChannelStrip_ProcessFrame(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    velmora::bench::StereoBuffers& b = buffers();
    ChannelStripSettings s;
    s.bypass = false;
    s.compressor.enabled = true;
    ChannelStrip strip = *ChannelStrip::create(48000.0f, s);
    constexpr std::size_t total = 1'000'000;
    double worst_ns = 0.0, sum_ns = 0.0;
    for (auto _ : state) {
        // Reset per iteration, so the counters after the loop describe the last iteration alone.
        worst_ns = 0.0;
        sum_ns = 0.0;
        for (std::size_t n = 0; n < total; ++n) {
            // Runs at n = 0 too, and before `t0`, so the cost of preparing settings stays out of
            // the frame times. 10^6 / 256 = 3906.25 gives 3907 updates.
            if (n % 256 == 0) {
                // k cycles through 0 to 12, moving the low shelf from -6 to 6 and the threshold
                // from -10 to -34. At n = 1024, k = 4: low shelf -2, middle 2, high shelf -1,
                // threshold -18, ratio 6.
                const auto k = static_cast<float>((n / 256) % 13);
                s.low_shelf_gain = k - 6.0f;
                s.middle_gain = 6.0f - k;
                s.high_shelf_gain = k * 0.5f - 3.0f;
                s.compressor.threshold = -10.0f - 2.0f * k;
                s.compressor.ratio = 2.0f + k;
                // Bypass holds for one block in 17, first for frames 4096 to 4351, and the next
                // update clears it. As 13 and 17 share no factor, the pairing with k repeats after
                // 221 blocks.
                s.bypass = (n / 256) % 17 == 16;
                (void)s.validate(strip);
            }
            const std::size_t i = n % frames;
            const auto t0 = clock::now();
            const auto y = strip.process_frame(b.in_l[i], b.in_r[i]);
            const auto t1 = clock::now();
            benchmark::DoNotOptimize(y);
            const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
            worst_ns = std::max(worst_ns, ns);
            sum_ns += ns;
        }
    }
    const double mean_ns = sum_ns / total;
    state.counters["worst_frame_ns"] = worst_ns;
    state.counters["mean_frame_ns"] = mean_ns;
    // The period is 1e9 / 48000 ≈ 20,833 ns, so the 1 % target is a mean of about 208 ns, clock
    // reads included.
    state.counters["mean_share_of_period_pct"] = 100.0 * mean_ns / (1e9 / rate);
    state.counters["worst_share_of_period_pct"] = 100.0 * worst_ns / (1e9 / rate);
}
// One iteration already holds 10^6 frames, so the count is fixed instead of left to the library.
BENCHMARK(BM_ChannelStrip_ProcessFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same frames without per-frame clocks: the strip's mean cost alone.
void BM_ChannelStrip_Throughput(benchmark::State& state) {
    ChannelStripSettings s;
    s.bypass = false;
    s.compressor.enabled = true;
    ChannelStrip strip = *ChannelStrip::create(48000.0f, s);
    std::size_t n = 0;
    run_frames(state, [&](float l, float r) {
        // `n` outlives the iterations, so the settings cycle runs on across them. It is
        // incremented before the test, which puts the first update at frame 256 with a gain of 1 -
        // 6 = -5. Unlike above, the update is inside the measured time.
        if (++n % 256 == 0) {
            s.low_shelf_gain = static_cast<float>((n / 256) % 13) - 6.0f;
            (void)s.validate(strip);
        }
        return strip.process_frame(l, r);
    });
}
BENCHMARK(BM_ChannelStrip_Throughput);

}  // namespace
