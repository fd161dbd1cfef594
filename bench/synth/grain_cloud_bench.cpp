// The grain cloud's per-sample cost with 8 and 64 sounding grains, beside the floor of one
// four-point cubic read per grain and channel. Target: at most twice the floor.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "velmora/synth/generation/cubic_read.hpp"
#include "velmora/synth/sample/grain_cloud.hpp"

namespace {

using namespace velmora::synth;

constexpr std::size_t frames = 48000 * 4;

std::shared_ptr<const PreparedSample> source() {
    std::vector<float> l(frames), r(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        l[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
        r[i] = static_cast<float>(std::cos(0.013 * static_cast<double>(i)));
    }
    return *PreparedSample::create(std::move(l), std::move(r), 48000.0);
}

void BM_GrainCloud(benchmark::State& state) {
    const auto grains = static_cast<std::size_t>(state.range(0));
    GrainCloud cloud = GrainCloud::create(source(), 48000.0, {grains}, 7);
    GranularSettings s;
    s.values[GranularSettings::Density] = 1000.0f;
    s.values[GranularSettings::Duration] = 2000.0f;
    s.values[GranularSettings::PositionSpread] = 0.5f;
    for (std::size_t i = 0; i < grains * 48 + 1; ++i) cloud.render(s, 1.0, true, false);
    float sink = 0.0f;
    for (auto _ : state) {
        for (int i = 0; i < 256; ++i) sink += cloud.render(s, 1.0, true, false).left;
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 256 * static_cast<std::int64_t>(grains));
}

void BM_CubicReadFloor(benchmark::State& state) {
    const auto grains = static_cast<std::size_t>(state.range(0));
    const auto sample = source();
    std::vector<double> position(grains);
    for (std::size_t g = 0; g < grains; ++g) position[g] = 1000.0 + 1234.567 * static_cast<double>(g);
    float sink = 0.0f;
    double t = 0.0;
    for (auto _ : state) {
        for (int i = 0; i < 256; ++i) {
            for (std::size_t g = 0; g < grains; ++g) {
                sink += interpolate_table_cubic(sample->left(), position[g] + t);
                sink += interpolate_table_cubic(sample->right(), position[g] + t);
            }
            t = t < 90000.0 ? t + 1.0 : 0.0;
        }
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 256 * static_cast<std::int64_t>(grains));
}

BENCHMARK(BM_GrainCloud)->Arg(8)->Arg(64);
BENCHMARK(BM_CubicReadFloor)->Arg(8)->Arg(64);

}  // namespace
