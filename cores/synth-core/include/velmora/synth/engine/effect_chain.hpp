#pragma once

#include <cstdint>
#include <span>

#include "velmora/fx/graph/effect_graph_document.hpp"

namespace velmora::synth {

// A compiled effects chain as the render loop drives it: stereo slices processed in place, the
// transport tempo set before each slice, idleness and latency for the stop decision, parameter
// transfer by node identity. Audio thread; nothing here allocates.
class EffectChain {
public:
    virtual ~EffectChain() = default;
    // Tempo in beats per minute, finite and above 0.
    virtual void set_tempo(double tempo_bpm) noexcept = 0;
    // False (touching nothing) when the slices differ in length.
    virtual bool process_block(std::span<float> left, std::span<float> right) noexcept = 0;
    virtual bool is_idle() const noexcept = 0;
    virtual std::uint64_t latency_frames() const noexcept = 0;
    // Clamps and stores the value; false when the node or its parameter is unknown.
    virtual bool set_parameter(std::uint32_t node, std::uint8_t key, double value) noexcept = 0;
    // The same check as `set_parameter`, changing nothing.
    virtual bool accepts_parameter(std::uint32_t node, std::uint8_t key, double value) const noexcept = 0;
    // Clears every node's history and processor state.
    virtual void reset() noexcept = 0;
    // Whether the chain was built from a document of the same structure as `document`: schema,
    // nodes with their kinds and identities, connections with their gains (parameter values are
    // not structure). Never allocates.
    virtual bool matches_document(const fx::EffectGraphDocument& document) const noexcept = 0;
    // Whether this chain's node state can move into `incoming` (same node identities and kinds).
    virtual bool can_hand_over_to(const EffectChain& incoming) const noexcept = 0;
    // Moves the state of every node with an equal identity into `incoming`.
    virtual void hand_over_to(EffectChain& incoming) noexcept = 0;

protected:
    EffectChain() = default;
    EffectChain(const EffectChain&) = default;
    EffectChain& operator=(const EffectChain&) = default;
};

}  // namespace velmora::synth
