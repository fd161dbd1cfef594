// The score heard through its effects, in one run:
// - `sound::render_project` of a set of pieces the project writes itself (the demo study, the
//   80 s two-hand piece and a dense three-minute practice piece of chords and held, pedalled
//   notes) with each patch and its insert chain, beside FluidSynth rendering the same notes from
//   a MIDI file with fluid-soundfont-gm (a General MIDI piano, electric piano and lead) with its
//   reverb and chorus on. Each iteration times ours and then FluidSynth's whole process, turn
//   about; "ours_s" and "peer_s" are the medians of the wall seconds, "ratio" the median of
//   FluidSynth's wall time over ours per iteration, "ours_cpu_s", "peer_cpu_s" and "cpu_ratio"
//   the same in CPU seconds (ours: every thread of the process; targets: both ratios >= 1,
//   "met" 1 when both hold), "load" the load average at the start. Run it as it is on all cores,
//   and under `taskset -c 0,1` for the two-core figures (FluidSynth inherits the two cores). The
//   "set" case renders the three pieces in turn; its ratios are those of the sums.
//   The piece's pedal lives in its note lengths, so FluidSynth's file holds it too;
// - each patch's chain alone, in ns per frame, through the engine's `EffectGraphChain` in the
//   render loop's 256-frame sub-blocks, beside the plain `EffectGraphRuntime::process_block`
//   loop over the same runtime ("chain_over_plain" target <= 1.1).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "velmora/engine/demo_study.hpp"
#include "velmora/engine/playback_instrument.hpp"
#include "velmora/engine/sound_render.hpp"
#include "velmora/fx/graph/effect_graph_plan.hpp"
#include "velmora/midi/smf_export.hpp"
#include "velmora/synth/engine/effect_graph_chain.hpp"
#include "velmora/synth/engine/insert_chain.hpp"
#include "velmora/testing/counted_benchmark.hpp"
#include "velmora/testing/peer_timer.hpp"
#include "velmora/testing/practice_piece.hpp"
#include "velmora/testing/rendered_piece.hpp"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t rate = 44100;

// The General MIDI program FluidSynth plays each patch with.
std::uint8_t program_of(project::Patch patch) {
    switch (patch) {
        case project::Patch::Acoustic: return 0;  // acoustic grand
        case project::Patch::Electric: return 4;  // electric piano 1
        case project::Patch::Synth: return 81;    // sawtooth lead
    }
    return 0;
}

struct Piece {
    const char* name;
    project::Project project;
};

const std::vector<Piece>& pieces() {
    static const std::vector<Piece> set{{"study", smoke::demo_study()},
                                        {"two_hand", smoke::two_hand_piece()},
                                        {"practice_3min", testing::practice_piece(180.0)}};
    return set;
}

// The pieces' MIDI files for one patch's program, in a folder that goes with the benchmark.
class MidiFiles {
public:
    explicit MidiFiles(project::Patch patch)
        : dir_(std::filesystem::temp_directory_path() / ("velmora-effects-bench-" + std::to_string(getpid()))) {
        std::filesystem::create_directories(dir_);
        for (const Piece& piece : pieces()) {
            const project::Project& p = piece.project;
            std::vector<smf::SmfNote> notes;
            for (const project::Note& n : p.notes) notes.push_back({n.start, n.end, n.pitch, n.velocity});
            const std::vector<smf::SmfNoteTrack> tracks{{"Piece", notes, program_of(patch), 0}};
            const auto micros =
                static_cast<std::uint32_t>(std::lround(p.clock.seconds_at_tick(p.clock.ppq()) * 1e6));
            const std::vector<project::Tempo> tempos{{0, micros}};
            // Every piece of the set is in 4/4 at one tempo.
            auto midi = smf::encode({p.end_tick, micros, p.clock.ppq()}, tracks, tempos, smf::OpeningMeter{4, 4}, {});
            if (!midi) {
                files_.clear();
                return;
            }
            const std::filesystem::path mid = dir_ / (std::string(piece.name) + ".mid");
            std::ofstream(mid, std::ios::binary)
                .write(reinterpret_cast<const char*>(midi->data()), static_cast<std::streamsize>(midi->size()));
            files_.push_back(mid);
        }
    }
    MidiFiles(const MidiFiles&) = delete;
    MidiFiles& operator=(const MidiFiles&) = delete;
    ~MidiFiles() { std::filesystem::remove_all(dir_); }

