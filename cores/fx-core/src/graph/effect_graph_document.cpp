/*
 * Builds effect graph documents node by node and finds the lowest schema that can express them. A
 * document takes the highest requirement among its nodes, and a node the highest among its kind
 * and its parameters.
 */
#include "velmora/fx/graph/effect_graph_document.hpp"

#include <algorithm>

#include "descriptor_lookup.hpp"

namespace velmora::fx {

EffectNode& EffectNode::add_input(std::uint32_t source, double gain) {
    inputs.push_back({source, gain});
    return *this;
}

// A second value for the same id replaces the first, whereas add_input() keeps repeated
// connections.
EffectNode& EffectNode::set_parameter(ParameterId id, double value) {
    parameters.insert_or_assign(id, value);
    return *this;
}

std::uint32_t EffectNode::required_schema() const {
    std::uint32_t schema = kind.minimum_schema();
    for (const auto& [id, value] : parameters) schema = std::max(schema, detail::parameter_schema(kind, id));
    return schema;
}

// The variant becomes a shape, a phaser size or an echo capacity depending on the kind, and is
// ignored for the rest.
EffectNode& EffectGraphDocument::add_node(std::uint32_t identity, std::uint8_t kind, std::uint8_t variant) {
    EffectNodeKind k = EffectNodeKind::of(static_cast<EffectNodeTag>(kind));
    switch (k.tag) {
        case EffectNodeTag::EqBand:
        case EffectNodeTag::Drive:
        case EffectNodeTag::Expander: k.shape = variant; break;
        case EffectNodeTag::Phaser: k = EffectNodeKind::phaser(variant); break;
        case EffectNodeTag::Echo: k = EffectNodeKind::echo(static_cast<float>(variant)); break;
        default: break;
    }
    return add_node(identity, k);
}

EffectNode& EffectGraphDocument::add_node(std::uint32_t identity, EffectNodeKind kind) {
    EffectNode& node = nodes.emplace_back();
    node.identity = identity;
    node.kind = kind;
    return node;
}

std::uint32_t EffectGraphDocument::required_schema() const {
    // Starting at 1 gives an empty document schema 1.
    std::uint32_t largest = 1;
    for (const EffectNode& node : nodes) largest = std::max(largest, node.required_schema());
    return largest;
}

}  // namespace velmora::fx
