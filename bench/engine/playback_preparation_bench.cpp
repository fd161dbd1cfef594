// Playback preparation: the render job (`worker::start_render`, as the transport starts it after
// an analysis, an open or a patch change) on a dense practice piece of 5 and of 20 minutes with
// chords and held, pedalled notes, per patch, from the start of the job to its result, in wall
// seconds (targets: 5 min <= 3 s, 20 min <= 10 s). Beside it, in the same run, the same render
// with the work on the job's thread alone ("one_thread"), which the targets are measured
// against ("speedup" = one thread's time over ours).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "velmora/testing/practice_piece.hpp"
#include "velmora/engine/job_bodies.hpp"
#include "velmora/engine/sound_render.hpp"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

const engine::SharedProject& piece(int minutes) {
    static const auto five = std::make_shared<const project::Project>(testing::practice_piece(5 * 60.0));
    static const auto twenty = std::make_shared<const project::Project>(testing::practice_piece(20 * 60.0));
    return minutes == 5 ? five : twenty;
}

// Wall seconds of one render job from its start to its result.
double job_seconds(const engine::SharedProject& project, project::Patch patch, benchmark::State& state) {
    const auto start = Clock::now();
    auto job = engine::worker::start_render(project, {}, patch);
    while (true) {
        if (auto result = job.try_take()) {
            if (!*result) state.SkipWithError(result->error().c_str());
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The same job body with every step on the calling thread.
double one_thread_seconds(const engine::SharedProject& project, project::Patch patch, benchmark::State& state) {
    const auto start = Clock::now();
    auto clips = sound::render_project(*project, patch, nullptr, sound::standard_renderer(sound::RenderThreads::One));
    if (!clips) state.SkipWithError(clips.error().c_str());
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_PreparePlayback(benchmark::State& state) {
    const int minutes = static_cast<int>(state.range(0));
    const auto patch = static_cast<project::Patch>(state.range(1));
    const engine::SharedProject& project = piece(minutes);
    double ours = 0.0;
    double single = 0.0;
    for (auto _ : state) {
        const double a = job_seconds(project, patch, state);
        const double b = one_thread_seconds(project, patch, state);
        state.SetIterationTime(a);
        ours += a;
        single += b;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["job_s"] = ours / n;
    state.counters["one_thread_s"] = single / n;
    state.counters["speedup"] = single / ours;
    state.counters["target_s"] = minutes == 5 ? 3.0 : 10.0;
    state.counters["notes"] = static_cast<double>(project->notes.size());
}
BENCHMARK(BM_PreparePlayback)
    ->ArgNames({"minutes", "patch"})
    ->ArgsProduct({{5, 20}, {0, 1, 2}})
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace
