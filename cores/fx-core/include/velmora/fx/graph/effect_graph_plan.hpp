#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "velmora/fx/graph/effect_graph.hpp"
#include "velmora/fx/graph/effect_graph_runtime.hpp"
#include "velmora/fx/graph/studio_descriptor.hpp"
#include "velmora/fx/reverb/dattorro_reverb.hpp"

namespace velmora::fx {

// Bytes and allocation count of storage that is yet to be allocated.
struct StorageRequirement {
    std::uint64_t bytes = 0;
    std::uint64_t allocations = 0;

    // One allocation of `count` records of `size` bytes each; nothing for a count of 0. An
    // overflowing product is the Storage error.
    static std::expected<StorageRequirement, EffectGraphError> array(std::uint64_t count, std::uint64_t size);

    // Every addition checked; an overflow is the Storage error "synthesis storage exceeds an
    // addressable allocation layout".
    static std::expected<StorageRequirement, EffectGraphError> sum(std::span<const StorageRequirement> parts);

    friend bool operator==(const StorageRequirement&, const StorageRequirement&) = default;
};

// One descriptor row of a node, resolved for the build's rate.
struct PlannedParameter {
    double value = 0.0;  // clamped into the range, rounded when discrete
    double smoothing_ms = 0.0;  // 0 for the echo's "Feedback" and "Dry/wet"
    double minimum = 0.0;
    double maximum = 0.0;
    std::uint32_t identity = 0;
    ParameterId id = 0;
    bool discrete = false;
    ParameterDescriptor row;  // rate-specialised, default clamped into the range

    // The node's value for the row, or the row's default: SampleRate outside 8000..384000 Hz,
    // Invalid for a range that is not finite or a value that is not.
    static std::expected<PlannedParameter, EffectGraphError> resolve(const ParameterDescriptor& row,
                                                                     const EffectNode& node, float sample_rate);
    static std::expected<std::vector<PlannedParameter>, EffectGraphError> resolve_all(const EffectNode& node,
                                                                                      float sample_rate);
};

// Which processor compilation builds for a node, and what is prepared for it. Tags 0..21 are the
// studio kinds, then 22 Input/Output/Gain, 23 EQ band, 24 echo, 25 plate, 26 stereo image,
// 27 stereo bus, 28 compressor, 29 drive, 30 chorus, 31 phaser.
struct ProcessorLayout {
    std::uint8_t tag = 22;
    std::uint64_t history_length = 0;  // echo and chorus: samples per channel
    std::uint32_t stages = 0;          // phaser
    std::optional<ReverbDesign> reverb;
    std::optional<StudioEffectDescriptor> studio;

    // The tag a node kind plans.
    static std::uint8_t tag_of(EffectNodeTag kind);
};

struct NodeLayout {
    std::vector<PlannedParameter> parameters;  // row order
    std::uint64_t links = 0;                   // resolved input count
    std::vector<std::uint64_t> alignment;      // per input, frames; empty when none is needed
    ProcessorLayout processor;
    StorageRequirement storage;  // parameters, links, alignment and processor
};

// Everything the runtime needs, decided and sized from a validated document at one rate.
struct EffectGraphPlan {
    ValidatedEffectGraph graph;
    std::vector<NodeLayout> layouts;  // document order
    std::vector<std::vector<std::uint64_t>> compensation;
    // The plan's own copy of the document, so no caller can free or change it under the plan.
    EffectGraphDocument document;
    std::uint64_t node_count = 0;
    StorageRequirement arrays;  // node records, frames, order and the input-link table
    std::uint64_t history_bytes = 0;
    std::uint64_t latency = 0;  // frames
    StorageRequirement storage;  // everything compilation allocates
    float sample_rate = 48000.0f;
};

struct AlignmentLines {
    AlignmentLines() = delete;

    // One line per planned delay, with a ring of d zero frames where d > 0; empty when the node
    // needs no compensation. `node` gives each line its source identity.
    static std::vector<AlignmentLine> for_inputs(std::span<const std::uint64_t> delays, const EffectNode& node);
    static std::expected<StorageRequirement, EffectGraphError> storage(std::span<const std::uint64_t> delays);
};

}  // namespace velmora::fx
