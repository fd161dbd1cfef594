// The staged render of a modular instrument beside its block render, both of the catalogue's
// wavetable program with point-sampled numerics (the block render cannot render Moment20), with
// 1, 4 and 16 sounding voices: ns per frame; target: staged at most 1.5 x block at 16 voices.
// Beside them the checkpoint copy the staged render makes every frame (bytes per frame, GB/s)
// and memcpy of the same bytes on this machine, and, for scale, the Moment20 program staged.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "velmora/synth/modular/host/checkpoint.hpp"
#include "velmora/synth/modular/host/modular_instrument.hpp"
#include "velmora/synth/modular/host/staged_render.hpp"
#include "velmora/synth/testing/modular_program_builder.hpp"
#include "velmora/synth/testing/program_resources.hpp"
#include "voice_checkpoint_bytes.hpp"

namespace {

using namespace velmora;
using synth::modular::ModularInstrument;
using synth::modular::ModularProgram;
using synth::modular::ModularVoice;

// Voice creation, plan building and the byte count all take this one rate, so the render runs and
// the checkpoint runs describe the same voices.
constexpr float staged_bench_rate = 48000.0f;
// One timed iteration renders this many frames, about 5.3 ms of sound at 48 kHz. per_frame divides
// by it, so the buffers and the counter must keep using the same constant.
constexpr std::size_t staged_bench_frames = 256;

// Edits a local copy of the catalogue program: every node is switched to LegacyPoint and the
// output layout is cleared. Block, staged, checkpoint and memcpy runs all start from this program,
// which keeps their figures comparable.
ModularProgram point_sampled_wavetable() {
    ModularProgram program = synth::testing::catalogue::wavetable_moments();
    for (auto& n : program.nodes) n.numerics = synth::modular::OscillatorNumerics::LegacyPoint;
    program.output_layout.reset();
    return program;
}

const synth::modular::NodeAssets& staged_bench_assets() { return synth::testing::stand_in_assets(); }

// An instrument of 16 voices with `voices` notes held (the envelope sustains).
std::unique_ptr<ModularInstrument> sounding(const ModularProgram& program, std::int64_t voices, bool staged) {
    // The program is copied into shared ownership, so callers may pass a temporary. The 16 is the
    // voice capacity, which the largest registered argument fills exactly.
    auto instrument = ModularInstrument::build(std::make_shared<const ModularProgram>(program), staged_bench_rate, 16,
                                               &staged_bench_assets());
    // Staging is prepared before the first note and outside the timed loop, so its cost does not
    // enter the ns per frame.
    if (staged) (void)instrument->prepare_staging();
    // Keys go up in steps of two, from 40 to 70 for 16 voices, so no key repeats and each note
    // asks for a voice of its own.
    for (std::int64_t v = 0; v < voices; ++v) instrument->note_on(static_cast<std::uint8_t>(40 + 2 * v), 0.0f, 0.8f);
    return instrument;
}

void per_frame(benchmark::State& state) {
    // The value is giga-frames; kIsRate divides it by the elapsed seconds and kInvert turns the
    // result over, giving ns per frame. For example, 1000 iterations are 256000 frames, or
    // 0.000256; over 0.0256 s that is 0.01, and inverted 100 ns.
    state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations() * staged_bench_frames) / 1e9,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["voices"] = static_cast<double>(state.range(0));
}

void BM_BlockRender(benchmark::State& state) {
    auto instrument = sounding(point_sampled_wavetable(), state.range(0), false);
    std::vector<float> left(staged_bench_frames), right(staged_bench_frames);
    for (auto _ : state) {
        instrument->render(left, right);
        benchmark::DoNotOptimize(left.data());
    }
    // A voice that ended during the run would make the frames look cheaper than the stated voice
    // count, so such a run is reported as an error.
    if (instrument->active_voice_count() != static_cast<std::uint64_t>(state.range(0))) state.SkipWithError("voices ended");
    per_frame(state);
}

