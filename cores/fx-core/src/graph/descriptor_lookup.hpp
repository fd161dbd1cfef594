#pragma once

#include <optional>
#include <span>

#include "velmora/fx/graph/effect_node_kind.hpp"
#include "velmora/fx/graph/parameter_descriptor.hpp"

namespace velmora::fx::detail {

// The kind's rows as stored, before the EqBand and Echo rules; empty for an unknown tag.
std::span<const ParameterDescriptor> stored_rows(EffectNodeTag tag);

// The kind's row with this id after the EqBand and Echo rules, without allocating.
std::optional<ParameterDescriptor> find_descriptor(const EffectNodeKind& kind, ParameterId id);

// The minimum schema of one parameter id set on a node of this kind.
std::uint32_t parameter_schema(const EffectNodeKind& kind, ParameterId id);

}  // namespace velmora::fx::detail