    bool ready() const { return files_.size() == pieces().size(); }

    // FluidSynth's wall and CPU seconds for piece `index`, with reverb and chorus on; negative
    // when FluidSynth or the font is missing.
    testing::CommandTimes fluidsynth_times(std::size_t index) const {
        const std::filesystem::path wav = dir_ / "piece.wav";
        return testing::command_times({"fluidsynth", "-ni", "-q", "-R", "1", "-C", "1", "-F", wav.string(), "-r",
                                       std::to_string(rate), testing::general_midi_font, files_[index].string()},
                                      1);
    }

private:
    std::filesystem::path dir_;
    std::vector<std::filesystem::path> files_;
};

// Wall seconds and CPU seconds (every thread of the process) of our render of piece `index`,
// or negative when it fails.
testing::CommandTimes our_times(std::size_t index, project::Patch patch) {
    const double cpu = testing::process_cpu_seconds();
    const auto start = Clock::now();
    auto clips = sound::render_project(pieces()[index].project, patch, nullptr);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!clips) return {};
    benchmark::DoNotOptimize(clips->front().clip.audio()->samples.data());
    return {seconds, testing::process_cpu_seconds() - cpu};
}

// piece: an index into `pieces()`, or their count for the whole set.
void BM_PieceWithChain(benchmark::State& state) {
    const auto index = static_cast<std::size_t>(state.range(0));
    const auto patch = static_cast<project::Patch>(state.range(1));
    const MidiFiles midi(patch);
    if (!midi.ready()) {
        state.SkipWithError("the MIDI files do not encode");
        return;
    }
    const bool set = index == pieces().size();
    double load = 0.0;
    (void)getloadavg(&load, 1);
    std::vector<double> ours, peer, ratios, ours_cpu, peer_cpu, cpu_ratios;
    double audio_seconds = 0.0;
    for (std::size_t i = 0; i < pieces().size(); ++i) {
        if (set || i == index) audio_seconds += pieces()[i].project.clock.seconds_at_tick(pieces()[i].project.end_tick);
    }
    for (auto _ : state) {
        double a = 0.0, b = 0.0, a_cpu = 0.0, b_cpu = 0.0;
        for (std::size_t i = 0; i < pieces().size(); ++i) {
            if (!set && i != index) continue;
            const testing::CommandTimes x = our_times(i, patch);
            const testing::CommandTimes y = midi.fluidsynth_times(i);
            if (x.wall < 0.0) {
                state.SkipWithError("the render failed");
                return;
            }
            if (y.wall < 0.0) {
                state.SkipWithError("fluidsynth or fluid-soundfont-gm is missing");
                return;
            }
            a += x.wall;
            b += y.wall;
            a_cpu += x.cpu;
            b_cpu += y.cpu;
        }
        state.SetIterationTime(a);
        ours.push_back(a);
        peer.push_back(b);
        ratios.push_back(b / a);
        ours_cpu.push_back(a_cpu);
        peer_cpu.push_back(b_cpu);
        cpu_ratios.push_back(b_cpu / a_cpu);
    }
    state.SetLabel(set ? "set" : pieces()[index].name);
    state.counters["ours_s"] = testing::median(ours);
    state.counters["peer_s"] = testing::median(peer);
    state.counters["ratio"] = testing::median(ratios);
    state.counters["ours_cpu_s"] = testing::median(ours_cpu);
    state.counters["peer_cpu_s"] = testing::median(peer_cpu);
    state.counters["cpu_ratio"] = testing::median(cpu_ratios);
    state.counters["met"] = testing::median(ratios) >= 1.0 && testing::median(cpu_ratios) >= 1.0 ? 1.0 : 0.0;
    state.counters["audio_s"] = audio_seconds;
    state.counters["load"] = load;
}
BENCHMARK(BM_PieceWithChain)
    ->ArgNames({"piece", "patch"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

// About ten seconds of stereo noise, processed in the render loop's sub-blocks.
constexpr std::size_t sub_block = 256;
constexpr std::size_t noise_frames = 1723 * sub_block;

std::vector<float> noise(std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.3f, 0.3f);
    std::vector<float> v(noise_frames);
    for (float& x : v) x = u(rng);
    return v;
}

// Nanoseconds per frame of `process` over the noise in sub-blocks, the noise copied back first.
template <class Process>
double ns_per_frame(const std::vector<float>& source_left, const std::vector<float>& source_right,
                    std::vector<float>& left, std::vector<float>& right, Process&& process) {
    left = source_left;
    right = source_right;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < noise_frames; at += sub_block) {
        process(std::span(left.data() + at, sub_block), std::span(right.data() + at, sub_block));
    }
    benchmark::DoNotOptimize(left.data());
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    return took.count() / static_cast<double>(noise_frames);
}

