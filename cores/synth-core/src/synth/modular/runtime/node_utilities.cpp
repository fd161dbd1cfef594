/*
 * Small lookups for module programs: packing a node record into a six-byte family code, reading
 * the sixth entry of a value span, and locating a node's parameter by node id.
 */
#include "velmora/synth/modular/runtime/node_utilities.hpp"

#include <algorithm>

#include "velmora/synth/modular/program.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {
namespace {

using D = NodeDiscriminant;

// The numbers matter to wide_family, which treats 7, 8 to 10 and 11 specially. A kind not listed
// here falls into 11, where a set flag adds no marker.
std::uint8_t wide_class(D kind) {
    switch (kind) {
        case D::Performance:
        case D::Mixer:
        case D::Math:
        case D::Constant:
        case D::Output: return 0;
        case D::Vca: return 1;
        case D::Slew: return 2;
        case D::SampleHold: return 3;
        case D::SampleHoldBank: return 4;
        case D::SequentialSwitch: return 5;
        case D::UnitDelay: return 6;
        case D::Oscillator: return 7;
        case D::FmOperator: return 8;
        case D::StateVariableFilter:
        case D::LadderFilter: return 9;
        case D::FunctionGenerator: return 10;
        default: return 11;
    }
}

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

// Bytes from low to high are flag, value, marker, marker, marked value and tail. An oscillator
// (class 7) with selector 3, flag set and value 5 packs to 1, 5, 1, 1, 5, 1; with selector 1 it is
// plain and packs to 1, 5, 0, 0, 0, 0. Any change of layout must be mirrored in unpack.
std::uint64_t NodeKind::wide_family(const WideKindRecord& r) {
    const std::uint8_t c = wide_class(r.kind);
    std::uint64_t flag = 0, marker = 0, value = 0;
    if (r.flag != 0) {
        flag = 1;
        const bool plain = c == 11 || (c == 7 && r.selector < 2) || (c >= 8 && c <= 10 && r.selector % 2 == 0);
        if (!plain) {
            marker = 1;
            value = r.value;
        }
    }
    const std::uint64_t tail = c == 7 ? (r.selector == 3 ? 1 : 0) : 2;
    return flag | (std::uint64_t{r.value} << 8) | (marker << 16) | (marker << 24) | (value << 32) | (tail << 40);
}

WideFamily WideFamily::unpack(std::uint64_t p) noexcept {
    const auto b = [p](int k) { return static_cast<std::uint8_t>(p >> (8 * k)); };
    return {b(0), b(1), b(2), b(3), b(4), b(5)};
}

ParameterValue ParameterStorage::read_slot5(std::span<const float> values) { return slot5(values); }
ParameterValue ParameterStorage::read_slot5(std::span<const double> values) { return slot5(values); }

// The binary search needs program.nodes sorted by id in signed order. With ids 2, 5 and 9, a
// search for 6 stops at 9, so the id is checked again before use. An unknown node or a role and
// index without a slot yields a default lookup.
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
