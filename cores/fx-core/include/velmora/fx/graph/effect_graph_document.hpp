#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "velmora/fx/graph/effect_node_kind.hpp"
#include "velmora/fx/graph/parameter_descriptor.hpp"

namespace velmora::fx {

// An incoming connection, held by its destination: the destination's input is the sum of
// gain × source output over its connections. Valid gains are finite within -4..4.
struct EffectConnection {
    std::uint32_t source = 0;  // identity of the source node
    double gain = 0.0;

    friend bool operator==(const EffectConnection&, const EffectConnection&) = default;
};

struct EffectNode {
    std::uint32_t identity = 0;  // unique within the document, chosen by its author
    EffectNodeKind kind;
    std::map<ParameterId, double> parameters;  // only what the node sets; the rest take defaults
    std::vector<EffectConnection> inputs;      // in the order given; a source may repeat

    // Builder steps; plain data, nothing is checked here.
    EffectNode& add_input(std::uint32_t source, double gain);
    // Replaces an earlier value of the same id.
    EffectNode& set_parameter(ParameterId id, double value);

    // The largest of the kind's minimum schema and the minimum schema of every parameter id the
    // node sets. An id that does not belong to the kind counts with the kind's own minimum.
    std::uint32_t required_schema() const;

    friend bool operator==(const EffectNode&, const EffectNode&) = default;
};

// One insert-effect chain: a small directed graph with exactly one stereo input node. Plain data
// built in memory; `EffectGraph::validate` says whether it can be built. A node's position in
// `nodes` is its node index everywhere downstream.
struct EffectGraphDocument {
    std::vector<EffectNode> nodes;
    std::uint32_t schema = 1;  // supported: 1..3 and 5..18
    std::uint32_t output = 0;  // identity of the node whose output is the graph's output

    // Appends a node and returns it for its `add_input` and `set_parameter` steps (the reference
    // lasts until the next `add_node`). The byte form takes the kind's tag and its payload: the
    // shape of EqBand, Drive and Expander, the stage count of Phaser, the capacity in whole ms of
    // Echo; other kinds ignore the variant.
    EffectNode& add_node(std::uint32_t identity, std::uint8_t kind, std::uint8_t variant);
    EffectNode& add_node(std::uint32_t identity, EffectNodeKind kind);

    // The largest `EffectNode::required_schema` of the nodes (1 for a document without nodes): the
    // oldest schema the document can declare.
    std::uint32_t required_schema() const;

    friend bool operator==(const EffectGraphDocument&, const EffectGraphDocument&) = default;
};

}  // namespace velmora::fx
