// The modular voice's block render: ns per node per sub-sample for the every-kind program and
// for sine → output at K = 1 and 4, and the sine program per output sample beside its floor
// (one band-limited sine sample plus the voice's output law) and beside the fixed subtractive
// voice playing the same note.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "velmora/synth/instruments/oscillator.hpp"
#include "velmora/synth/instruments/subtractive/subtractive_model.hpp"
#include "velmora/synth/modular/nodes/node_resources.hpp"
#include "velmora/synth/modular/runtime/voice.hpp"
#include "velmora/synth/testing/modular_program_builder.hpp"
#include "velmora/synth/testing/program_resources.hpp"

namespace {

using namespace velmora;
using synth::modular::ModularProgram;
using synth::modular::ModularVoice;

constexpr float voice_rate = 48000.0f;
constexpr std::size_t block = 256;
constexpr std::uint8_t note = 60;

ModularVoice voice_of(const ModularProgram& program) {
    using namespace synth::modular;
    auto plan = VoicePlan::build(program, voice_rate);
    const ResourcePlan resources = synth::testing::resource_plan(program, *plan);
    return ModularVoice::create(std::make_shared<const ModularProgram>(program), voice_rate, 0, plan,
                                PreparedResources::build(resources, program.nodes.size(), resources.comb_count));
}

// A held note, struck again every 75 blocks as a played note would be.
void modular_case(benchmark::State& state, ModularProgram program, bool per_node) {
    program.oversampling = static_cast<std::uint8_t>(state.range(0));
    ModularVoice voice = voice_of(program);
    std::vector<float> left(block), right(block);
    std::int64_t blocks = 0;
    for (auto _ : state) {
        if (blocks++ % 75 == 0) voice.start_note(note, 0.0f, 0.8f);
        voice.render_block(left, right);
        benchmark::DoNotOptimize(left.data());
    }
    const auto frames = static_cast<double>(state.iterations()) * block;
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(block));
    if (per_node) {
        const double units = frames * program.rate_factor() * static_cast<double>(program.nodes.size());
        state.counters["node_subsample"] = benchmark::Counter(units, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
}

void BM_ModularSineToOutput(benchmark::State& state) {
    modular_case(state, synth::testing::catalogue::sine_to_output(), true);
}
BENCHMARK(BM_ModularSineToOutput)->Arg(0)->Arg(2);

void BM_ModularEveryKind(benchmark::State& state) {
    modular_case(state, synth::testing::catalogue::every_kind(), true);
}
BENCHMARK(BM_ModularEveryKind)->Arg(0)->Arg(2);

// The floor of the sine program per output sample at K = 1: one band-limited sine sample at the
// oscillator's level, then the output law (two 10 ms smoothers, the velocity law, the voice
// envelope and the legacy output stage).
void BM_SineAndOutputLawFloor(benchmark::State& state) {
    using namespace synth;
    const ModularProgram program = synth::testing::catalogue::sine_to_output();
    OscillatorFrequency osc;
    osc.rate = voice_rate;
    osc.shape = OscillatorFrequency::Sine;
    osc.set_hz_clamped(261.62558f);
    EnvelopeTimes times{program.envelope.attack, program.envelope.decay, program.envelope.sustain, program.envelope.release};
    EnvelopeLaw envelope = EnvelopeLaw::make(voice_rate, times, false);
    modular::OutputStage output = modular::OutputStage::create(program, {}, modular::OutputLayout{false, 79, 0, 0});
    const float coefficient = modular::binary32_coefficient(voice_rate, 10.0f);
    modular::SmootherRow32 a{0.5f, 0.5f, coefficient}, b{1.0f, 1.0f, coefficient};
    const float velocity = 0.8f;
    std::vector<float> left(block), right(block);
    std::int64_t blocks = 0;
    for (auto _ : state) {
        if (blocks++ % 75 == 0) envelope.start();
        for (std::size_t i = 0; i < block; ++i) {
            const float s = BandlimitedWave::sample(osc) * 0.5f;
            const float vb = modular::step_binary32_row(b);
            const float gain = 1.0f + vb * (velocity * velocity - 1.0f);
            const float env = AdsrEnvelope::next(envelope);
            const float va = modular::step_binary32_row(a);
            const auto out = output.process({s, 0, 0, 0}, {s, 0, 0, 0}, va * env * gain, 1.0f);
            left[i] += out[0];
            right[i] += out[1];
        }
        benchmark::DoNotOptimize(left.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(block));
}
BENCHMARK(BM_SineAndOutputLawFloor);

void BM_SubtractiveVoiceSameNote(benchmark::State& state) {
    synth::SubtractiveVoice voice;
    voice.prepare(voice_rate, 1, synth::synth_subtractive_settings.sanitized(voice_rate));
    std::vector<float> left(block), right(block);
    std::int64_t blocks = 0;
    for (auto _ : state) {
        if (blocks++ % 75 == 0) voice.start(note, 0.0f, 0.8f);
        voice.render(left.data(), right.data(), block);
        benchmark::DoNotOptimize(left.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(block));
}
BENCHMARK(BM_SubtractiveVoiceSameNote);

}  // namespace