// The patch's graph run two ways, turn about in every iteration: the plain runtime loop and the
// engine's chain (the virtual calls and the tempo hand-over of the render loop) over a runtime
// compiled from the same plan.
void chain_case(benchmark::State& state, project::Patch patch) {
    const fx::EffectGraphDocument document = sound::PlaybackInstrument::effect_chain(patch);
    const fx::EffectBus bus{document, fx::EffectBusTarget::master()};
    auto plain_setup = synth::standard_effects().set_up(bus, static_cast<float>(rate));
    auto chain_setup = synth::standard_effects().set_up(bus, static_cast<float>(rate));
    if (!plain_setup || !chain_setup) {
        state.SkipWithError("the patch chain does not build");
        return;
    }
    fx::EffectGraphRuntime runtime = fx::EffectGraph::compile(std::move(*plain_setup->plan));
    const std::unique_ptr<synth::EffectChain> chain =
        std::move(*synth::standard_effects().compile(bus, *chain_setup, static_cast<float>(rate)));
    const std::vector<float> source_left = noise(1), source_right = noise(2);
    std::vector<float> left, right;
    double plain_ns = 0.0, chain_ns = 0.0;
    for (auto _ : state) {
        plain_ns += ns_per_frame(source_left, source_right, left, right, [&](std::span<float> l, std::span<float> r) {
            benchmark::DoNotOptimize(runtime.process_block(l, r));
        });
        const double ns = ns_per_frame(source_left, source_right, left, right, [&](std::span<float> l, std::span<float> r) {
            chain->set_tempo(120.0);
            benchmark::DoNotOptimize(chain->process_block(l, r));
        });
        chain_ns += ns;
        state.SetIterationTime(ns * 1e-9 * static_cast<double>(noise_frames));
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["plain_ns_per_frame"] = plain_ns / n;
    state.counters["chain_ns_per_frame"] = chain_ns / n;
    state.counters["chain_over_plain"] = chain_ns / plain_ns;
}

void BM_AcousticChainBesidePlainRuntime(benchmark::State& state) { chain_case(state, project::Patch::Acoustic); }
void BM_ElectricChainBesidePlainRuntime(benchmark::State& state) { chain_case(state, project::Patch::Electric); }
void BM_SynthChainBesidePlainRuntime(benchmark::State& state) { chain_case(state, project::Patch::Synth); }
BENCHMARK(BM_AcousticChainBesidePlainRuntime)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_ElectricChainBesidePlainRuntime)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_SynthChainBesidePlainRuntime)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace
