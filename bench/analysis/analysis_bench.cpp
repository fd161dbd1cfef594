// The recording analysis of a three-minute keyboard take through the build's services with the
// real note model. Targets: the whole analysis within 15 s; a cancellation returns within 200 ms
// whatever step is running.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <random>
#include <thread>

#include <benchmark/benchmark.h>

#include "velmora/engine/analysis_services.hpp"
#include "velmora/pcm/recording_set.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmora;

constexpr double seconds_of_audio = 180.0;
constexpr std::uint32_t rate = 44'100;

// Two hands of decaying harmonic tones, a chord every half second over a moving bass line.
pcm::RecordingSet three_minutes() {
    const auto frames = static_cast<std::size_t>(seconds_of_audio * rate);
    std::vector<float> mono(frames, 0.0f);
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> right(60, 79);
    std::uniform_int_distribution<int> left(36, 52);
    auto strike = [&](int pitch, double at, double gain) {
        const double hz = 440.0 * std::pow(2.0, (pitch - 69) / 12.0);
        const auto start = static_cast<std::size_t>(at * rate);
        for (std::size_t i = 0; i < rate && start + i < frames; ++i) {
            const double t = static_cast<double>(i) / rate;
            const double v = std::exp(-3.0 * t) * (std::sin(2 * M_PI * hz * t) + 0.3 * std::sin(4 * M_PI * hz * t));
            mono[start + i] += static_cast<float>(gain * v);
        }
    };
    for (double t = 0.0; t < seconds_of_audio; t += 0.5) {
        strike(right(rng), t, 0.12);
        strike(right(rng), t + 0.25, 0.1);
        strike(left(rng), t, 0.15);
    }
    pcm::AudioBuffer audio{pcm::ChannelLayout::stereo(), {}, rate, false};
    audio.samples.resize(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) audio.samples[2 * i] = audio.samples[2 * i + 1] = mono[i];
    pcm::RecordingSet set;
    set.original = pcm::WaveformOverview::from_audio(std::move(audio));
    return set;
}

const pcm::RecordingSet& recording() {
    static const pcm::RecordingSet set = three_minutes();
    return set;
}

// The build's services, finding the runtime and the note model that set-up put into the source
// tree's resources folder; none without them.
std::optional<analysis::AnalysisServices> real_services() {
    setenv("VELMORA_RESOURCES", (fs::path(VELMORA_SOURCE_ROOT) / "resources").c_str(), 0);
    const analysis::AnalysisServices& services = analysis::default_services();
    if (!services.locate_runtime() || !services.locate_note_model()) return std::nullopt;
    return services;
}

const analysis::AnalysisSettings take{0.5f, 60, false};

void BM_AnalyseThreeMinuteTake(benchmark::State& state) {
    auto services = real_services();
    if (!services) {
        state.SkipWithError("note model or ONNX Runtime not set up (scripts/setup)");
        return;
    }
    std::size_t notes = 0;
    for (auto _ : state) {
        auto cancel = CancelFlag::create();
        engine::JobProgress progress;
        auto result = analysis::analyze_recording(recording(), "Bench", take, *cancel, progress, *services);
        if (!result) {
            state.SkipWithError(result.error().detail.c_str());
            return;
        }
        notes = result->project.notes.size();
    }
    state.counters["notes"] = static_cast<double>(notes);
    state.counters["target_s"] = 15.0;
}
BENCHMARK(BM_AnalyseThreeMinuteTake)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

// The analysis signal of the take: its mean of the channels at 22,050 Hz. The step has no cancel
// point inside, so its time bounds the cancellation latency while it runs.
void BM_PrepareSignal(benchmark::State& state) {
    const pcm::AudioBuffer& audio = *recording().original->audio();
    for (auto _ : state) {
        auto mix = analysis::prepare_signal(audio);
        benchmark::DoNotOptimize(mix);
    }
}
BENCHMARK(BM_PrepareSignal)->Unit(benchmark::kMillisecond)->UseRealTime();

// Cancels the running analysis after the argument's milliseconds and times how long it takes to
// return; the delays sweep every step of the analysis (about 2.5 s unloaded). A run that ends
// before its cancel counts as returning at once.
void BM_CancelLatency(benchmark::State& state) {
    auto services = real_services();
    if (!services) {
        state.SkipWithError("note model or ONNX Runtime not set up (scripts/setup)");
        return;
    }
    recording();  // built before the clock starts
    double worst_ms = 0.0;
    for (auto _ : state) {
        auto cancel = CancelFlag::create();
        engine::JobProgress progress;
        std::atomic<bool> done{false};
        std::chrono::steady_clock::time_point returned;
        std::optional<engine::EngineError> failure;
        std::thread job([&] {
            auto result = analysis::analyze_recording(recording(), "Bench", take, *cancel, progress, *services);
            returned = std::chrono::steady_clock::now();
            if (!result) failure = result.error();
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
        const auto cancelled_at = std::chrono::steady_clock::now();
        cancel->cancel();
        job.join();
        const double seconds = std::chrono::duration<double>(returned - cancelled_at).count();
        if (!failure) {
            state.SetIterationTime(0.0);
            continue;
        }
        if (failure->kind != engine::ErrorKind::Cancelled) {
            state.SkipWithError(("analysis ended with: " + failure->detail).c_str());
            return;
        }
        state.SetIterationTime(std::max(seconds, 0.0));
        worst_ms = std::max(worst_ms, seconds * 1000.0);
    }
    state.counters["worst_ms"] = worst_ms;
    state.counters["target_ms"] = 200.0;
}
BENCHMARK(BM_CancelLatency)
    ->DenseRange(0, 1400, 100)->DenseRange(40, 180, 20)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
