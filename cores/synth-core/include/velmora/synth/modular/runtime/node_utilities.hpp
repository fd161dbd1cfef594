#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "velmora/synth/modular/node_kind.hpp"
#include "velmora/synth/modular/parameter_value.hpp"

// Small node operations of program building and updates.
namespace velmora::synth::modular {

// The bytes of a node kind record that the binary64 classification reads.
struct WideKindRecord {
    NodeDiscriminant kind = NodeDiscriminant::Performance;
    std::uint8_t selector = 0;  // one per kind: the oscillator tier, FM, filter or function law byte
    std::uint8_t flag = 0;      // the node runs on a binary64 signal path
    std::uint8_t value = 0;     // the node's parameter law byte
};

// The packed classification of `NodeKind::wide_family`, byte by byte from the low one. A set
// marker says that the node keeps its binary64 form on a binary64 path; `tail` is 1 for an
// oscillator of tier 3, 0 for the other tiers and 2 for every other class.
struct WideFamily {
    std::uint8_t flag = 0, record_value = 0, marker = 0, marker_again = 0, value = 0, tail = 0;
    static WideFamily unpack(std::uint64_t packed) noexcept;
    friend bool operator==(const WideFamily&, const WideFamily&) = default;
};

struct ParameterRowContext;

struct ParameterStorage {
    // Slot 5 of a node's plain value list ("Note start phase" of the oscillator-like kinds).
    // Fewer than six values stop the program.
    static ParameterValue read_slot5(std::span<const float> values);
    static ParameterValue read_slot5(std::span<const double> values);
    // The node's stored value in `slot`, admitted at the rate and then made effective under the
    // macros, as a 32-bit float. Build time only.
    static float value_at(const ParameterRowContext& context, std::size_t node, std::size_t slot);
};

}  // namespace velmora::synth::modular
