#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "velmora/synth/modular/nodes/additive_node.hpp"
#include "velmora/synth/modular/nodes/comb_node.hpp"
#include "velmora/synth/modular/nodes/contour_envelope.hpp"
#include "velmora/synth/modular/nodes/control_sequencer.hpp"
#include "velmora/synth/modular/nodes/filter_bank_node.hpp"
#include "velmora/synth/modular/nodes/filter_nodes.hpp"
#include "velmora/synth/modular/nodes/fm_operator.hpp"
#include "velmora/synth/modular/nodes/function_generator_node.hpp"
#include "velmora/synth/modular/nodes/lfo_node.hpp"
#include "velmora/synth/modular/nodes/moment_source.hpp"
#include "velmora/synth/modular/nodes/musical_clock_node.hpp"
#include "velmora/synth/modular/nodes/node_storage.hpp"
#include "velmora/synth/modular/nodes/noise_nodes.hpp"
#include "velmora/synth/modular/nodes/oscillator_node.hpp"
#include "velmora/synth/modular/nodes/render_statistics.hpp"
#include "velmora/synth/modular/nodes/sample_nodes.hpp"
#include "velmora/synth/modular/nodes/sample_hold_bank.hpp"
#include "velmora/synth/modular/nodes/sequential_switch.hpp"
#include "velmora/synth/modular/nodes/slew_node.hpp"
#include "velmora/synth/modular/nodes/step_clock.hpp"
#include "velmora/synth/modular/nodes/sync_oscillator_node.hpp"
#include "velmora/synth/modular/nodes/unison_node.hpp"
#include "velmora/synth/modular/nodes/utility_node.hpp"
#include "velmora/synth/modular/nodes/wavefolder_node.hpp"
#include "velmora/synth/modular/nodes/wavetable_source.hpp"
#include "velmora/synth/modular/nodes/wide_value_state.hpp"
#include "velmora/synth/modular/runtime/envelope_adapter.hpp"
#include "velmora/synth/modular/runtime/spectral_adapter.hpp"
#include "velmora/synth/trigger_delay/trigger_clock.hpp"


namespace velmora::synth {
struct TransportState;
}

// A node's typed state by family, and the two per-frame dispatchers that render it under the
// node render contract: outputs cleared before, sanitised after.
namespace velmora::synth::modular {

struct SampleHoldState {
    float held = 0.0f;
    bool trigger_high = false;
};

struct UnitDelayState {
    float value = 0.0f;
};

struct NodeItems;

// The slot of a family whose node code is not part of this build; both dispatchers refuse it
// with `DispatchFailure::FamilyUnavailable`.
struct UnavailableFamily {};

struct NodeState {
    using Value = std::variant<UnavailableFamily, OscillatorNode, std::unique_ptr<SyncOscillatorNode>, WavefolderNode,
                               FilterNode, std::unique_ptr<StateVariableFilterState<float>>, LadderFilterState<float>,
                               LadderFilterState<double>, std::unique_ptr<StateVariableFilterState<double>>,
                               std::unique_ptr<FilterBankNode>, WhiteNoiseNode, std::unique_ptr<ColouredNoiseNode>,
                               SampleHoldState, std::unique_ptr<HoldBank32>, SlewNode, StepClock, MusicalClockState,
                               SwitchState, std::unique_ptr<ControlSequencer>, std::unique_ptr<TriggerClock>,
                               UnitDelayState, WideValueState, UtilityNode, LfoNode, FmSource, Fm64Source,
                               EnvelopeNodeState, std::unique_ptr<ContourState>, std::unique_ptr<PartialBank>,
                               UnisonState, std::unique_ptr<FunctionGeneratorNode>,
                               std::unique_ptr<WavetableSourceState>, std::unique_ptr<CombNode>,
                               std::unique_ptr<SpectralMorphState>, std::unique_ptr<SamplePlayerAdapter>,
                               std::unique_ptr<GranularAdapter>>;
    StateFamily family = StateFamily::Utility;
    Value value;

