// Playback preparation on a dense practice piece of 5 and of 20 minutes with chords and held,
// pedalled notes, per patch (targets: 5 min <= 3 s, 20 min <= 10 s):
// - BM_PreparePlayback: the render job (`worker::start_render`, as the transport starts it after
//   an analysis, an open or a patch change) from its start to its result in wall seconds, beside
//   the same render with every step on one thread ("one_thread_s"; "speedup" = its time over
//   the job's), with the CPU seconds of every thread of the process for each ("job_cpu_s",
//   "one_thread_cpu_s"; the busy case's count its spinners too). Run under `taskset -c 0-3` for
//   the four-core figures. Wall time counts what the machine gives: on a machine busy with other work the
//   second thread may get no core of its own.
// - BM_PreparationThreadTimes: the score render's CPU seconds on each of its threads ("sources_s"
//   on the second thread, "caller_s" on the job's own, with the note preparation, the master
//   stage and the level passes, "helpers_s" on the voice helpers together, "busiest_helper_s"
//   the most of one, "busiest_stage_s" the busiest of the master stages' threads and the one
//   that faults a long output's memory in ahead) beside the one-thread render's
//   ("one_thread_s", every thread of the process, the level passes' included), its wall seconds
//   ("wall_s") and its CPU seconds on every thread ("cpu_s"). The helpers' and the sources'
//   seconds include the short spins between rounds.
// - BM_PreparePlaybackBusy: the 5-minute piece's render job and the one-thread render as on a
//   machine busy with other programs: both kept to a few cores on which as many other threads
//   spin the whole time. The threads of the job wait for each other once a block; a wait that
//   gives its core away hands it to a spinner for a time slice, so here "speedup" falls below 1
//   as soon as a wait costs more than it saves.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include "velmora/testing/counted_benchmark.hpp"
#include "velmora/testing/practice_piece.hpp"
#include "velmora/engine/job_bodies.hpp"
#include "velmora/engine/sound_render.hpp"
#include "velmora/synth/engine/offline_render.hpp"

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
            if (!*result) state.SkipWithError(result->error().detail.c_str());
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The same job body with every step on the calling thread.
double one_thread_seconds(const engine::SharedProject& project, project::Patch patch, benchmark::State& state) {
    const auto start = Clock::now();
    auto clips = sound::render_project(*project, patch, nullptr, sound::standard_renderer(sound::RenderThreads::One));
    if (!clips) state.SkipWithError(clips.error().detail.c_str());
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The job beside the one-thread render, each iteration under the conditions that `conditions`
// makes and keeps while it lives.
template <class Conditions>
void job_beside_one_thread(benchmark::State& state, const engine::SharedProject& project, project::Patch patch,
                           Conditions conditions) {
    double ours = 0.0;
    double single = 0.0;
    double ours_cpu = 0.0;
    double single_cpu = 0.0;
    for (auto _ : state) {
        [[maybe_unused]] const auto kept = conditions();
        const double cpu_a = testing::process_cpu_seconds();
        const double a = job_seconds(project, patch, state);
        const double cpu_b = testing::process_cpu_seconds();
        const double b = one_thread_seconds(project, patch, state);
        single_cpu += testing::process_cpu_seconds() - cpu_b;
        ours_cpu += cpu_b - cpu_a;
        state.SetIterationTime(a);
        ours += a;
        single += b;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["job_s"] = ours / n;
    state.counters["one_thread_s"] = single / n;
    state.counters["job_cpu_s"] = ours_cpu / n;
    state.counters["one_thread_cpu_s"] = single_cpu / n;
    state.counters["speedup"] = single / ours;
}

void BM_PreparePlayback(benchmark::State& state) {
    const int minutes = static_cast<int>(state.range(0));
    const engine::SharedProject& project = piece(minutes);
    job_beside_one_thread(state, project, static_cast<project::Patch>(state.range(1)), [] { return 0; });
    state.counters["target_s"] = minutes == 5 ? 3.0 : 10.0;
    state.counters["notes"] = static_cast<double>(project->notes.size());
}
BENCHMARK(BM_PreparePlayback)
    ->ArgNames({"minutes", "patch"})
    ->ArgsProduct({{5, 20}, {0, 1, 2}})
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(1);

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The sources' thread's CPU seconds, noted after each of its blocks, and each voice helper's
// over its life.
struct SourcesClock {
    double start = 0.0;
    double seconds = 0.0;
    std::vector<std::shared_ptr<std::atomic<double>>> helpers;
    std::vector<std::shared_ptr<std::atomic<double>>> stages;
    int starts = 0;  // of the sources' and the stages' threads
    std::vector<std::thread> threads;
};

sound::OfflineRenderer clocked_split(SourcesClock& clock) {
    return [&clock](float rate, synth::EngineRequest request, const std::optional<fx::EffectGraphDocument>& graph,
                    const synth::OfflineRenderOptions& options, const CancelFlag* cancel) {
        synth::OfflineRenderEnvironment environment;
        // The first thread renders the sources, the others run the master stages or fault the
        // output in.
        environment.start_thread = [&clock](std::move_only_function<void()> body) {
            auto seconds = std::make_shared<std::atomic<double>>(0.0);
            if (clock.starts++ != 0) clock.stages.push_back(seconds);
            clock.threads.emplace_back([body = std::move(body), seconds]() mutable {
                body();
                seconds->store(thread_cpu_seconds());
            });
            return true;
        };
        environment.voice_helpers = sound::voice_helpers();
        environment.cut_master_graph = true;
        environment.start_voice_thread = [&clock](std::move_only_function<void()> body) {
            auto seconds = std::make_shared<std::atomic<double>>(0.0);
            clock.helpers.push_back(seconds);
            clock.threads.emplace_back([body = std::move(body), seconds]() mutable {
                body();
                seconds->store(thread_cpu_seconds());
            });
            return true;
        };
        environment.hook_context = &clock;
        environment.sources_hook = [](void* context, std::uint64_t frames) {
            auto& c = *static_cast<SourcesClock*>(context);
            if (frames == 0) c.start = thread_cpu_seconds();
            c.seconds = thread_cpu_seconds() - c.start;
        };
        return synth::EngineControl::render_offline(rate, std::move(request), graph, options, cancel, environment);
    };
}

void BM_PreparationThreadTimes(benchmark::State& state) {
    const int minutes = static_cast<int>(state.range(0));
    const auto patch = static_cast<project::Patch>(state.range(1));
    const project::Project& project = *piece(minutes);
    double one = 0.0, caller = 0.0, sources = 0.0, helpers = 0.0, busiest = 0.0, wall = 0.0, stage = 0.0, all = 0.0;
    for (auto _ : state) {
        const double one_start = testing::process_cpu_seconds();
        auto single = sound::render_notes(project, patch, nullptr, false, sound::standard_renderer(sound::RenderThreads::One));
        one += testing::process_cpu_seconds() - one_start;
        SourcesClock clock;
        const double all_start = testing::process_cpu_seconds();
        const double start = thread_cpu_seconds();
        const auto wall_start = Clock::now();
        auto split = sound::render_notes(project, patch, nullptr, false, clocked_split(clock));
        wall += std::chrono::duration<double>(Clock::now() - wall_start).count();
        caller += thread_cpu_seconds() - start;
        sources += clock.seconds;
        for (std::thread& t : clock.threads) t.join();
        all += testing::process_cpu_seconds() - all_start;
        double most = 0.0;
        for (const auto& h : clock.helpers) {
            helpers += h->load();
            most = std::max(most, h->load());
        }
        busiest += most;
        double longest_stage = 0.0;
        for (const auto& h : clock.stages) longest_stage = std::max(longest_stage, h->load());
        stage += longest_stage;
        if (!single || !split) state.SkipWithError("the render failed");
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["one_thread_s"] = one / n;
    state.counters["caller_s"] = caller / n;
    state.counters["sources_s"] = sources / n;
    state.counters["helpers_s"] = helpers / n;
    state.counters["busiest_helper_s"] = busiest / n;
    state.counters["wall_s"] = wall / n;
    state.counters["cpu_s"] = all / n;
    state.counters["busiest_stage_s"] = stage / n;
}
BENCHMARK(BM_PreparationThreadTimes)
    ->ArgNames({"minutes", "patch"})
    ->ArgsProduct({{5, 20}, {0, 1, 2}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// The calling thread, and every thread it starts while this lives, kept to the first few cores
// of its own, with one spinning thread on each of those cores.
class BusyCores {
public:
    BusyCores() {
        CPU_ZERO(&before_);
        if (sched_getaffinity(0, sizeof before_, &before_) != 0) return;
        const int available = CPU_COUNT(&before_);
        const int wanted = std::clamp(available / 2, 1, 4);
        cpu_set_t some;
        CPU_ZERO(&some);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < wanted; ++cpu) {
            if (!CPU_ISSET(cpu, &before_)) continue;
            CPU_SET(cpu, &some);
            ++taken;
            spinners_.emplace_back([this, cpu] {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                (void)pthread_setaffinity_np(pthread_self(), sizeof one, &one);
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
        }
        kept_ = sched_setaffinity(0, sizeof some, &some) == 0;
        cores_ = wanted;
    }
    ~BusyCores() {
        if (kept_) (void)sched_setaffinity(0, sizeof before_, &before_);
        stop_.store(true);
    }
    int cores() const { return cores_; }

private:
    cpu_set_t before_{};
    std::atomic<bool> stop_{false};
    std::vector<std::jthread> spinners_;
    bool kept_ = false;
    int cores_ = 0;
};

void BM_PreparePlaybackBusy(benchmark::State& state) {
    int cores = 0;
    job_beside_one_thread(state, piece(5), static_cast<project::Patch>(state.range(0)), [&cores] {
        auto busy = std::make_unique<BusyCores>();
        cores = busy->cores();
        return busy;
    });
    state.counters["cores"] = cores;
}
BENCHMARK(BM_PreparePlaybackBusy)
    ->ArgNames({"patch"})
    ->DenseRange(0, 2)
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace
