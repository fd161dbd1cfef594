#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "velmora/fx/graph/effect_graph_document.hpp"

namespace velmora::fx::test {

// A document of one Input node (identity 0) and output 0 at the given schema.
inline EffectGraphDocument input_only(std::uint32_t schema = 1) {
    EffectGraphDocument d;
    d.schema = schema;
    d.add_node(0, EffectNodeKind::of(EffectNodeTag::Input));
    return d;
}

// Input (identity 0) → the given kinds in series (identities 1, 2, ...), output the last.
inline EffectGraphDocument series(std::initializer_list<EffectNodeKind> kinds, std::uint32_t schema = 18) {
    EffectGraphDocument d = input_only(schema);
    std::uint32_t id = 0;
    for (const EffectNodeKind& k : kinds) {
        d.add_node(id + 1, k).add_input(id, 1.0);
        ++id;
    }
    d.output = id;
    return d;
}

// Input (0) → one node of `kind` (1) with the given parameters, output 1.
inline EffectGraphDocument one_node(EffectNodeKind kind, std::uint32_t schema,
                                    std::initializer_list<std::pair<ParameterId, double>> parameters = {}) {
    EffectGraphDocument d = series({kind}, schema);
    for (const auto& [id, value] : parameters) d.nodes[1].set_parameter(id, value);
    return d;
}

}  // namespace velmora::fx::test