    // The typed state of the recipe's family from the node's binary32 parameter values.
    // `connected` says which of the node's inputs are connected in the program. Cold.
    // `wide_values` are the binary64 values of a node under parameter law Binary64 (else empty).
    // `items` are the node's prepared resources: the comb, wavetable, spectral, sample player and
    // granular kinds stop without them ("prepared node resources").
    static NodeState init_kind(const NodeStorageRecipe& recipe, const CompiledNode& node, float sample_rate,
                               std::span<const float> values, std::uint32_t noise_seed,
                               std::span<const bool> connected, std::span<const double> wide_values = {},
                               const SourceTablesRef& source_tables = {}, const NodeItems* items = nullptr);

    // The voice reset's part of `init_kind`: what the parameter values decide of a state made
    // again in place from `values` (the current ones), the rest as it stands (the caller has just
    // put the just-built copy back). A state holding storage of its own resets by its own rule.
    // A state of another family stops. Never allocates.
    static void reset_kind(NodeState& state, const NodeStorageRecipe& recipe, const CompiledNode& node, float sample_rate,
                           std::span<const float> values, std::uint32_t noise_seed, std::span<const bool> connected,
                           std::span<const double> wide_values = {}) noexcept;

    // Copies the live state into a checkpoint twin built by the same initialisation; a twin of
    // another family stops with "checkpoint node state family", one of another shape with the
    // node's own "checkpoint" text. Never allocates.
    static void copy_checkpoint(const NodeState& live, NodeState& checkpoint) noexcept;
};

// A node's runtime record as the dispatchers see it.
struct NodeRuntime {
    NodeState state;
    std::vector<float> controls;           // effective binary32 controls in slot order
    std::vector<double> wide_controls;     // present under parameter law Binary64
    bool has_overlay = false;
};

// One node's runtime storage: proves the row belongs to the node ("node storage kind" and the
// four law checks), builds the typed state and the control values. Stops on a broken invariant.
// `source_tables` are the patch's shared tables of reconstructed sources (needed by them only).
// `items` are the node's prepared resources (`PreparedResources::node`).
NodeRuntime init_all(const NodeStorageRecipe& recipe, const CompiledNode& node, double sample_rate,
                     std::span<const ParameterValue> values, std::uint32_t noise_seed,
                     std::span<const bool> connected, const SourceTablesRef& source_tables = {},
                     const NodeItems* items = nullptr);

// The wavetable node's state from its point bank and, under Moment20, the patch's moment
// resources; node construction hands a Wavetable node's state over to it once those reach it.
NodeState wavetable_node_state(const CompiledNode& node, float sample_rate, std::span<const float> values,
                               std::shared_ptr<const WavetableBank> bank, const MomentResources& resources);

template <class T>
struct VoiceFrameContext {
    const TransportState* transport = nullptr;
    std::array<T, 8> performance{};  // value 1 is the note pitch
};

enum class DispatchFailure : std::uint8_t {
    SourceRead,         // a checked wavetable read failed; code and payload passed through
    FamilyUnavailable,  // the node's family has no render code in this build
};
struct DispatchError {
    DispatchFailure failure = DispatchFailure::FamilyUnavailable;
    std::uint32_t code = 0;
    std::uint64_t payload = 0;
    std::optional<SourceRenderError> source;  // a failed checked wavetable sample, whole
    friend bool operator==(const DispatchError&, const DispatchError&) = default;
};
using DispatchResult = std::expected<void, DispatchError>;

// Whether a family has render code in this build (both precisions).
bool family_available(StateFamily family);

namespace Binary32Dispatch {
DispatchResult render_node(NodeRuntime& node, std::span<const float> inputs, bool controls_changed,
                           const VoiceFrameContext<float>& voice, bool external_clock, float sample_rate,
                           std::span<float> outputs, RenderStatistics& statistics);
}

namespace WideDispatch {
DispatchResult render_node(NodeRuntime& node, std::span<const double> inputs, bool controls_changed,
                           const VoiceFrameContext<double>& voice, bool external_clock, float sample_rate,
                           std::span<double> outputs, std::span<float> scratch_inputs,
                           std::span<float> scratch_outputs, RenderStatistics& statistics, bool checked);
}

}  // namespace velmora::synth::modular
