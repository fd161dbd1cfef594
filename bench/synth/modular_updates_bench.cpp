// Settings and parameter updates of a modular instrument: ns per update over the every-kind
// program's voices (target at most 1 us each), and ns per mapping install into a running
// instrument (target below one 256-frame block), beside one 256-frame block render of one voice
// and of the instrument.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "velmora/synth/modular/control_law.hpp"
#include "velmora/synth/modular/host/modular_instrument.hpp"
#include "velmora/synth/modular/host/staged_render.hpp"
#include "velmora/synth/modular/mapping/settings_apply.hpp"
#include "velmora/synth/modular/nodes/node_resources.hpp"
#include "velmora/synth/modular/runtime/voice.hpp"
#include "velmora/synth/testing/mapping_plans.hpp"
#include "velmora/synth/testing/modular_program_builder.hpp"
#include "velmora/synth/testing/program_resources.hpp"

namespace {

using namespace velmora::synth::modular;

constexpr float updates_rate = 48000.0f;
constexpr std::size_t updates_voices = 8;

struct UpdatesPool {
    ModularProgram program = velmora::synth::testing::catalogue::every_kind();
    std::vector<ModularVoice> voices;
    InstrumentSettings settings;

    explicit UpdatesPool(std::size_t count) {
        auto shared = std::make_shared<const ModularProgram>(program);
        auto plan = VoicePlan::build(program, updates_rate);
        const ResourcePlan resources = velmora::synth::testing::resource_plan(program, *plan);
        const PreparedResources prepared = PreparedResources::build(resources, program.nodes.size(), resources.comb_count);
        for (std::size_t i = 0; i < count; ++i) voices.push_back(ModularVoice::create(shared, updates_rate, i, plan, prepared));
        settings.envelope = program.envelope;
        settings.tuning = program.tuning;
        settings.program_reference = program.reference_hz;
    }
};

void run_updates(benchmark::State& state, const ModularSettingsUpdate& a, const ModularSettingsUpdate& b) {
    UpdatesPool pool(updates_voices);
    std::uint64_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(apply_update(pool.settings, pool.voices, (n++ & 1) != 0 ? a : b, nullptr));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SingleSettingUpdate(benchmark::State& state) {
    run_updates(state, {SingleSettingUpdate{12.0, 0}}, {SingleSettingUpdate{14.0, 0}});
}
BENCHMARK(BM_SingleSettingUpdate);

void BM_TuningUpdate(benchmark::State& state) {
    run_updates(state, {TuningUpdate{1, 432.0, 1.0f, 3.0f}}, {TuningUpdate{0, 0.0, 0.0f, 0.0f}});
}
BENCHMARK(BM_TuningUpdate);

void BM_ExpressionUpdate(benchmark::State& state) {
    run_updates(state, {ExpressionUpdate{{3.0f, 0.2f, 0.3f, 0.4f}}}, {ExpressionUpdate{{-3.0f, 0.1f, 0.0f, 1.0f}}});
}
BENCHMARK(BM_ExpressionUpdate);

// One parameter's effective value recomputed and handed to every voice.
void BM_ParameterRefresh(benchmark::State& state) {
    UpdatesPool pool(updates_voices);
    std::vector<NodeKind> kinds;
    for (const ProgramNode& node : pool.program.nodes) kinds.push_back(node.kind);
    const std::vector<MacroMapping> none;
    const ControlProgram control{none, pool.program.parameter_precision == ValuePrecision::Binary64, kinds};
    const MacroValues macros{pool.program.macro_precision, {}};
    std::size_t row = 0;
    while (row + 1 < pool.program.nodes.size() && pool.program.nodes[row].values.empty()) ++row;
    ParameterValue effective = pool.program.nodes[row].values.at(0);
    const double other = effective.as_f64() * 0.5 + 0.25;
    const ParameterValue bases[2] = {effective, effective.is_binary64() ? ParameterValue::binary64(other)
                                                                        : ParameterValue::binary32(static_cast<float>(other))};
    std::uint64_t n = 0;
    for (auto _ : state) {
        refresh_effective(control, bases[n++ & 1], macros, updates_rate, row, 0, effective, pool.voices);
        benchmark::DoNotOptimize(effective);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParameterRefresh);

// The peer: one voice's 256-frame block.
void BM_VoiceBlockPeer(benchmark::State& state) {
    UpdatesPool pool(1);
    std::vector<float> left(256), right(256);
    std::int64_t blocks = 0;
    for (auto _ : state) {
        if (blocks++ % 75 == 0) pool.voices[0].start_note(60, 0.0f, 0.8f);
        pool.voices[0].render_block(left, right);
        benchmark::DoNotOptimize(left.data());
    }
}
BENCHMARK(BM_VoiceBlockPeer);

// The every-kind program and a remap of it: one mapping on the oscillator's level and the
// lowpass at another base cutoff. `staged`: with a staging store, whose cold twin each install
// commits too.
struct InstallRig {
    std::shared_ptr<const ModularProgram> programs[2];
    std::unique_ptr<ModularInstrument> instrument;
    std::size_t current = 0;

    explicit InstallRig(bool staged = false) {
        ModularProgram a = velmora::synth::testing::catalogue::every_kind();
        ModularProgram b = a;
        const auto slot = [&b](std::size_t node, RoleId role) {
            return *NodeKind::parameter_slot(b.nodes[node].kind.node_type(), static_cast<std::uint8_t>(role), 0);
        };
        b.mappings.push_back({1, ParameterValue::binary32(0.5f), 2, {MacroRoute{ParameterValue::binary32(0.25f), 1, slot(1, RoleId::Level)}}});
        b.nodes[12].values[slot(12, RoleId::Cutoff)] = ParameterValue::binary32(2500.0f);
        programs[0] = std::make_shared<const ModularProgram>(std::move(a));
        programs[1] = std::make_shared<const ModularProgram>(std::move(b));
        instrument = ModularInstrument::build(programs[0], updates_rate, updates_voices,
                                              &velmora::synth::testing::stand_in_assets());
        if (staged) instrument->prepare_staging();
        instrument->note_on(60, 0.0f, 0.8f);
    }
    std::shared_ptr<MappingInstallPlan> next_plan() const {
        return velmora::synth::testing::remap_plan(*instrument, programs[current], programs[1 - current], {1, 12});
    }
};

// One install per iteration, alternating between the two programs; preparing and dropping the
// plan is the control side's and stays outside the timing. Argument 1: with a cold twin.
void BM_MappingInstall(benchmark::State& state) {
    InstallRig rig(state.range(0) != 0);
    for (auto _ : state) {
        state.PauseTiming();
        velmora::synth::MappingInstallPlan handle{rig.next_plan()};
        state.ResumeTiming();
        const bool taken = rig.instrument->install_mapping(handle).has_value();
        state.PauseTiming();
        if (!taken) state.SkipWithError("install refused");
        rig.current = 1 - rig.current;
        handle.plan.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MappingInstall)->Arg(0)->Arg(1)->Iterations(4000);

// A parameter update through the instrument: the base value admitted, the effective value
// recomputed and handed to the eight voices.
void BM_HostParameterUpdate(benchmark::State& state) {
    InstallRig rig;
    const ModularProgram& program = *rig.programs[0];
    const std::uint64_t address = ParameterAddress::make(program.nodes[12].id.value, static_cast<std::uint8_t>(RoleId::Cutoff));
    const ModularSettingsUpdate updates[2] = {{ParameterUpdate32{800.0f, address}}, {ParameterUpdate32{1600.0f, address}}};
    std::uint64_t n = 0;
    for (auto _ : state) benchmark::DoNotOptimize(rig.instrument->update_settings(updates[n++ & 1]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HostParameterUpdate);

// The install's peer: the instrument's 256-frame block with one note sounding.
void BM_InstrumentBlockPeer(benchmark::State& state) {
    InstallRig rig;
    std::vector<float> left(256), right(256);
    std::int64_t blocks = 0;
    for (auto _ : state) {
        if (blocks++ % 75 == 0) rig.instrument->note_on(60, 0.0f, 0.8f);
        rig.instrument->render(left, right);
        benchmark::DoNotOptimize(left.data());
    }
}
BENCHMARK(BM_InstrumentBlockPeer);

// The install with a twin's peer: the same block rendered staged, frame by frame.
void BM_StagedBlockPeer(benchmark::State& state) {
    InstallRig rig(true);
    std::vector<float> left(256), right(256);
    std::int64_t blocks = 0;
    for (auto _ : state) {
        if (blocks++ % 75 == 0) rig.instrument->note_on(60, 0.0f, 0.8f);
        (void)StagedRender::render(*rig.instrument, left, right);
        benchmark::DoNotOptimize(left.data());
    }
}
BENCHMARK(BM_StagedBlockPeer);

}  // namespace
