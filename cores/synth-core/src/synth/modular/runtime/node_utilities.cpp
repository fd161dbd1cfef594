#include "velmora/synth/modular/runtime/node_utilities.hpp"

#include <algorithm>

#include "velmora/synth/modular/program.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {
namespace {

template <class T>
ParameterValue slot5(std::span<const T> values) {
    if (values.size() < 6) fatal("index out of bounds: the len is below 6 but the index is 5");
    if constexpr (sizeof(T) == sizeof(double)) {
        return ParameterValue::binary64(values[5]);
    } else {
        return ParameterValue::binary32(values[5]);
    }
}

}  // namespace

ParameterValue ParameterStorage::read_slot5(std::span<const float> values) { return slot5(values); }
ParameterValue ParameterStorage::read_slot5(std::span<const double> values) { return slot5(values); }

ParameterLookup ModularProgram::find_parameter(const ModularProgram& program, std::int32_t node_id, std::uint8_t role,
                                               std::uint8_t index) {
    const auto& nodes = program.nodes;
    const auto at = std::lower_bound(nodes.begin(), nodes.end(), node_id, [](const ProgramNode& n, std::int32_t id) {
        return static_cast<std::int32_t>(n.id.value) < id;
    });
    if (at == nodes.end() || static_cast<std::int32_t>(at->id.value) != node_id) return {};
    const auto slot = NodeKind::parameter_slot(at->kind.node_type(), role, index);
    if (!slot) return {};
    return {true, static_cast<std::size_t>(at - nodes.begin()), *slot};
}

}  // namespace velmora::synth::modular
