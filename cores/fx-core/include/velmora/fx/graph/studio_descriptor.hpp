#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>

#include "velmora/fx/graph/effect_graph_error.hpp"
#include "velmora/fx/graph/effect_node_kind.hpp"
#include "velmora/fx/reverb/room.hpp"

namespace velmora::fx {

struct StorageRequirement;

// What the build prepares for a studio node (document kinds 12..34): its studio kind (0..21),
// the mode byte (stereo motion 0/1, expander lookahead 0..3), the rate and the prepared storage.
struct StudioEffectDescriptor {
    std::uint8_t kind = 0;
    std::uint8_t mode = 0;
    float sample_rate = 48000.0f;
    // Prepared storage: history lengths in samples (two per channel pair, four for the rotary
    // speaker), the rate as f64 (clamped for the stereo chorus) and the resonance analysis.
    std::array<std::uint64_t, 4> history_lengths{};
    std::uint8_t history_count = 0;
    double prepared_rate = 48000.0;
    std::uint64_t decimation = 0;  // resonance only
    double analysis_rate = 0.0;
    std::uint64_t analysis_block = 0;
    std::optional<RoomLayout> room;  // both room kinds; the processor build takes it

    // Refuses a kind outside 12..34 (Invalid) and an unaddressable history (Storage).
    static std::expected<StudioEffectDescriptor, EffectGraphError> prepare(EffectNodeKind kind, float sample_rate);

    // The delay memories and lookahead stores the processor keeps, as the graph's history limit
    // counts them.
    std::expected<StorageRequirement, EffectGraphError> history_storage() const;

    // Everything `StudioProcessor::build` allocates: the processor record alone for saturation,
    // harmonic drive and limiter (plus the oversamplers' FIR taps of the first two; the limiter's
    // lookahead lives in the record), the record and the prepared FFT with its analysis buffers
    // for the resonance suppressor, the record and the histories for every other kind.
    std::expected<StorageRequirement, EffectGraphError> storage() const;
};

}  // namespace velmora::fx
