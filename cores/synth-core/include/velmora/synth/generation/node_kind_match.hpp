#pragma once

#include <cstdint>

namespace velmora::synth::modular {

// The structural record of a node kind as node states compare it.
struct NodeKindSpec {
    std::uint8_t kind = 0;           // the node type's kind, 1..37
    std::uint8_t count_or_mode = 0;
    std::uint8_t variant = 0;
    std::uint8_t further = 0;
    std::uint32_t option_word = 0;

    // Equal kinds whose fields that matter for that kind agree.
    static bool same_kind(const NodeKindSpec& a, const NodeKindSpec& b) noexcept;
};

}  // namespace velmora::synth::modular
