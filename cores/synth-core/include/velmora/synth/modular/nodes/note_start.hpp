#pragma once

#include <cstdint>
#include <span>

#include "velmora/synth/modular/node_kind.hpp"

// What a node does when its voice starts a note. Reset-on-note switches are read from the
// smoother targets, so a switch changed just before the note acts at that note.
namespace velmora::synth::modular {

struct NodeRuntime;
struct WideValueState;

// The switch at `slot` is on when its target is 0.5 or more; a slot beyond the rows stops.
bool switch_on(std::span<const float> targets, std::size_t slot);

enum class GateStart : std::uint8_t {
    None,            // the kind does not start at a note, or its gate is routed
    RisingGate,      // envelopes: start now, as on a rising gate
    PendingGate,     // sample nodes: the next render treats the note as a rising gate
    FirstSegment,    // function generator: its first segment starts now
};

// The note-start rule of the gate-driven kinds; `routed` says which input ports have routed
// terms. A gate port with routed terms leaves the start to the gate signal.
GateStart gate_start(NodeDiscriminant kind, std::span<const bool> routed);

namespace EventNodes {
// The wide value family at a note start: the hold bank returns to its creation state under
// "Reset hold bank on note", the switch restarts under "Reset on note"; the other two variants
// keep their state. Targets in the node's control precision.
void reset_for_note(WideValueState& state, std::span<const float> targets);
void reset_for_note(WideValueState& state, std::span<const double> targets);
}  // namespace EventNodes

// The note-start reactions of the node's own state, by family, with the node's smoother targets.
// `routed` says which input ports have routed terms: the envelopes and the partial envelopes
// start here only when their gate port has none. `wide_targets` are the same targets in binary64
// for a node of a binary64 parameter law (empty otherwise): the binary64 kinds take their start
// phases and segment values from them without a trip through binary32.
void note_start(NodeRuntime& node, const NodeKind& kind, std::span<const float> targets,
                std::span<const bool> routed = {}, std::span<const double> wide_targets = {});

}  // namespace velmora::synth::modular
