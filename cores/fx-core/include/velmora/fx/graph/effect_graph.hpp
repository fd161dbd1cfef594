#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "velmora/fx/graph/effect_graph_document.hpp"
#include "velmora/fx/graph/effect_graph_error.hpp"

namespace velmora::fx {

// A connection resolved to the index of its source node.
struct ResolvedInput {
    std::uint64_t source = 0;  // node index
    double gain = 0.0;

    friend bool operator==(const ResolvedInput&, const ResolvedInput&) = default;
};

// What validation guarantees together with its document: a supported schema sufficient for every
// node, 1..64 nodes with unique identities, exactly one Input node without connections, every
// source known and every gain finite within -4..4, at most 256 connections, every set parameter
// inside its kind's domain, valid payloads, no cycle.
struct ValidatedEffectGraph {
    std::vector<std::uint64_t> order;                // processing order: every node once, sources first
    std::vector<std::vector<ResolvedInput>> inputs;  // per node index, in the node's input order
    std::uint64_t output = 0;                        // node index of the document's output

    friend bool operator==(const ValidatedEffectGraph&, const ValidatedEffectGraph&) = default;
};

// The delays that align a node's inputs, and the graph's latency, in frames.
struct LatencyCompensation {
    // Per node index, one delay per input in input order; empty where all inputs arrive together.
    // The outer list is empty for a latency-free graph.
    std::vector<std::vector<std::uint64_t>> delays;
    std::uint64_t latency = 0;  // arrival time of the output node

    friend bool operator==(const LatencyCompensation&, const LatencyCompensation&) = default;
};

// Cold-path operations over effect graph documents.
struct EffectGraphPlan;
struct EffectGraphRuntime;
struct NodeLayout;
struct RuntimeNode;

struct EffectGraph {
    EffectGraph() = delete;

    // The plan of a document at a rate: validation, compensation, history sizing, the rows
    // resolved for the rate, each node's processor layout and the exact storage compilation
    // will allocate. Control side.
    static std::expected<EffectGraphPlan, EffectGraphError> build(const EffectGraphDocument& document, float sample_rate);

    // The runtime of a plan; allocates exactly `plan.storage` and cannot fail. Control side.
    static EffectGraphRuntime compile(EffectGraphPlan plan);
    static std::vector<RuntimeNode> compile_nodes(std::uint64_t node_count, const EffectGraphDocument& document,
                                                        std::span<const NodeLayout> layouts, float sample_rate);

    // Pure: reads the document, allocates only the result. The checks run in a fixed order and
    // the first failure is returned; the order is Kahn's with the ready node of smallest identity
    // taken first.
    static std::expected<ValidatedEffectGraph, EffectGraphError> validate(const EffectGraphDocument& document);

    // Arrival times from the input along the processing order, and the delays that make every
    // input of a node carry the same input frame. `graph` is the validation of `document`; a
    // graph of another shape stops the program.
    static LatencyCompensation compensate(const EffectGraphDocument& document, const ValidatedEffectGraph& graph);

    // True when no node delays its signal (an Expander only in lookahead modes 1..3); such a
    // graph gets no compensation and latency 0.
    static bool latency_free(const EffectGraphDocument& document);

    // `total` plus the history bytes of the nodes' delay memories at the rate: SampleRate outside
    // 8000..384000 Hz, Storage for a phaser outside 2..12 stages or an unaddressable chorus,
    // LimitExceeded when the sum overflows or passes 64 MiB. Runs before any storage is reserved.
    static std::expected<std::uint64_t, EffectGraphError> history_bytes(std::span<const EffectNode> nodes,
                                                                        float sample_rate, std::uint64_t total);

    // Writes the length of each node's input list (a source connected twice counts twice) into
    // `degrees`, which holds one entry per node.
    static void in_degrees(std::span<const std::vector<ResolvedInput>> inputs, std::span<std::uint32_t> degrees);

    // For each input in order, `arrival` (the node's) minus the arrival time of its source: the
    // input padding of latency alignment. A source beyond `arrivals` stops the program.
    static std::vector<std::uint64_t> compensation_list(std::span<const ResolvedInput> inputs,
                                                        std::span<const std::uint64_t> arrivals,
                                                        std::uint64_t arrival);
};

}  // namespace velmora::fx
