// Modulation and pitch processors in seconds per sample (stereo, 48 kHz, noise), each beside its
// peers in the same run: the flanger beside swh's flanger and tap_chorusflanger, the stereo chorus
// at four voices beside swh's multivoice chorus (four voices), the stereo detune beside swh's
// pitch_scale (+12 cents) with its worst frame (a splice search) beside the mean, both timed frame
// by frame with the steady clock (about 20 ns of clock overhead in each figure). Target: at or
// below the peers. The octave generator runs against the frame budget: its worst frame (an
// analysis frame: the lag sums and the peak search) at most 5 % of 20.8 µs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "fx_probe.hpp"
#include "peer_bench.hpp"
#include "plugin_host.hpp"
#include "velmora/fx/modulation/flanger.hpp"
#include "velmora/fx/octave/octave.hpp"
#include "velmora/fx/modulation/stereo_chorus.hpp"
#include "velmora/fx/stretch/stereo_detune.hpp"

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
    velmora::bench::run_frames(state, buffers(), [&](float l, float r) { return p.process(l, r); });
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

constexpr std::array<double, 17> detune_values{1, 1, -9, 12, 17, 0.28, -0.84, 28, 0.28, 0.84, 130, 8800, 1.5, 0.31, 0.45, 68, 0};

void BM_StereoDetune(benchmark::State& state) {
    StereoDetune d = StereoDetune::create(StereoDetuneLayout::at(48000.0f), detune_values);
    run_frames(state, d);
}
BENCHMARK(BM_StereoDetune);

// Every frame timed on its own over 10 s of noise at ±50 cents (a splice every 0.35 s per voice).
void BM_StereoDetune_FrameTimes(benchmark::State& state) {
    std::array<double, 17> v = detune_values;
    v[2] = -50.0, v[3] = 50.0;
    StereoDetune d = StereoDetune::create(StereoDetuneLayout::at(48000.0f), v);
    velmora::bench::StereoBuffers& b = buffers();
    double worst = 0.0, total = 0.0, count = 0.0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < frames; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            const auto [l, r] = d.process(b.in_l[i], b.in_r[i]);
            const auto t1 = std::chrono::steady_clock::now();
            b.out_l[i] = l;
            b.out_r[i] = r;
            const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
            worst = std::max(worst, ns);
            total += ns;
            count += 1.0;
        }
        benchmark::DoNotOptimize(b.out_l.data());
    }
    state.counters["mean_frame_ns"] = total / count;
    state.counters["worst_frame_ns"] = worst;
}
BENCHMARK(BM_StereoDetune_FrameTimes)->Iterations(120);

// One splice search on a filled history: the cost a splice adds to its frame.
void BM_StereoDetune_SpliceSearch(benchmark::State& state) {
    StereoDetune d = StereoDetune::create(StereoDetuneLayout::at(48000.0f), detune_values);
    const auto x = probe::sine(440.0, 48000.0, 9600, 0.5);
    for (const double s : x) d.process(static_cast<float>(s), static_cast<float>(s));
    const double home = 17.0 * 48.0, limit = 0.58 * home;
    for (auto _ : state) benchmark::DoNotOptimize(d.render_voices(0, home - limit, home - 0.35 * limit, home + limit, home + 0.65 * limit));
}
BENCHMARK(BM_StereoDetune_SpliceSearch);

// A 110 Hz piano-like tone, each frame timed on its own. The tracker's work repeats every
// D · H = 176 frames at 48 kHz, so the frames are grouped by their place in that cycle and each
// place's median taken: the largest median is the analysis frame's cost, free of the preemptions
// a loaded machine adds to single frames (the raw worst is reported too).
void BM_Octave_FrameTimes(benchmark::State& state) {
    constexpr std::array<double, 15> values{1, 0.55, 0.2, 0.3, 0.28, 0.38, 18, 2400, 27, 350, 0.88, -48, 8, 100, 14};
    constexpr std::size_t cycle = 176;
    Octave o = Octave::create(48000.0f, values);
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double w = 2.0 * 3.141592653589793 * 110.0 * static_cast<double>(i) / rate;
        x[i] = static_cast<float>(0.4 * (std::sin(w) + 0.4 * std::sin(2 * w) + 0.2 * std::sin(3 * w)));
    }
    std::vector<std::vector<double>> times(cycle);
    std::size_t frame = 0;
    double total = 0, worst = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < frames; ++i, ++frame) {
            const auto t0 = std::chrono::steady_clock::now();
            const auto y = o.process(x[i], x[i]);
            const auto t1 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(y);
            const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
            times[frame % cycle].push_back(ns);
            total += ns;
            worst = std::max(worst, ns);
        }
    }
    double analysis = 0;
    for (auto& place : times) {
        std::nth_element(place.begin(), place.begin() + static_cast<std::ptrdiff_t>(place.size() / 2), place.end());
        analysis = std::max(analysis, place[place.size() / 2]);
    }
    state.counters["mean_frame_ns"] = total / static_cast<double>(frame);
    state.counters["analysis_frame_ns"] = analysis;
    state.counters["raw_worst_frame_ns"] = worst;
    state.counters["budget_5pct_ns"] = 0.05 * 1e9 / rate;
}
BENCHMARK(BM_Octave_FrameTimes)->Iterations(48);

void BM_Peer_SwhPitchScale(benchmark::State& state) {
    peer(state, PluginHost::ladspa("/usr/lib/ladspa/pitch_scale_1193.so", "pitchScale", rate,
                                   {{"Pitch co-efficient", 1.0069555f}}));
}
BENCHMARK(BM_Peer_SwhPitchScale);

}  // namespace
