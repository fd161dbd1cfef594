/*
 * Builds ready-to-play voices and trimmed programs for the voice tests. A voice is made in order:
 * the plan comes from the program, the resources from both, and the voice from all of them.
 */
#pragma once

#include <memory>
#include <vector>

#include "velmora/synth/modular/nodes/node_dispatch.hpp"
#include "velmora/synth/modular/nodes/node_resources.hpp"
#include "velmora/synth/modular/program.hpp"
#include "velmora/synth/modular/runtime/voice.hpp"
#include "velmora/synth/testing/modular_program_builder.hpp"
#include "velmora/synth/testing/program_resources.hpp"
#include "voice_access.hpp"

namespace velmora::synth::modular::testing {

// A test that gets true must render by checked frames, because the block path dies on a Moment20
// wavetable.
inline bool has_moment_source(const ModularProgram& program) {
    for (const ProgramNode& n : program.nodes)
        if (n.numerics == OscillatorNumerics::Moment20) return true;
    return false;
}

// A voice of `program` at `rate` with the resources its plan asks for.
inline ModularVoice make_voice(const ModularProgram& program, float rate = 48000.0f, VoicePlanOptions options = {},
                               std::uint64_t index = 0) {
    // The voice gets its own shared copy, so a caller may pass a temporary program.
    auto shared = std::make_shared<const ModularProgram>(program);
    auto plan = VoicePlan::build(program, rate, options);
    const ResourcePlan resources = synth::testing::resource_plan(program, *plan);
    return ModularVoice::create(shared, rate, index, plan,
                                PreparedResources::build(resources, program.nodes.size(), resources.comb_count));
}

// The program without the nodes whose family has no render code in this build; edges touching
// them go too.
inline ModularProgram without_unavailable_families(const ModularProgram& program) {
    const auto plan = VoicePlan::build(program, 48000.0f);
    // Copying first keeps every setting besides nodes and edges.
    ModularProgram out = program;
    out.nodes.clear();
    out.edges.clear();
    // Maps old node indices to new ones, with -1 for a dropped node. If the middle of three goes,
    // this holds 0, -1, 1, and an edge from 2 to 0 becomes 1 to 0.
    std::vector<std::int64_t> moved(program.nodes.size(), -1);
    for (std::size_t i = 0; i < program.nodes.size(); ++i) {
        if (!family_available(plan->recipes[i].family)) continue;
        moved[i] = static_cast<std::int64_t>(out.nodes.size());
        out.nodes.push_back(program.nodes[i]);
    }
    for (ProgramEdge e : program.edges) {
        if (moved[e.from] < 0 || moved[e.to] < 0) continue;
        e.from = static_cast<std::uint64_t>(moved[e.from]);
        e.to = static_cast<std::uint64_t>(moved[e.to]);
        out.edges.push_back(e);
    }
    return out;
}

}  // namespace velmora::synth::modular::testing
