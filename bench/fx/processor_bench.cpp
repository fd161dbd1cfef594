// Effect processors in seconds per sample (stereo, 48 kHz, noise), each beside its peer:
// EqBand beside swh's single-band parametric, tap_equalizer per band and a bare biquad loop (the
// floor); the stereo image beside calf's stereo tools; the drive beside swh's foverdrive (the
// chain's tanh frame by frame and in blocks on each vector tier: target at most twice the peer;
// the chorus at most 1.5 times swh's multivoice chorus); the tone filter beside a plain trapezoidal one-pole without glides, on steady audio and on a
// silent tail; OnePole::advance beside one powf; the echo beside tap_echo, the chorus beside
// swh's multivoice chorus and tap_chorusflanger, the 12-stage phaser beside swh's lfo_phaser,
// each also on a 10 s silent tail after a loud burst; the stereo delay beside tap_echo and calf's
// vintage delay, the pattern delay with all eight taps (its 384 kHz history memory as a counter),
// the harmonic tremolo beside tap_tremolo. Targets: at or below each peer (tone filter
// at most 1.3 times the plain loop, OnePole::advance at most 1.5 times powf, a silent tail no
// slower than steady audio).
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fx_probe.hpp"
#include "peer_bench.hpp"
#include "plugin_host.hpp"
#include "velmora/base/testing/forced_kernel_tier.hpp"
#include "velmora/fx/delay/echo.hpp"
#include "velmora/fx/delay/pattern_delay.hpp"
#include "velmora/fx/delay/stereo_delay.hpp"
#include "velmora/fx/distortion/drive.hpp"
#include "velmora/fx/filter/biquad.hpp"
#include "velmora/fx/filter/one_pole.hpp"
#include "velmora/fx/filter/tone_filter.hpp"
#include "velmora/fx/modulation/chorus.hpp"
#include "velmora/fx/modulation/harmonic_tremolo.hpp"
#include "velmora/fx/modulation/phaser.hpp"
#include "velmora/fx/spatial/stereo_image.hpp"

