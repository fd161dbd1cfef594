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

// One node of a compiled program, in program order (at most 128 per program).
struct CompiledNode {
    NodeKind kind;
    bool wide_values = false;  // binary64 control storage with binary64 targets
    OscillatorNumerics source_law = OscillatorNumerics::LegacyPoint;
    SignalPrecision fm_law = SignalPrecision::Original;
    SignalLaw signal_law = SignalLaw::LegacyF32;
    ParameterLaw parameter_law = ParameterLaw::LegacyF32;
    std::uint8_t filter_law = 0;    // 0 binary32, 1 binary64 (StateVariableFilter, LadderFilter)
    std::uint8_t function_law = 0;  // 0 binary32, 1 binary64 (FunctionGenerator)
    std::uint8_t oscillator_tier = 0;  // 0..3
    std::uint8_t lfo_variant = 0;
    std::uint8_t envelope_variant = 0;
    std::uint8_t clock_variant = 0;   // non-zero adds the sine and cosine outputs
    std::uint8_t external_clock = 0;  // StepSequencer: non-zero makes input 0 the step clock
    std::uint32_t asset_index = 0;    // Wavetable, SpectralMorph, SamplePlayer, Granular
    bool asset_bound = false;
    std::vector<InputPort> inputs;
    std::shared_ptr<const ModulationPlan> modulation;  // null without modulation
};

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
