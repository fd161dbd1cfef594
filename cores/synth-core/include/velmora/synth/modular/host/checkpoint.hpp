#pragma once

// Taking and restoring a voice's checkpoint: one voice copied into its twin in place, field by
// field, without allocating.
namespace velmora::synth::modular {

class ModularVoice;

namespace checkpoint {

// True, copying nothing, when the voices do not share one program handle and one resources
// handle, or when their sample rates or internal rates differ. Otherwise copies every node
// state, then the voice's own state and parts, and returns false. Twins of one program have
// one shape: any structural difference is a construction fault and stops with a fixed text.
bool copy_node_states(ModularVoice& destination, const ModularVoice& source) noexcept;

}  // namespace checkpoint
}  // namespace velmora::synth::modular