namespace {

using namespace velmora::fx;
using velmora::bench::PluginControl;
using velmora::bench::PluginHost;

constexpr double rate = 48000.0;
constexpr std::size_t frames = 4096;

struct Buffers : velmora::bench::StereoBuffers {
    Buffers() {
        out_l.resize(frames);
        out_r.resize(frames);
        const auto l = probe::noise(frames, 11, 0.5), r = probe::noise(frames, 12, 0.5);
        in_l.assign(l.begin(), l.end());
        in_r.assign(r.begin(), r.end());
    }
};

Buffers& buffers() {
    static Buffers b;
    return b;
}

void per_sample(benchmark::State& state, double samples_per_iteration = 2.0 * frames) {
    velmora::bench::per_sample(state, samples_per_iteration);
}

void run_peer(benchmark::State& state, std::expected<PluginHost, std::string> host, double samples_per_iteration = 2.0 * frames) {
    velmora::bench::run_peer(state, std::move(host), buffers(), samples_per_iteration);
}

void BM_EqBand(benchmark::State& state) {
    Buffers& b = buffers();
    EqBand band = EqBand::create(48000.0f, {1000.0, 6.0, 1.0, EqShape::Peak});
    for (auto _ : state) {
        for (std::size_t i = 0; i < frames; ++i) {
            const auto y = band.process(b.in_l[i], b.in_r[i]);
            b.out_l[i] = static_cast<float>(y[0]);
            b.out_r[i] = static_cast<float>(y[1]);
        }
        benchmark::DoNotOptimize(b.out_l.data());
        benchmark::ClobberMemory();
    }
    per_sample(state);
}
BENCHMARK(BM_EqBand);

// The floor: the same direct-form-I section written as a bare loop per channel.
void BM_BareBiquad(benchmark::State& state) {
    Buffers& b = buffers();
    const BiquadCoefficients c = Biquad::peaking(1000.0, 6.0, rate, 1.0);
    std::array<double, 8> h{};
    for (auto _ : state) {
        for (int ch = 0; ch < 2; ++ch) {
            const float* in = ch == 0 ? b.in_l.data() : b.in_r.data();
            float* out = ch == 0 ? b.out_l.data() : b.out_r.data();
            double x1 = h[4 * ch], x2 = h[4 * ch + 1], y1 = h[4 * ch + 2], y2 = h[4 * ch + 3];
            for (std::size_t i = 0; i < frames; ++i) {
                const double x = in[i];
                const double y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
                x2 = x1;
                x1 = x;
                y2 = y1;
                y1 = y;
                out[i] = static_cast<float>(y);
            }
            h[4 * ch] = x1, h[4 * ch + 1] = x2, h[4 * ch + 2] = y1, h[4 * ch + 3] = y2;
        }
        benchmark::DoNotOptimize(b.out_l.data());
        benchmark::ClobberMemory();
    }
    per_sample(state);
}
BENCHMARK(BM_BareBiquad);

void BM_Peer_SwhSinglePara(benchmark::State& state) {
    run_peer(state, PluginHost::ladspa("/usr/lib/ladspa/single_para_1203.so", "singlePara", rate,
                                       {{"Gain (dB)", 6.0f}, {"Frequency (Hz)", 1000.0f}, {"Bandwidth (octaves)", 1.0f}}));
}
BENCHMARK(BM_Peer_SwhSinglePara);

// All eight bands boosted so that each one works; the figure is per band.
void BM_Peer_TapEqualizerPerBand(benchmark::State& state) {
    std::vector<PluginControl> gains;
    for (int band = 1; band <= 8; ++band) gains.push_back({"Band " + std::to_string(band) + " Gain [dB]", 3.0f});
    run_peer(state, PluginHost::ladspa("/usr/lib/ladspa/tap_eq.so", "tap_equalizer", rate, gains), 8 * 2.0 * frames);
}
BENCHMARK(BM_Peer_TapEqualizerPerBand);

void stereo_image(benchmark::State& state, const std::array<double, 8>& values) {
    Buffers& b = buffers();
    StereoImage image = StereoImage::create(48000.0f, values);
    for (auto _ : state) {
        for (std::size_t i = 0; i < frames; ++i) {
            const auto [l, r] = image.process(b.in_l[i], b.in_r[i]);
            b.out_l[i] = l;
            b.out_r[i] = r;
        }
        benchmark::DoNotOptimize(b.out_l.data());
        benchmark::ClobberMemory();
    }
    per_sample(state);
}
// Width only: the 32-bit shortcut.
void BM_StereoImage_Width(benchmark::State& state) { stereo_image(state, {1.4, 0, 0, 0, 3500, 0, 0, 0}); }
BENCHMARK(BM_StereoImage_Width);
// Width, 24 dB/octave bass mono at 120 Hz, mid trim and a side shelf.
void BM_StereoImage_Full(benchmark::State& state) { stereo_image(state, {1.4, 120, 1, -2, 5000, 3, 0, 0}); }
BENCHMARK(BM_StereoImage_Full);

void BM_Peer_CalfStereoTools(benchmark::State& state) {
    run_peer(state, PluginHost::lv2("http://calf.sourceforge.net/plugins/StereoTools", rate, {{"slev", 1.4f}}));
}
BENCHMARK(BM_Peer_CalfStereoTools);

void drive(benchmark::State& state, DriveShape shape, float drive_db = 9.5f, float gain = 0.8f) {
    Buffers& b = buffers();
    const DriveNode node = DriveNode::create(drive_db, gain, static_cast<std::uint8_t>(shape));
    for (auto _ : state) {
        for (std::size_t i = 0; i < frames; ++i) {
            const auto [l, r] = Drive::process(node, b.in_l[i], b.in_r[i]);
            b.out_l[i] = l;
            b.out_r[i] = r;
        }
        benchmark::DoNotOptimize(b.out_l.data());
        benchmark::ClobberMemory();
    }
    per_sample(state);
}
void BM_Drive_Cubic(benchmark::State& state) { drive(state, DriveShape::CubicClip); }
void BM_Drive_Tanh(benchmark::State& state) { drive(state, DriveShape::TanhClip); }
void BM_Drive_Exp(benchmark::State& state) { drive(state, DriveShape::ExpClip); }
BENCHMARK(BM_Drive_Cubic);
BENCHMARK(BM_Drive_Tanh);
BENCHMARK(BM_Drive_Exp);

// The block form a block-based owner uses, as the peer runs.
void drive_block(benchmark::State& state, DriveShape shape, float drive_db, float gain) {
    Buffers& b = buffers();
    const DriveNode node = DriveNode::create(drive_db, gain, static_cast<std::uint8_t>(shape));
    for (auto _ : state) {
        Drive::process_block(node.left, b.in_l.data(), b.out_l.data(), frames);
        Drive::process_block(node.right, b.in_r.data(), b.out_r.data(), frames);
        benchmark::DoNotOptimize(b.out_l.data());
        benchmark::ClobberMemory();
    }
    per_sample(state);
}
void BM_Drive_CubicBlock(benchmark::State& state) { drive_block(state, DriveShape::CubicClip, 9.5f, 0.8f); }
BENCHMARK(BM_Drive_CubicBlock);
// The rendered score's chain: tanh at 0 dB, output gain 0.96, on each vector tier (0 portable,
// 1 AVX2, 2 AVX-512F).
void BM_Drive_TanhBlock(benchmark::State& state) {
    const auto tier = static_cast<velmora::base::KernelTier>(state.range(0));
    const velmora::base::ForcedKernelTier forced(tier);
    if (!forced.forced()) {
        state.SkipWithError("this processor lacks the tier");
        return;
    }
    state.SetLabel(velmora::base::kernel_tier_name(tier));
    drive_block(state, DriveShape::TanhClip, 0.0f, 0.96f);
}
BENCHMARK(BM_Drive_TanhBlock)->ArgName("tier")->DenseRange(0, 2);

// The chain's drive frame by frame, as the graph calls it: tanh at 0 dB, output gain 0.96.
void BM_Drive_TanhChain(benchmark::State& state) { drive(state, DriveShape::TanhClip, 0.0f, 0.96f); }
BENCHMARK(BM_Drive_TanhChain);

void BM_Peer_SwhFoverdrive(benchmark::State& state) {
    run_peer(state, PluginHost::ladspa("/usr/lib/ladspa/foverdrive_1196.so", "foverdrive", rate, {{"Drive level", 3.0f}}));
}
BENCHMARK(BM_Peer_SwhFoverdrive);

// Per call: a block advance of the smoother against the one powf it cannot avoid.
void BM_OnePoleAdvance(benchmark::State& state) {
    OnePole p{1.0f, 0.0f, 0.001f};
    std::uint64_t n = 1;
    for (auto _ : state) {
        p.target = static_cast<float>(n & 3);
        benchmark::DoNotOptimize(p.advance(n));
        n = (n * 5 + 1) & 255;
    }
}
BENCHMARK(BM_OnePoleAdvance);

void BM_Powf(benchmark::State& state) {
    float base = 0.999f;
    std::uint64_t n = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(base);
        benchmark::DoNotOptimize(std::pow(base, static_cast<float>(n)));
        n = (n * 5 + 1) & 255;
    }
}
BENCHMARK(BM_Powf);

