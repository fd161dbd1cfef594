#pragma once

#include <cstddef>
#include <span>

namespace velmora::synth::modular {

// Whether input i of a node is connected in the compiled program; inputs past the list are not.
inline bool input_connected(std::span<const bool> connected, std::size_t i) noexcept {
    return i < connected.size() && connected[i];
}

}  // namespace velmora::synth::modular
