#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "velmora/dsp/enclosure.hpp"

// Stored Bernstein moments of aligned power-of-two blocks of a periodic table's cells, and the
// maps that place a block's moments on a part of the sample interval. Zero-aware outward
// arithmetic throughout; nothing allocates.
namespace velmora::dsp {

// m_j = ∫ C(7, j) x^j (1 − x)^(7−j) w(x) dx over x in [0, 1]. Reversing the eight values
// reflects x → 1 − x.
using BernsteinMoments8 = std::array<Enclosure, 8>;

namespace moments {
// m when all 16 bounds are finite.
std::optional<BernsteinMoments8> if_finite(const BernsteinMoments8& m) noexcept;
// The moments after x → t·x, which places the content on [0, t].
std::optional<BernsteinMoments8> map_to_prefix(const BernsteinMoments8& m, Enclosure t) noexcept;
// The moments after x → t + (1 − t)·x, which places the content on [t, 1].
std::optional<BernsteinMoments8> map_to_suffix(const BernsteinMoments8& m, Enclosure t) noexcept;
}  // namespace moments

// Nodes level by level in heap order: the blocks of e cells (e a power of two, at least 8)
// start at index span/e − 1. The tree is built with its table; this only reads it.
struct MomentTree {
    std::span<const BernsteinMoments8> nodes;
    std::uint64_t span = 0;  // the table's cell count, a multiple of 8

    struct Block {
        const BernsteinMoments8* node = nullptr;
        std::uint64_t length = 0;
    };
    // The largest aligned block of at least 8 cells that starts at cell `first` and fits both
    // `count` and the tree; nothing for a count below 8, an unaligned start or one past the span.
    std::optional<Block> block_at(std::uint64_t first, std::uint64_t count) const noexcept;

    // The node's moments with the block mapped onto [s, e] of the sample coordinate, the factor
    // e − s included; `reversed` reads the block backwards.
    static std::optional<BernsteinMoments8> span_moments(const BernsteinMoments8& node, Enclosure s, Enclosure e,
                                                         bool reversed) noexcept;
};

}  // namespace velmora::dsp