// Tone filter: low cut 40 Hz then high cut 9 kHz per stereo frame. The tail starts each round
// from tiny states that an unflushed filter would carry into subnormals.
constexpr double tail_state = 1e-300;

void tone_filter(benchmark::State& state, bool tail) {
    Buffers& b = buffers();
    std::vector<double> silence(frames, 0.0);
    ToneFilter f = ToneFilter::create(rate);
    f.set_cutoffs(40.0, 9000.0, false);
    // Sections in locals, as the plain loop keeps its states.
    ToneSection low_cut = f.low_cut, high_cut = f.high_cut;
    for (auto _ : state) {
        if (tail) low_cut.state_left = low_cut.state_right = high_cut.state_left = high_cut.state_right = tail_state;
        for (std::size_t i = 0; i < frames; ++i) {
            std::array<double, 2> frame = tail ? std::array<double, 2>{silence[i], silence[i]}
                                               : std::array<double, 2>{b.in_l[i], b.in_r[i]};
            ToneFilter::process_section(low_cut, frame, true);
            ToneFilter::process_section(high_cut, frame, false);
            b.out_l[i] = static_cast<float>(frame[0]);
            b.out_r[i] = static_cast<float>(frame[1]);
        }
        benchmark::DoNotOptimize(b.out_l.data());
        benchmark::ClobberMemory();
    }
    state.counters["s_per_frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
void BM_ToneFilter_Steady(benchmark::State& state) { tone_filter(state, false); }
void BM_ToneFilter_SilentTail(benchmark::State& state) { tone_filter(state, true); }
BENCHMARK(BM_ToneFilter_Steady);
BENCHMARK(BM_ToneFilter_SilentTail);

void plain_tpt(benchmark::State& state, bool tail, bool flush) {
    Buffers& b = buffers();
    std::vector<double> silence(frames, 0.0);
    auto gain = [](double hz) {
        const double w = std::tan(3.141592653589793 * hz / rate);
        return w / (w + 1.0);
    };
    const double g_low = gain(40.0), g_high = gain(9000.0);
    std::array<double, 4> s{};
    for (auto _ : state) {
        if (tail) s.fill(tail_state);
        for (std::size_t i = 0; i < frames; ++i) {
            double x[2] = {tail ? silence[i] : b.in_l[i], tail ? silence[i] : b.in_r[i]};
            for (int c = 0; c < 2; ++c) {
                double v = (x[c] - s[c]) * g_low;
                double low = s[c] + v;
                s[c] = low + v;
                if (flush) s[c] = std::fabs(s[c]) < 1e-24 ? 0.0 : s[c];
                const double hp = x[c] - low;
                v = (hp - s[2 + c]) * g_high;
                low = s[2 + c] + v;
                s[2 + c] = low + v;
                if (flush) s[2 + c] = std::fabs(s[2 + c]) < 1e-24 ? 0.0 : s[2 + c];
                x[c] = low;
            }
            b.out_l[i] = static_cast<float>(x[0]);
            b.out_r[i] = static_cast<float>(x[1]);
        }
        benchmark::DoNotOptimize(b.out_l.data());
        benchmark::ClobberMemory();
    }
    state.counters["s_per_frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
void BM_PlainTpt_Steady(benchmark::State& state) { plain_tpt(state, false, false); }
void BM_PlainTpt_SilentTail(benchmark::State& state) { plain_tpt(state, true, false); }
// The plain loop with the same flush of tiny states: what remains is the glides' cost.
void BM_PlainTptFlushed_Steady(benchmark::State& state) { plain_tpt(state, false, true); }
BENCHMARK(BM_PlainTpt_Steady);
BENCHMARK(BM_PlainTpt_SilentTail);
BENCHMARK(BM_PlainTptFlushed_Steady);

// Graph nodes run one frame per call, as the graph runs them. `step(node, l, r)` returns l + r.
template <typename Node, typename Step>
void node_steady(benchmark::State& state, const Node& built, Step step) {
    Buffers& b = buffers();
    Node node = built;
    for (auto _ : state) {
        for (std::size_t i = 0; i < frames; ++i) b.out_l[i] = step(node, b.in_l[i], b.in_r[i]);
        benchmark::DoNotOptimize(b.out_l.data());
        benchmark::ClobberMemory();
    }
    per_sample(state);
}

// 10 s of silence after a burst of noise at full scale: a state left to decay into subnormals
// would make this slower than steady audio.
template <typename Node, typename Step>
void node_silent_tail(benchmark::State& state, const Node& built, Step step) {
    Buffers& b = buffers();
    constexpr std::size_t tail = 480000;
    for (auto _ : state) {
        state.PauseTiming();
        Node node = built;
        for (std::size_t i = 0; i < frames; ++i) step(node, 2.0f * b.in_l[i], 2.0f * b.in_r[i]);
        state.ResumeTiming();
        float sink = 0.0f;
        for (std::size_t i = 0; i < tail; ++i) sink += step(node, 0.0f, 0.0f);
        benchmark::DoNotOptimize(sink);
    }
    per_sample(state, 2.0 * tail);
}

Echo echo_node() {
    // 1 s of history; 350 ms, feedback 0.35, dry/wet 0.25, 4.5 kHz feedback low-pass.
    return Echo::create({48004, 48000.0f}, EchoSettings{});
}
float echo_step(Echo& e, float l, float r) {
    e.process(&l, &r, 1);
    return l + r;
}
void BM_Echo(benchmark::State& state) { node_steady(state, echo_node(), echo_step); }
void BM_Echo_SilentTail(benchmark::State& state) { node_silent_tail(state, echo_node(), echo_step); }
BENCHMARK(BM_Echo);
BENCHMARK(BM_Echo_SilentTail);

// The block form of the same node, as the peer runs.
void BM_Echo_Block(benchmark::State& state) {
    Buffers& b = buffers();
    Echo e = echo_node();
    for (auto _ : state) {
        b.out_l = b.in_l;
        b.out_r = b.in_r;
        e.process(b.out_l.data(), b.out_r.data(), frames);
        benchmark::DoNotOptimize(b.out_l.data());
        benchmark::ClobberMemory();
    }
    per_sample(state);
}
BENCHMARK(BM_Echo_Block);

void BM_Peer_TapEcho(benchmark::State& state) {
    run_peer(state, PluginHost::ladspa("/usr/lib/ladspa/tap_echo.so", "tap_stereo_echo", rate,
                                       {{"L Delay [ms]", 350.0f},
                                        {"R/Haas Delay [ms]", 350.0f},
                                        {"L Feedback [%]", 35.0f},
                                        {"R/Haas Feedback [%]", 35.0f}}));
}
BENCHMARK(BM_Peer_TapEcho);

Chorus chorus_node() {
    // The defaults: 3 voices, 0.8 Hz, depth 0.5, spread 0.7, dry/wet 0.35, 14 ms, 6 ms.
    const std::array<double, 7> values{3, 0.8, 0.5, 0.7, 0.35, 14, 6};
    return Chorus::create({2888, 48000.0f}, values);
}
float chorus_step(Chorus& c, float l, float r) {
    const auto [a, b] = c.process_frame(l, r);
    return a + b;
}
void BM_Chorus(benchmark::State& state) { node_steady(state, chorus_node(), chorus_step); }
void BM_Chorus_SilentTail(benchmark::State& state) { node_silent_tail(state, chorus_node(), chorus_step); }
BENCHMARK(BM_Chorus);
BENCHMARK(BM_Chorus_SilentTail);

void BM_Peer_SwhMultivoiceChorus(benchmark::State& state) {
    run_peer(state, PluginHost::ladspa("/usr/lib/ladspa/multivoice_chorus_1201.so", "multivoiceChorus", rate,
                                       {{"Number of voices", 3.0f}, {"Delay base (ms)", 14.0f}}));
}
BENCHMARK(BM_Peer_SwhMultivoiceChorus);

void BM_Peer_TapChorusFlanger(benchmark::State& state) {
    run_peer(state, PluginHost::ladspa("/usr/lib/ladspa/tap_chorusflanger.so", "tap_chorusflanger", rate,
                                       {{"Frequency [Hz]", 0.8f}, {"Delay [ms]", 14.0f}}));
}
BENCHMARK(BM_Peer_TapChorusFlanger);

Phaser phaser_node() {
    const std::array<double, 4> values{0.3, 0.8, 0.5, 0.6};
    return Phaser::create({12, 48000.0f}, values);
}
float phaser_step(Phaser& p, float l, float r) {
    const auto [a, b] = p.process_frame(l, r);
    return a + b;
}
void BM_Phaser12(benchmark::State& state) { node_steady(state, phaser_node(), phaser_step); }
void BM_Phaser12_SilentTail(benchmark::State& state) { node_silent_tail(state, phaser_node(), phaser_step); }
BENCHMARK(BM_Phaser12);
BENCHMARK(BM_Phaser12_SilentTail);

void BM_Peer_SwhLfoPhaser(benchmark::State& state) {
    run_peer(state, PluginHost::ladspa("/usr/lib/ladspa/phasers_1217.so", "lfoPhaser", rate,
                                       {{"LFO rate (Hz)", 0.3f}, {"LFO depth", 0.8f}, {"Feedback", 0.5f}}));
}
BENCHMARK(BM_Peer_SwhLfoPhaser);

StereoDelay stereo_delay_node() {
    // The defaults, with 6 dB of ducking so the follower works too.
    const StereoDelay::Values v{340, 435, 0.38, 0.35, 95, 6500, 0.4, 0.22, 90, 6, 250, 1, 0.25, 0, 0};
    const auto n = static_cast<std::uint64_t>(std::ceil(2.006 * rate)) + 3;
    return StereoDelay::create({n, n, rate}, v);
}
float stereo_delay_step(StereoDelay& d, float l, float r) {
    const auto [a, b] = d.process(l, r, 120.0);
    return a + b;
}
void BM_StereoDelay(benchmark::State& state) { node_steady(state, stereo_delay_node(), stereo_delay_step); }
void BM_StereoDelay_SilentTail(benchmark::State& state) {
    node_silent_tail(state, stereo_delay_node(), stereo_delay_step);
}
BENCHMARK(BM_StereoDelay);

// Without modulation, as the peers run.
void BM_StereoDelay_Unmodulated(benchmark::State& state) {
    StereoDelay d = stereo_delay_node();
    auto v = d.values;
    v[7] = 0.0;
    d.update_parameters(v);
    node_steady(state, d, stereo_delay_step);
}
BENCHMARK(BM_StereoDelay_Unmodulated);
BENCHMARK(BM_StereoDelay_SilentTail);

void BM_Peer_CalfVintageDelay(benchmark::State& state) {
    run_peer(state, PluginHost::lv2("http://calf.sourceforge.net/plugins/VintageDelay", rate, {}));
}
BENCHMARK(BM_Peer_CalfVintageDelay);

PatternDelay pattern_delay_node(double sample_rate) {
    PatternDelay::Values v{0.3, 360, 2, 0.28, 2, 0.25, 90, 6600, 70, 0, 3, 190, 1, -1.5};
    const double factors[8] = {0.5, 0.75, 1, 1.5, 2, 2.5, 3, 4};
    const double pans[8] = {-0.6, 0.65, 0, 0.8, -0.7, 0.65, -0.45, 0.35};
    for (std::size_t i = 0; i < 8; ++i) {
        v[14 + 3 * i] = factors[i];
        v[15 + 3 * i] = 0.5;  // all eight taps sound
        v[16 + 3 * i] = pans[i];
    }
    const auto n = static_cast<std::uint64_t>(std::ceil(6.0 * sample_rate)) + 3;
    return PatternDelay::create({n, n, sample_rate}, v);
}
float pattern_delay_step(PatternDelay& d, float l, float r) {
    const auto [a, b] = d.process(l, r, 120.0);
    return a + b;
}
void BM_PatternDelay8(benchmark::State& state) {
    node_steady(state, pattern_delay_node(rate), pattern_delay_step);
    const PatternDelay at_384k = pattern_delay_node(384000.0);
    state.counters["history_bytes_384k"] = static_cast<double>(
        (at_384k.lines.left.history.length() + at_384k.lines.right.history.length()) * sizeof(float));
}
void BM_PatternDelay8_SilentTail(benchmark::State& state) {
    node_silent_tail(state, pattern_delay_node(rate), pattern_delay_step);
}
BENCHMARK(BM_PatternDelay8);
BENCHMARK(BM_PatternDelay8_SilentTail);

HarmonicTremolo tremolo_node() {
    const std::array<double, 17> v{3.2, 0.64, 0.76, 1, 0, 0.18, 0.5, 4, 180, 52, 630, 0, 0, 0, 0.35, -40, 95};
    return HarmonicTremolo::create(static_cast<float>(rate), v);
}
float tremolo_step(HarmonicTremolo& t, float l, float r) {
    const auto [a, b] = t.process(l, r, 120.0);
    return a + b;
}
void BM_HarmonicTremolo(benchmark::State& state) { node_steady(state, tremolo_node(), tremolo_step); }
BENCHMARK(BM_HarmonicTremolo);

void BM_Peer_TapTremolo(benchmark::State& state) {
    run_peer(state, PluginHost::ladspa("/usr/lib/ladspa/tap_tremolo.so", "tap_tremolo", rate,
                                       {{"Frequency [Hz]", 3.2f}, {"Depth [%]", 70.0f}}));
}
BENCHMARK(BM_Peer_TapTremolo);

}  // namespace
