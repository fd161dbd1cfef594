// The score's note preparation for 120,000 notes beside a std::sort of 120,000 notes by start
// frame, in one run (target: humanise <= 5 × the sort); and the score render of an 80 s piece
// per patch in seconds of audio per wall and per CPU second beside FluidSynth rendering the same
// piece.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <tuple>
#include <vector>

#include "velmora/engine/demo_study.hpp"
#include "velmora/engine/job_bodies.hpp"
#include "velmora/engine/sound_notes.hpp"
#include "velmora/engine/sound_render.hpp"
#include "velmora/testing/counted_benchmark.hpp"
#include "velmora/testing/peer_timer.hpp"
#include "velmora/testing/rendered_piece.hpp"

namespace {

using namespace velmora::sound;

constexpr std::size_t count = 120000;

// Piano-like notes: chords of one to four keys every 0.1 to 0.5 s, in shuffled order.
std::vector<TimedNote> notes() {
    std::mt19937_64 rng(120000);
    std::vector<TimedNote> v;
    std::uint64_t t = 0;
    while (v.size() < count) {
        t += 4410 + rng() % 17640;
        const std::size_t chord = 1 + rng() % 4;
        for (std::size_t k = 0; k < chord && v.size() < count; ++k) {
            const std::uint64_t start = t + rng() % 400;
            v.push_back({start, start + 2000 + rng() % 40000, static_cast<std::uint8_t>(36 + rng() % 60),
                         static_cast<std::uint8_t>(30 + rng() % 90)});
        }
    }
    std::shuffle(v.begin(), v.end(), rng);
    return v;
}

std::vector<ChordSpan> spans(std::uint64_t end) {
    std::vector<ChordSpan> s;
    for (std::uint64_t t = 0; t < end; t += 88200) s.push_back({t, t + 80000});
    return s;
}

void BM_Humanise120k(benchmark::State& state) {
    const auto n = notes();
    std::uint64_t end = 0;
    for (const TimedNote& x : n) end = std::max(end, x.end);
    const auto s = spans(end);
    for (auto _ : state) {
        auto out = humanise(n, s, end, nullptr);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Humanise120k)->Unit(benchmark::kMillisecond);

void BM_Sort120k(benchmark::State& state) {
    const auto n = notes();
    for (auto _ : state) {
        auto copy = n;
        std::sort(copy.begin(), copy.end(), [](const TimedNote& a, const TimedNote& b) { return a.start < b.start; });
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_Sort120k)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

using velmora::project::Patch;

struct FluidFigures {
    double seconds = -1.0;       // CPU seconds of the program on the piece's MIDI file, font load included
    double load_seconds = -1.0;  // the same on a MIDI file of one short note
    double wall_seconds = -1.0;  // wall seconds on the piece's MIDI file, font load included
};

// FluidSynth with the General MIDI font rendering the same piece from its MIDI file (the
// program this piece's patch exports), timed once per run.
const FluidFigures& fluidsynth_figures() {
    static const FluidFigures figures = [] {
        FluidFigures f;
        const auto dir = std::filesystem::temp_directory_path() / "velmora-render-bench";
        std::filesystem::create_directories(dir);
        const auto& services = velmora::engine::default_job_services();
        velmora::project::Project tiny = velmora::project::Project::create("Tiny");
        (void)tiny.add_note_at(0, 96, 60, velmora::project::Hand::Right, 90);
        tiny.end_tick = 96;
        const std::pair<velmora::project::Project, std::filesystem::path> files[] = {
            {velmora::smoke::two_hand_piece(), dir / "piece.mid"}, {std::move(tiny), dir / "tiny.mid"}};
        for (const auto& [project, path] : files) {
            auto bytes = services.export_midi(project, 0);
            if (!bytes) return f;
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                                        static_cast<std::streamsize>(bytes->size()));
        }
        // CPU and wall seconds of the program (and its shell), the medians of three.
        const auto run = [&](const std::filesystem::path& mid) -> std::pair<double, double> {
            const std::string command = std::string("fluidsynth -ni -q -r 44100 -F '") + (dir / "out.wav").string() +
                                        "' '" + velmora::testing::general_midi_font + "' '" + mid.string() +
                                        "' > /dev/null 2>&1";
            std::vector<double> cpu;
            std::vector<double> wall;
            for (int i = 0; i < 3; ++i) {
                const double before = velmora::testing::children_cpu_seconds();
                const auto start = std::chrono::steady_clock::now();
                if (std::system(command.c_str()) != 0) return {-1.0, -1.0};
                wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
                cpu.push_back(velmora::testing::children_cpu_seconds() - before);
            }
            return {velmora::testing::median(cpu), velmora::testing::median(wall)};
        };
        std::tie(f.seconds, f.wall_seconds) = run(dir / "piece.mid");
        f.load_seconds = run(dir / "tiny.mid").first;
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        return f;
    }();
    return figures;
}

// The whole score render of the 80 s piece (humanisation, synthesizer with the insert chain,
// normalisation, overview, click), beside FluidSynth on the same piece (font load included), in
// seconds of audio per second: "realtime_x" per wall second and "cpu_realtime_x" per CPU second
// of every thread of the process (the render's own threads, its voice helpers and the chain's
// stages included); "fluid_x" and "fluid_cpu_x" the same for FluidSynth ("fluid_render_x"
// without the font load). The ratios "vs_fluid" (wall) and "vs_fluid_cpu" are what the targets
// read: both at least 1 ("met" 1 when both hold, else 0).
void BM_RenderProject(benchmark::State& state) {
    const auto patch = static_cast<Patch>(state.range(0));
    const auto piece = velmora::smoke::two_hand_piece();
    double audio = 0.0;
    double cpu = 0.0;
    double wall = 0.0;
    for (auto _ : state) {
        const double start = velmora::testing::process_cpu_seconds();
        const auto wall_start = std::chrono::steady_clock::now();
        auto clips = velmora::sound::render_project(piece, patch, nullptr);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
        cpu += velmora::testing::process_cpu_seconds() - start;
        if (!clips) {
            state.SkipWithError(clips.error().detail.c_str());
            return;
        }
        audio += clips->front().clip.duration_seconds().second;
        benchmark::DoNotOptimize(clips);
    }
    state.counters["realtime_x"] = audio / wall;
    state.counters["cpu_realtime_x"] = audio / cpu;
    const FluidFigures& fluid = fluidsynth_figures();
    if (fluid.seconds <= 0.0) return;  // no FluidSynth here: our figures alone
    const double piece_seconds = audio / static_cast<double>(state.iterations());
    const double fluid_x = piece_seconds / fluid.wall_seconds;
    const double fluid_cpu_x = piece_seconds / fluid.seconds;
    state.counters["fluid_x"] = fluid_x;
    state.counters["fluid_cpu_x"] = fluid_cpu_x;
    if (fluid.seconds > fluid.load_seconds && fluid.load_seconds > 0.0)
        state.counters["fluid_render_x"] = piece_seconds / (fluid.seconds - fluid.load_seconds);
    const double vs_wall = audio / wall / fluid_x;
    const double vs_cpu = audio / cpu / fluid_cpu_x;
    state.counters["vs_fluid"] = vs_wall;
    state.counters["vs_fluid_cpu"] = vs_cpu;
    state.counters["target"] = 1.0;
    state.counters["met"] = vs_wall >= 1.0 && vs_cpu >= 1.0 ? 1.0 : 0.0;
}
BENCHMARK(BM_RenderProject)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace
