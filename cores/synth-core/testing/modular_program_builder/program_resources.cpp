#include "velmora/synth/testing/program_resources.hpp"

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "velmora/synth/instrument/contract/instrument_factory.hpp"
#include "velmora/synth/modular/nodes/build_plan.hpp"
#include "velmora/synth/modular/nodes/moment_plant.hpp"
#include "velmora/synth/modular/nodes/wavetable_source.hpp"
#include "velmora/synth/modular/runtime/spectral_adapter.hpp"
#include "velmora/synth/modular/runtime/voice.hpp"
#include "velmora/synth/testing/wavetable_fixture.hpp"

namespace velmora::synth::testing {

using namespace modular;

std::shared_ptr<const phase_reconstruction::WavetableTemplate> stand_in_moment_template() {
    // The function-local static is built once, so repeated calls return the same pointer. Level 0
    // holds harmonics 1 to 16 and level 1 keeps 1 to 4.
    static const std::shared_ptr<const phase_reconstruction::WavetableTemplate> made =
        make_template({saw_wave(16)}, {16, 4});
    return made;
}

const NodeAssets& stand_in_assets() {
    static const NodeAssets assets = [] {
        auto bank = std::make_shared<WavetableBank>();
        std::vector<float> cycle(2048);
        // One sine cycle without its repeated end point: index 2048 would equal index 0, so the
        // table loops without a doubled sample.
        for (std::size_t i = 0; i < cycle.size(); ++i)
            cycle[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * static_cast<double>(i) / 2048.0));
        bank->levels.push_back(WavetableLevel{{cycle}, 1});
        auto spectrum = std::make_shared<SpectralBank>();
        spectrum->partials = 64;
        // The fourth value falls as 0.5/(k + 1 + f): the first partial has 0.5 in frame 0 and 0.25
        // in frame 1, so the two frames differ.
        for (int f = 0; f < 2; ++f) {
            std::vector<SpectralPartialRecord> frame;
            for (int k = 0; k < 64; ++k)
                frame.push_back({0.0, 0.0, static_cast<float>(k + 1), 0.5f / static_cast<float>(k + 1 + f), 0.0f});
            spectrum->frames.push_back(frame);
        }
        // 48000 samples at 48000 Hz hold exactly 440 cycles, so the end meets the start. Both
        // channels are equal, and the 440.0f stored beside the sample matches its pitch.
        std::vector<float> left(48000), right(48000);
        for (std::size_t i = 0; i < left.size(); ++i)
            right[i] = left[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / 48000.0));
        return NodeAssets{{bank},
                          {spectrum},
                          {{*PreparedSample::create(left, right, 48000.0, true), 440.0f}},
                          {stand_in_moment_template()}};
    }();
    return assets;
}

ResourceRequest resource_request(const ModularProgram& program, const VoicePlan& plan) {
    ResourceRequest request;
    request.assets = stand_in_assets();
    // Node i of the plan is paired with node i of the program, so both lists must share one order.
    // The double bound stops at the shorter one.
    for (std::size_t i = 0; i < plan.compiled.size() && i < program.nodes.size(); ++i) {
        // Other nodes add nothing, so grain_windows has one entry per granular node, in plan
        // order, and its index is not a node index.
        if (plan.compiled[i].kind.discriminant() != NodeDiscriminant::Granular) continue;
        std::vector<float> values;
        for (const ParameterValue& v : program.nodes[i].values) values.push_back(v.as_f32());
        request.grain_windows.push_back(grain_plan(plan.compiled[i], values, plan.internal_rate));
    }
    return request;
}

ModularProgram widened(ModularProgram program) {
    // The argument is a copy, so the caller's program stays as it was. The declared precisions and
    // the stored values change together, to keep a program from declaring one width and holding
    // another.
    program.signal_precision = program.parameter_precision = program.macro_precision = ValuePrecision::Binary64;
    for (ProgramNode& n : program.nodes)
        for (ParameterValue& v : n.values) v = ParameterValue::binary64(v.as_f64());
    for (ProgramEdge& e : program.edges) e.amount = ParameterValue::binary64(e.amount.as_f64());
    for (ProgramNode& n : program.nodes) {
        for (ModulationRoute& route : n.modulation) {
            for (ModulationTerm& t : route.terms) {
                t.amount = ParameterValue::binary64(t.amount.as_f64());
                t.offset = ParameterValue::binary64(t.offset.as_f64());
            }
        }
    }
    for (ProgramMapping& m : program.mappings) m.default_value = ParameterValue::binary64(m.default_value.as_f64());
    return program;
}

ResourcePlan resource_plan(const ModularProgram& program, const VoicePlan& plan) {
    return ResourcePlan::build(plan.compiled, plan.internal_rate, std::nullopt, resource_request(program, plan));
}

std::expected<Engine, InstrumentBuildError> modular_engine(ModularProgram program, float sample_rate,
                                                           std::uint64_t polyphony,
                                                           std::shared_ptr<const NodeAssets> assets,
                                                           const std::optional<dsp::SynthesisMemoryBudget>& budget) {
    EngineRequest request;
    request.initial_action = PlaybackAction::play();
    TrackSpec track;
    track.instrument.model = InstrumentModel::ModularPatch;
    track.instrument.assets.modular_program = std::make_shared<const ModularProgram>(std::move(program));
    track.instrument.assets.modular_assets = std::move(assets);
    track.polyphony = polyphony;
    request.tracks.push_back(std::move(track));
    // A failed construction comes back to the caller as the InstrumentBuildError.
    return InstrumentContract::construct(std::move(request), sample_rate, budget, &instrument_factory::build);
}

}  // namespace velmora::synth::testing
