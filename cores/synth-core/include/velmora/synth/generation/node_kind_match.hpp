#pragma once

#include <cstdint>

#include "velmora/synth/modular/node_kind.hpp"

namespace velmora::synth::modular {

// The structural record of a node kind as node states compare it.
struct NodeKindSpec {
    std::uint8_t kind = 0;           // the node type's kind, 1..37
    std::uint8_t count_or_mode = 0;
    std::uint8_t variant = 0;
    std::uint8_t further = 0;
    std::uint32_t option_word = 0;

    // A node kind's record: the discriminant, its count, mode, shape or operation, its second
    // byte (Unison waveform, FunctionGenerator mode, SpectralMorph interpolation), and its
    // asset id as the option word; a CombResonator's 16-bit minimum frequency fills the
    // variant (low byte) and the further byte (high byte).
    static NodeKindSpec of(const NodeKind& kind) noexcept;
    // Equal kinds whose fields that matter for that kind agree.
    static bool same_kind(const NodeKindSpec& a, const NodeKindSpec& b) noexcept;
    // Whether node states built for `a` serve a node of kind `b`.
    static bool same_kind(const NodeKind& a, const NodeKind& b) noexcept { return same_kind(of(a), of(b)); }
};

}  // namespace velmora::synth::modular
