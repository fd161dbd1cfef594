#pragma once

#include <cstdint>

#include "velmora/synth/modular/nodes/node_dispatch.hpp"
#include "velmora/synth/modular/runtime/voice.hpp"
#include "velmora/synth/modular/storage/storage_recipe.hpp"

namespace velmora::bench_support {

// The bytes one voice checkpoint moves: the voice record itself (with its inline histories) and
// its planned heap storage, less the just-built node states the reset keeps, which stay put.
inline std::uint64_t voice_checkpoint_bytes(const synth::modular::ModularProgram& program, float rate) {
    using namespace synth::modular;
    const auto recipe = StorageRecipe::plan(program, rate, 1, program.voice_mode);
    std::uint64_t kept = program.nodes.size() * sizeof(NodeRuntime);
    const bool wide = program.parameter_precision == ValuePrecision::Binary64;
    for (const auto& row : recipe->node_rows) {
        const bool handed_over = row.family == StateFamily::Wavetable && row.source_law == OscillatorNumerics::Moment20;
        if (family_available(row.family) && !handed_over) kept += row.state_bytes;
        kept += row.binary32_value_count * sizeof(float) + (wide ? row.parameter_count * sizeof(double) : 0);
    }
    return recipe->per_voice.bytes - kept + sizeof(ModularVoice);
}

}  // namespace velmora::bench_support
