// The score heard through its effects, in one run:
// - `sound::render_project` of the 80 s two-hand piece with each patch and its insert chain,
//   beside FluidSynth rendering the same notes from a MIDI file with fluid-soundfont-gm (a
//   General MIDI piano, electric piano and lead) with its reverb and chorus on ("ratio" is
//   FluidSynth's time over ours; targets: Electric and Synth >= 1, Acoustic >= 0.5);
// - each patch's chain alone, in ns per frame, through the engine's `EffectGraphChain` in the
//   render loop's 256-frame sub-blocks, beside the plain `EffectGraphRuntime::process_block`
//   loop over the same runtime ("chain_over_plain" target <= 1.1).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <span>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "velmora/engine/demo_study.hpp"
#include "velmora/engine/playback_instrument.hpp"
#include "velmora/engine/sound_render.hpp"
#include "velmora/fx/graph/effect_graph_plan.hpp"
#include "velmora/midi/smf_export.hpp"
#include "velmora/synth/engine/effect_graph_chain.hpp"
#include "velmora/synth/engine/insert_chain.hpp"
#include "velmora/testing/peer_timer.hpp"
#include "velmora/testing/rendered_piece.hpp"

namespace {

using namespace velmora;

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

// FluidSynth's time for the piece's notes as a MIDI file, with reverb and chorus on; negative
// when FluidSynth or the font is missing.
double fluidsynth_seconds(const project::Project& piece, project::Patch patch) {
    std::vector<smf::SmfNote> notes;
    for (const project::Note& n : piece.notes) notes.push_back({n.start, n.end, n.pitch, n.velocity});
    const std::vector<smf::SmfNoteTrack> tracks{{"Piece", notes, program_of(patch), 0}};
    const auto micros = static_cast<std::uint32_t>(std::lround(piece.clock.seconds_at_tick(piece.clock.ppq()) * 1e6));
    const std::vector<project::Tempo> tempos{{0, micros}};
    auto midi = smf::encode({piece.end_tick, micros, piece.clock.ppq()}, tracks, tempos, smf::OpeningMeter{4, 4}, {});
    if (!midi) return -1.0;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("velmora-effects-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path mid = dir / "piece.mid", wav = dir / "piece.wav";
    std::ofstream(mid, std::ios::binary)
        .write(reinterpret_cast<const char*>(midi->data()), static_cast<std::streamsize>(midi->size()));
    const double seconds = testing::time_command({"fluidsynth", "-ni", "-q", "-R", "1", "-C", "1", "-F", wav.string(),
                                                  "-r", std::to_string(rate), testing::general_midi_font, mid.string()});
    std::filesystem::remove_all(dir);
    return seconds;
}

void piece_case(benchmark::State& state, project::Patch patch) {
    const project::Project piece = smoke::two_hand_piece();
    std::uint64_t frames = 0;
    for (auto _ : state) {
        auto clips = sound::render_project(piece, patch, nullptr);
        if (!clips) {
            state.SkipWithError(clips.error().c_str());
            return;
        }
        frames = clips->front().clip.audio()->frames();
        benchmark::DoNotOptimize(clips->front().clip.audio()->samples.data());
    }
    state.counters["audio_s_per_cpu_s"] = benchmark::Counter(static_cast<double>(frames) / rate,
                                                             benchmark::Counter::kIsIterationInvariantRate);
    testing::report_against_peer(state, fluidsynth_seconds(piece, patch));
}

void BM_AcousticPieceWithChain(benchmark::State& state) { piece_case(state, project::Patch::Acoustic); }
void BM_ElectricPieceWithChain(benchmark::State& state) { piece_case(state, project::Patch::Electric); }
void BM_SynthPieceWithChain(benchmark::State& state) { piece_case(state, project::Patch::Synth); }
BENCHMARK(BM_AcousticPieceWithChain)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ElectricPieceWithChain)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SynthPieceWithChain)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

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
