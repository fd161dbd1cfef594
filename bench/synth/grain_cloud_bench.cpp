// The grain cloud's per-sample cost with 8 and 64 sounding grains (grain-frames per second),
// beside two floors measured here: one four-point cubic read per grain and channel, and one bare
// 64-tap stereo sinc read per grain (the tap blend and the dot product, 128 multiply-adds per
// channel). Targets: at most 1.3× the sinc floor with a prepared window; the plain memo path is
// reported beside it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "velmora/dsp/sample_sinc.hpp"
#include "velmora/synth/generation/cubic_read.hpp"
#include "velmora/synth/sample/grain_cloud.hpp"
#include "velmora/synth/sample/sample_sinc_kernel.hpp"

namespace {

using namespace velmora::synth;

// Times a warmed-up granular cloud and two plain read loops over the same four-second stereo
// source, with 8 or 64 grains per frame. Building the source, tabulating the window and filling
// the cloud all happen before the timed loops, so only rendering and reading are measured. Each
// benchmark counts iterations × 256 frames × grains as its items, which makes the rates directly
// comparable. The running sums are handed to DoNotOptimize at the end, so the compiler cannot
// discard the work.
constexpr std::size_t frames = 48000 * 4;
constexpr int frames_per_iteration = 256;

std::shared_ptr<const PreparedSample> source() {
    std::vector<float> l(frames), r(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        // At 48 kHz a step of 0.01 rad per frame is about 76 Hz and 0.013 about 99 Hz, so the two
        // channels hold different data.
        l[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
        r[i] = static_cast<float>(std::cos(0.013 * static_cast<double>(i)));
    }
    return *PreparedSample::prepare(std::move(l), std::move(r), 48000.0, 3, false);
}

GranularSettings settings() {
    GranularSettings s;
    // 1000 grains a second lasting 2000 ms would overlap about 2000 deep, far above the 8 or 64
    // that run_cloud allows, so the plan's capacity sets the load.
    s.values[GranularSettings::Density] = 1000.0f;
    s.values[GranularSettings::Duration] = 2000.0f;
    s.values[GranularSettings::PositionSpread] = 0.5f;
    return s;
}

void run_cloud(benchmark::State& state, bool prepared) {
    const auto grains = static_cast<std::size_t>(state.range(0));
    GrainStoragePlan plan;
    plan.capacity = grains;
    plan.memo = {8, 1 << 17, (1 << 17) - 1};
    const GranularSettings s = settings();
    if (prepared) {
        auto window = std::make_shared<PreparedGrainWindow>();
        // Width and peak come from the same settings that are passed to render, and 96000 frames
        // is the 2000 ms duration at 48 kHz. The table therefore needs one value for each grain
        // age from 0 to 95999.
        window->window = GrainWindow::make(0, s[GranularSettings::WindowWidth], s[GranularSettings::WindowPeak], 96000);
        window->values.resize(96000);
        for (std::uint64_t a = 0; a < 96000; ++a) window->values[a] = window->window.value(a);
        plan.prepared_window = window;
    }
    GrainCloud cloud = GrainCloud::create(source(), 48000.0, plan, 7);
    // Fills the cloud before timing. One grain is due every 48 frames (48000 / 1000), so 8 grains
    // take 385 frames and 64 take 3073, both far shorter than a grain's 96000-frame life.
    for (std::size_t i = 0; i < grains * 48 + 1; ++i) cloud.render(s, 1.0, true, false);
    float sink = 0.0f;
    for (auto _ : state) {
        for (int i = 0; i < frames_per_iteration; ++i) sink += cloud.render(s, 1.0, true, false).left;
    }
    benchmark::DoNotOptimize(sink);
    // The item count below uses the requested number of grains, so the rate per grain holds only
    // if this counter shows the same number.
    state.counters["active"] = static_cast<double>(cloud.active_grains());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * frames_per_iteration *
                            static_cast<std::int64_t>(grains));
}

void BM_GrainCloudPrepared(benchmark::State& state) { run_cloud(state, true); }
void BM_GrainCloudPlain(benchmark::State& state) { run_cloud(state, false); }

void BM_CubicReadFloor(benchmark::State& state) {
    const auto grains = static_cast<std::size_t>(state.range(0));
    const auto sample = source();
    std::vector<double> position(grains);
    // Spreads the grains over the source at fractional positions. With 64 grains the last starts
    // near 78777.7, and t adds at most 90000, so reads stay around 168778 or lower, inside the
    // 192000 frames.
    for (std::size_t g = 0; g < grains; ++g) position[g] = 1000.0 + 1234.567 * static_cast<double>(g);
    float sink = 0.0f;
    double t = 0.0;
    for (auto _ : state) {
        for (int i = 0; i < frames_per_iteration; ++i) {
            for (std::size_t g = 0; g < grains; ++g) {
                sink += interpolate_table_cubic(sample->left(), position[g] + t);
                sink += interpolate_table_cubic(sample->right(), position[g] + t);
            }
            t = t < 90000.0 ? t + 1.0 : 0.0;
        }
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * frames_per_iteration *
                            static_cast<std::int64_t>(grains));
}

void BM_SincReadFloor(benchmark::State& state) {
    const auto grains = static_cast<std::size_t>(state.range(0));
    const auto sample = source();
    const std::vector<float>& left = sample->left();
    const std::vector<float>& right = sample->right();
    const float* taps = SampleSincKernel::shared().bank().taps.data();
    std::vector<std::size_t> start(grains);
    // Whole-frame starts suffice because the fractional part is the fixed blend below. The last of
    // 64 grains starts at 78742; with t at 90000 and tap 63 it reads frame 168805, still inside
    // the source.
    for (std::size_t g = 0; g < grains; ++g) start[g] = 1000 + 1234 * g;
    double sink = 0.0;
    std::size_t t = 0;
    for (auto _ : state) {
        for (int i = 0; i < frames_per_iteration; ++i) {
            // The row changes with every frame, so the taps are not one constant set. As i stays
            // below 256, the rows used are 0 to 255, and the blend also reads the following row,
            // up to 256.
            const float* row = taps + static_cast<std::size_t>(i % 512) * velmora::dsp::sinc_taps;
            const float* next = row + velmora::dsp::sinc_taps;
            const double fraction = 0.37;
            for (std::size_t g = 0; g < grains; ++g) {
                const float* l = left.data() + start[g] + t;
                const float* r = right.data() + start[g] + t;
                double sl = 0.0, sr = 0.0;
                for (std::size_t n = 0; n < velmora::dsp::sinc_taps; ++n) {
                    const double tap = row[n] + fraction * (static_cast<double>(next[n]) - row[n]);
                    sl += tap * l[n];
                    sr += tap * r[n];
                }
                sink += sl + sr;
            }
            t = t < 90000 ? t + 1 : 0;
        }
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * frames_per_iteration *
                            static_cast<std::int64_t>(grains));
}

BENCHMARK(BM_GrainCloudPrepared)->Arg(8)->Arg(64);
BENCHMARK(BM_GrainCloudPlain)->Arg(8)->Arg(64);
BENCHMARK(BM_CubicReadFloor)->Arg(8)->Arg(64);
BENCHMARK(BM_SincReadFloor)->Arg(8)->Arg(64);

}  // namespace
