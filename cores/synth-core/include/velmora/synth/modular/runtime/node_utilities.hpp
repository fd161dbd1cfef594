#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "velmora/synth/modular/node_kind.hpp"
#include "velmora/synth/modular/parameter_value.hpp"

// Small node operations of program building and updates.
namespace velmora::synth::modular {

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
