#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "velmora/synth/modular/node_kind.hpp"
#include "velmora/synth/modular/parameter_value.hpp"
#include "velmora/synth/support/uint128.hpp"

namespace velmora::synth::modular {

// Records of the compiled program that the node code reads. The compiler fills them once; node
// code only reads them.

// One product term of an input port or a modulation expression: amount x (lane + offset) over
// one signal lane of the voice.
struct OffsetTerm {
    ParameterValue amount;
    ParameterValue offset;
    std::uint64_t source = 0;  // index into the voice's signal lanes
};

// One input of a node, in port order. With terms the port's value is their sum; without terms the
// source kind decides (1 voice frequency, 2 gate, 3 constant 1, 4 the value of port
// `copy_index` of the same node, anything else 0). A port is connected when it has a term.
struct InputPort {
    std::vector<OffsetTerm> terms;
    std::uint8_t source_kind = 0;
    std::uint8_t copy_index = 0;

    bool connected() const { return !terms.empty(); }
};

// A node's compiled modulation routing; laid out with the modulation overlay.
struct ModulationPlan;

enum class ModulationForm : std::uint8_t { None = 0, Binary32Targets = 1, Binary64Targets = 2 };

// What the node's compiled storage row says about its modulation storage.
struct ModulationStorage {
    ModulationForm form = ModulationForm::None;
    std::uint64_t binary64_targets = 0;
    std::uint8_t exact_law = 0;
    std::uint64_t binary32_targets = 0;
    std::uint64_t expressions = 0;
    std::uint64_t domains = 0;
};

// The compiled node itself is `CompiledNode` of the storage plan (nodes/node_storage.hpp).
inline constexpr std::size_t max_compiled_nodes = 128;

// The storage recipe planned for one node, kept per node by the program; the voice reads it
// when it initialises the node's storage.
struct NodeStorageRecipe;
using NodeStorageRow = NodeStorageRecipe;

// The transport as a voice sees it in every frame; read by the musical clock.
struct VoiceTransport {
    uint128 elapsed_samples = 0;  // since the transport started
    double start_position_quarters = 0.0;
    double tempo_quarters_per_minute = 120.0;
    double sample_rate = 48000.0;
    bool playing = false;
};

}  // namespace velmora::synth::modular