void BM_StagedRender(benchmark::State& state) {
    auto instrument = sounding(point_sampled_wavetable(), state.range(0), true);
    std::vector<float> left(staged_bench_frames), right(staged_bench_frames);
    for (auto _ : state) {
        const auto report = synth::modular::StagedRender::render(*instrument, left, right);
        benchmark::DoNotOptimize(report.frames);
    }
    if (instrument->active_voice_count() != static_cast<std::uint64_t>(state.range(0))) state.SkipWithError("voices ended");
    per_frame(state);
}

// Uses the catalogue program unchanged, keeping its own numerics, and goes through the
// instrument's render after sounding has prepared staging.
void BM_StagedRenderMoment20(benchmark::State& state) {
    auto instrument = sounding(synth::testing::catalogue::wavetable_moments(), state.range(0), true);
    std::vector<float> left(staged_bench_frames), right(staged_bench_frames);
    for (auto _ : state) {
        instrument->render(left, right);
        benchmark::DoNotOptimize(left.data());
    }
    per_frame(state);
}

// The voices' checkpoint into their twins, as one staged frame makes it.
void BM_FrameCheckpoint(benchmark::State& state) {
    using namespace synth::modular;
    const ModularProgram program = point_sampled_wavetable();
    auto shared = std::make_shared<const ModularProgram>(program);
    auto plan = VoicePlan::build(program, staged_bench_rate);
    // Plan and resources are built once and passed to every live voice and twin, so source and
    // destination are laid out alike.
    const ResourcePlan resource_plan = synth::testing::resource_plan(program, *plan);
    const PreparedResources resources = PreparedResources::build(resource_plan, program.nodes.size(), resource_plan.comb_count);
    std::vector<ModularVoice> live, twin;
    std::vector<float> l(512), r(512);
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        live.push_back(ModularVoice::create(shared, staged_bench_rate, static_cast<std::uint64_t>(i), plan, resources));
        twin.push_back(ModularVoice::create(shared, staged_bench_rate, static_cast<std::uint64_t>(i), plan, resources));
        // Only the live voice is struck and rendered, for 512 frames, so the copy starts from a
        // voice in use instead of a freshly built one.
        live.back().start_note(static_cast<std::uint8_t>(40 + 2 * i), 0.0f, 0.8f);
        live.back().render_block(l, r);
    }
    for (auto _ : state) {
        for (std::size_t i = 0; i < live.size(); ++i)
            benchmark::DoNotOptimize(checkpoint::copy_node_states(twin[i], live[i]));
    }
    // This size is worked out from the storage plan, not measured from the copies; it must cover
    // the same voices as one pass of the loop above.
    const std::uint64_t bytes = bench_support::voice_checkpoint_bytes(program, staged_bench_rate) * live.size();
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
    state.counters["bytes_per_frame"] = static_cast<double>(bytes);
    state.counters["voices"] = static_cast<double>(state.range(0));
}

void BM_MemcpyFrameBytes(benchmark::State& state) {
    const std::uint64_t bytes =
        bench_support::voice_checkpoint_bytes(point_sampled_wavetable(), staged_bench_rate) * static_cast<std::uint64_t>(state.range(0));
    // Filling both buffers writes to their memory before timing starts, so first-touch page costs
    // stay out of the loop.
    std::vector<unsigned char> from(bytes, 1), to(bytes, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
    state.counters["bytes_per_frame"] = static_cast<double>(bytes);
    state.counters["voices"] = static_cast<double>(state.range(0));
}

BENCHMARK(BM_BlockRender)->Arg(1)->Arg(4)->Arg(16);
BENCHMARK(BM_StagedRender)->Arg(1)->Arg(4)->Arg(16);
BENCHMARK(BM_FrameCheckpoint)->Arg(1)->Arg(4)->Arg(16);
BENCHMARK(BM_MemcpyFrameBytes)->Arg(1)->Arg(4)->Arg(16);
// The millisecond unit changes only the time column; ns_per_frame is computed separately and still
// compares directly with the other renders.
BENCHMARK(BM_StagedRenderMoment20)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
